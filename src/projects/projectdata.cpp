/*
 * Builds a ProjectData from a package in two steps. The info member reads the information list,
 * and its active alternative then names the folder whose MetaData.plist fills metaData. Each list
 * is opened beneath the package without following links, accepted only as a regular file, and
 * passed by descriptor and size to the bounded property-list reader. The getters convert lazily:
 * each looks up one key and throws Vorn::IOException when it is absent or of another kind, except
 * bpm, which also accepts an integer.
 */
#include "projectdata.h"

#include <sys/stat.h>

#include <QFile>

#include "core/exception.h"
#include "platform/nofollowopen.h"
#include "projects/packagefolder.h"
#include "projects/plist/plistfile.h"
#include "projects/plistlookup.h"

namespace Vorn {

namespace {

// The text after the package path's last ".".
QString extensionOf(const QString& packagePath)
{
    // Without a "." lastIndexOf gives -1, so the whole path is returned; "/a/Song.logicx" gives
    // "logicx".
    return packagePath.mid(packagePath.lastIndexOf(QLatin1Char('.')) + 1);
}

} // namespace

ProjectData::ProjectData(const QString& packagePath, QObject* parent)
    : ProjectData(PackageFolder(packagePath, QString()), parent)
{}

ProjectData::ProjectData(const PackageFolder& package, QObject* parent)
    : QObject(parent), m_projectExtension(extensionOf(package.path())), info(package)
{
    // Only what the getters take is converted.
    const Plist::KeyNames keys = {"BeatsPerMinute",         "NumberOfTracks",           "SampleRate",
                                  "SongSignatureNumerator", "SongSignatureDenominator", "SongKey",
                                  "SongGenderKey"};
    // For an active alternative folder "003", this reads "Alternatives/003/MetaData.plist".
    metaData = readMetaData(package, QStringLiteral("Alternatives/") + info.getActiveAlternativeDir(), &keys);
}

Plist::Dictionary ProjectData::readMetaData(const PackageFolder& package, const QString& folder)
{
    return readMetaData(package, folder, nullptr);
}

Plist::Dictionary ProjectData::readMetaData(const PackageFolder& package, const QString& folder,
                                            const Plist::KeyNames* keys)
{
    const QString relative = folder + QStringLiteral("/MetaData.plist");
    const QString path = package.filePath(relative);
    const FileDescriptor file = package.openBeneath(relative);
    if (!file.isValid()) {
        // A link met on the way gets its own message; every other open failure reports "Could not
        // open file.".
        if (NoFollowOpen::isLinkError(errno))
            throw IOException(QFile(path),
                              QStringLiteral("Links inside a project package are not followed."));
        throw IOException(QFile(path), QStringLiteral("Could not open file."));
    }
    const int descriptor = file.get();
    // Only a regular file: a pipe in its place would never end.
    struct stat status = {};
    // A failed fstat is refused like an open failure; the size it gives bounds the reader.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        throw IOException(QFile(path), QStringLiteral("Could not open file."));
    // With keys, only the seven values named in the constructor are converted.
    if (keys)
        return Plist::readDescriptor(descriptor, path, status.st_size, *keys);
    return Plist::readDescriptor(descriptor, path, status.st_size);
}

double ProjectData::bpm() const
{
    const auto found = metaData.find("BeatsPerMinute");
    if (found != metaData.end()) {
        // An integer tempo such as 120 comes back as 120.0. An absent key or any other kind falls
        // through to getMetaData<double>, which throws unless the value is a real.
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

// The template body lives in this file, so only these three T can be linked.
template qint64 ProjectData::getMetaData<qint64>(const char* key) const;
template double ProjectData::getMetaData<double>(const char* key) const;
template std::string ProjectData::getMetaData<std::string>(const char* key) const;

} // namespace Vorn
