/*
 * Gives a test program a private home: the constructor points HOME and the XDG data, config, cache
 * and state variables into a new temporary folder. It then sets the application identity and the
 * log location, so anything that later derives paths from these sees only the temporary tree. The
 * temporary folder and its contents go when the object is destroyed.
 */
#include "testenvironment.h"

#include <cstdlib>

#include <QCoreApplication>
#include <QDir>

#include "core/constants.h"
#include "core/log.h"

using namespace Vorn;

namespace OrvelleTest {

namespace {

const char* const folderVariables[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                       "XDG_STATE_HOME"};

void emptyFolder(const QString& path)
{
    QDir folder(path);
    const QStringList entries = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QString entryPath = folder.filePath(entry);
        // A symbolic link to a folder is removed as a link, so the folder it points to is left
        // intact.
        if (QFileInfo(entryPath).isDir() && !QFileInfo(entryPath).isSymLink())
            QDir(entryPath).removeRecursively();
        else
            QFile::remove(entryPath);
    }
}

} // namespace

TestEnvironment::TestEnvironment()
{
    // Without its temporary folder every path below would be wrong, so the program stops here.
    if (!m_root.isValid())
        qFatal("Cannot create the temporary folder of the test environment");
    const QString root = m_root.path();
    qputenv("HOME", QFile::encodeName(root));
    for (const char* variable : folderVariables) {
        // Each folder is named after its variable in lower case; for example, XDG_DATA_HOME gives
        // the root plus /xdg_data_home.
        const QString folder = root + QLatin1Char('/') + QString::fromLatin1(variable).toLower();
        QDir().mkpath(folder);
        qputenv(variable, QFile::encodeName(folder));
    }
    // A platform set from outside is kept; only an empty or unset variable becomes offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QCoreApplication::setOrganizationDomain(organisationDomain);
    QCoreApplication::setApplicationName(applicationName);
    Logging::Log::setDirectory(dataFolderPath());
    Logging::Log::setPrefix(QStringLiteral("orvelle"));
}

TestEnvironment::~TestEnvironment() = default;

QString TestEnvironment::path() const
{
    return m_root.path();
}

void TestEnvironment::clearFolders()
{
    // Only data and config are emptied; the cache and state folders keep their contents between
    // test functions.
    emptyFolder(qEnvironmentVariable("XDG_DATA_HOME"));
    emptyFolder(qEnvironmentVariable("XDG_CONFIG_HOME"));
    // The log keeps writing into the data folder.
    dataFolderPath();
}

} // namespace OrvelleTest
