#include "projectdata.h"

#include <sys/stat.h>

#include <QFile>

#include "core/exception.h"
#include "projects/packagepath.h"
#include "projects/plist/plistfile.h"
#include "projects/plistlookup.h"

namespace Vorn {

namespace {

// A file of the package, read only where no link inside the package leads to it.
QString packageFile(const QString& packagePath, const QString& relative)
{
    const QString path = packagePath + relative;
    if (passesThroughLink(packagePath, path))
        throw IOException(QFile(path), QStringLiteral("Links inside a project package are not followed."));
    return path;
}

} // namespace

ProjectData::ProjectData(const QString& packagePath, QObject* parent)
    : QObject(parent), m_projectExtension(packagePath.split(QLatin1Char('.')).constLast()),
      info(packageFile(packagePath, QStringLiteral("/Resources/ProjectInformation.plist")))
{
    const QString metaDataPath =
        packageFile(packagePath, QStringLiteral("/Alternatives/") + info.getActiveAlternativeDir() +
                                     QStringLiteral("/MetaData.plist"));
    metaData = readMetaData(metaDataPath);
}

Plist::Dictionary ProjectData::readMetaData(const QString& metaDataPath)
{
    // Only a regular file: a pipe in its place would block the open. The list's own read opens it.
    struct stat status = {};
    if (::stat(QFile::encodeName(metaDataPath).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        throw IOException(QFile(metaDataPath), QStringLiteral("Could not open file."));
    return Plist::readFile(metaDataPath);
}

double ProjectData::bpm() const
{
    const auto found = metaData.find("BeatsPerMinute");
    if (found != metaData.end()) {
        if (const qint64* integer = found->second.getIf<qint64>())
            return static_cast<double>(*integer);
    }
    return getMetaData<double>("BeatsPerMinute");
}

qint64 ProjectData::numberOfTracks() const
{
    return getMetaData<qint64>("NumberOfTracks");
}

qint64 ProjectData::sampleRate() const
{
    return getMetaData<qint64>("SampleRate");
}

qint64 ProjectData::songSignatureNumerator() const
{
    return getMetaData<qint64>("SongSignatureNumerator");
}

qint64 ProjectData::songSignatureDenominator() const
{
    return getMetaData<qint64>("SongSignatureDenominator");
}

QString ProjectData::songKey() const
{
    return QString::fromStdString(getMetaData<std::string>("SongKey"));
}

QString ProjectData::songGenderKey() const
{
    return QString::fromStdString(getMetaData<std::string>("SongGenderKey"));
}

template <typename T> T ProjectData::getMetaData(const char* key) const
{
    return lookUpPlistValue<T>(
        metaData, key,
        QStringLiteral("Could not retrieve project meta data '%1'. Bad any cast to type: %2 from %3"));
}

template qint64 ProjectData::getMetaData<qint64>(const char* key) const;
template double ProjectData::getMetaData<double>(const char* key) const;
template std::string ProjectData::getMetaData<std::string>(const char* key) const;

} // namespace Vorn
