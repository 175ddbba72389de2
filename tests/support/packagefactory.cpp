/*
 * Writes synthetic project packages for tests. The chained setters only record state (two
 * property-list dictionaries, a few flags and a map from alternative number to its backups), and
 * nothing touches the disk until build(). build() makes the Resources folder and writes
 * ProjectInformation.plist unless that is switched off. It then calls writeAlternative for each
 * alternative in ascending number, which writes the same MetaData dictionary into the alternative
 * and into each of its backups. Every property list goes through writePlist, so the format() set
 * before build() decides the form of all of them, and the static helpers copy fixture trees into
 * writable copies and fill in the files those trees lack.
 */
#include "packagefactory.h"

#include <cstdio>
#include <utility>

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include "projects/plist/plisterror.h"
#include "projects/plist/plistfile.h"

namespace OrvelleTest {

PackageFactory::PackageFactory(QString parentFolder, QString name)
    : m_parentFolder(std::move(parentFolder)), m_name(std::move(name))
{
    // Defaults that make a complete information list; VariantNames maps "0" to the package name,
    // e.g. {"0": "Song"}.
    m_information["LastSavedFrom"] = "Logic Pro 10.8.1 (6204)";
    m_information["BundleVersion"] = 2;
    m_information["VariantNames"] = Plist::Dictionary{{"0", Plist::Value(m_name)}};
    m_metaData["BeatsPerMinute"] = 120;
    m_metaData["SongKey"] = "C";
    m_metaData["SongGenderKey"] = "major";
    m_metaData["SongSignatureNumerator"] = 4;
    m_metaData["SongSignatureDenominator"] = 4;
    m_metaData["SampleRate"] = 44100;
    m_metaData["NumberOfTracks"] = 8;
    // Default-inserts an empty backup list, so alternative 0 is written even if alternative() is
    // never called.
    m_alternatives[0];
}

PackageFactory& PackageFactory::format(Format format)
{
    m_format = format;
    return *this;
}

PackageFactory& PackageFactory::lastSavedFrom(const QString& version)
{
    return information("LastSavedFrom", version);
}

PackageFactory& PackageFactory::activeVariant(qint64 variant)
{
    return information("ActiveVariant", variant);
}

PackageFactory& PackageFactory::variantNamesV2(const QStringList& names)
{
    // Keys are list positions in decimal: {"A", "B"} becomes {"0": "A", "1": "B"}, replacing any
    // earlier VariantNamesV2 whole.
    Plist::Dictionary variants;
    for (int i = 0; i < names.size(); ++i)
        variants[std::to_string(i)] = names.at(i);
    return information("VariantNamesV2", std::move(variants));
}

PackageFactory& PackageFactory::information(const char* key, Plist::Value value)
{
    // Overwrites any earlier value of the key, including ones the named setters or the constructor
    // set.
    m_information[key] = std::move(value);
    return *this;
}

PackageFactory& PackageFactory::withoutInformation(const char* key)
{
    m_information.erase(key);
    return *this;
}

PackageFactory& PackageFactory::noInformationFile()
{
    m_withInformation = false;
    return *this;
}

PackageFactory& PackageFactory::tempo(Plist::Value bpm)
{
    return metaData("BeatsPerMinute", std::move(bpm));
}

PackageFactory& PackageFactory::key(const QString& key, const QString& gender)
{
    metaData("SongKey", key);
    return metaData("SongGenderKey", gender);
}

PackageFactory& PackageFactory::signature(qint64 numerator, qint64 denominator)
{
    metaData("SongSignatureNumerator", numerator);
    return metaData("SongSignatureDenominator", denominator);
}

PackageFactory& PackageFactory::sampleRate(qint64 rate)
{
    return metaData("SampleRate", rate);
}

PackageFactory& PackageFactory::trackCount(qint64 tracks)
{
    return metaData("NumberOfTracks", tracks);
}

PackageFactory& PackageFactory::metaData(const char* key, Plist::Value value)
{
    m_metaData[key] = std::move(value);
    return *this;
}

PackageFactory& PackageFactory::withoutMetaData(const char* key)
{
    m_metaData.erase(key);
    return *this;
}

PackageFactory& PackageFactory::alternative(int number)
{
    // Creates an empty backup list only when the number is new, so existing backups survive a
    // repeated call.
    m_alternatives[number];
    return *this;
}

PackageFactory& PackageFactory::backup(int alternative, const QString& name, const QDateTime& modified)
{
    // Creates the alternative if needed; backups keep call order, and two with one name share a
    // folder, the later one's files overwriting the earlier.
    m_alternatives[alternative].append({name, modified});
    return *this;
}

PackageFactory& PackageFactory::previewImage()
{
    m_previewImage = true;
    return *this;
}

PackageFactory& PackageFactory::araFiles()
{
    m_araFiles = true;
    return *this;
}

QString PackageFactory::packagePath() const
{
    return m_parentFolder + QLatin1Char('/') + m_name + QStringLiteral(".logicx");
}

QString PackageFactory::alternativeFolder(int number)
{
    // Three digits, zero-padded: 1 gives "001" and 42 gives "042"; 1000 gives "1000", as the width
    // is a minimum.
    return QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'));
}

QString PackageFactory::build() const
{
    // Steps run in order and stop at the first failure, leaving whatever was already written; over
    // an existing package the folders are reused and the files rewritten.
    const QString package = packagePath();
    if (!QDir().mkpath(package + QStringLiteral("/Resources")))
        return QString();
    if (m_withInformation &&
        !writePlist(package + QStringLiteral("/Resources/ProjectInformation.plist"), m_information))
        return QString();
    for (const auto& entry : m_alternatives) {
        if (!writeAlternative(entry.first))
            return QString();
    }
    return package;
}

bool PackageFactory::saveThroughTemporaryFile() const
{
    // Rewrites only each alternative's MetaData.plist, not backups or the information list, and
    // creates no folder, so the package must have been built first.
    for (const auto& entry : m_alternatives) {
        const QString folder =
            packagePath() + QStringLiteral("/Alternatives/") + alternativeFolder(entry.first);
        if (!writePlistThroughTemporaryFile(folder + QStringLiteral("/MetaData.plist"), m_metaData))
            return false;
    }
    return true;
}

bool PackageFactory::writePlistThroughTemporaryFile(const QString& path,
                                                    const Plist::Dictionary& dictionary) const
{
    const QFileInfo target(path);
    // Kept beside the target so the rename stays in one folder: /p/000/MetaData.plist stages as
    // /p/000/.MetaData.plist.saving.
    const QString temporary =
        target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".saving");
    if (!writePlist(temporary, dictionary))
        return false;
    // rename(2) replaces the list in one step, as a save does; QFile::rename refuses to overwrite.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        qWarning() << "PackageFactory could not rename" << temporary << "over" << path;
        QFile::remove(temporary);
        return false;
    }
    return true;
}

bool PackageFactory::writeAlternative(int number) const
{
    const QString folder = packagePath() + QStringLiteral("/Alternatives/") + alternativeFolder(number);
    if (!QDir().mkpath(folder))
        return false;
    // Gives each ProjectData its own text, e.g. "ProjectData of Song 001" or, for backup 00,
    // "ProjectData of Song 001 backup 00".
    const QString label = m_name + QLatin1Char(' ') + alternativeFolder(number);
    if (!writePlist(folder + QStringLiteral("/MetaData.plist"), m_metaData) ||
        !writeFile(folder + QStringLiteral("/ProjectData"), ("ProjectData of " + label).toUtf8()))
        return false;
    if (m_previewImage && !writePreviewImage(folder + QStringLiteral("/WindowImage.jpg")))
        return false;
    if (m_araFiles && !QDir().mkpath(folder + QStringLiteral("/ARA Files")))
        return false;

    // at() finds the number, since build() passes only keys of this map.
    for (const Backup& backup : m_alternatives.at(number)) {
        const QString backupFolder = folder + QStringLiteral("/Project File Backups/") + backup.name;
        if (!QDir().mkpath(backupFolder))
            return false;
        const QString metaData = backupFolder + QStringLiteral("/MetaData.plist");
        if (!writePlist(metaData, m_metaData) ||
            !writeFile(backupFolder + QStringLiteral("/ProjectData"),
                       ("ProjectData of " + label + " backup " + backup.name).toUtf8()))
            return false;
        // Set after the list is written, since writing it, or renaming the staged file over it,
        // would replace the time; only the MetaData.plist gets it.
        if (backup.modified.isValid() && !setModified(metaData, backup.modified))
            return false;
    }
    return true;
}

bool PackageFactory::writePlist(const QString& path, const Plist::Dictionary& dictionary) const
{
    QByteArray bytes;
    try {
        // A Plist::Error from either serializer becomes a false return with a warning instead of
        // escaping into the test.
        bytes = m_format == Format::BINARY ? Plist::toBinary(dictionary) : Plist::toXml(dictionary);
    } catch (const Plist::Error& error) {
        qWarning() << "PackageFactory could not write" << path << error.what();
        return false;
    }
    if (m_format != Format::BINARY)
        return writeFile(path, bytes);
    // Replaced whole, as a save does, so a check never reads half a list; without a sync to disk,
    // which made a library of many packages take minutes to lay out.
    const QString staged = path + QStringLiteral(".factory");
    if (writeFile(staged, bytes) &&
        std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    // Removes the staged copy after a failed write or rename so no .factory file is left beside
    // the target.
    QFile::remove(staged);
    return false;
}

bool PackageFactory::copyTree(const QString& source, const QString& target)
{
    if (!QFileInfo(source).isDir()) {
        qWarning() << "PackageFactory: no folder to copy at" << source;
        return false;
    }
    if (!QDir().mkpath(target))
        return false;
    const QFileInfoList entries =
        QDir(source).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString copy = target + QLatin1Char('/') + entry.fileName();
        if (entry.isDir()) {
            if (!copyTree(entry.filePath(), copy))
                return false;
            continue;
        }
        // QFile::copy does not overwrite, so an existing file at the copy's path fails the whole
        // call.
        if (!QFile::copy(entry.filePath(), copy))
            return false;
        // Adds owner read and write to the source's bits so a read-only fixture file becomes
        // editable, then restores its modification time; folder times are not carried over.
        const auto writable = entry.permissions() | QFileDevice::WriteOwner | QFileDevice::ReadOwner;
        if (!QFile::setPermissions(copy, writable) ||
            !PackageFactory::setModified(copy, entry.lastModified()))
            return false;
    }
    // Each folder's own permissions are set after its contents are copied: owner rwx, group r-x,
    // others none.
    return QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                             QFileDevice::ExeGroup);
}

QString PackageFactory::copyFixture(const QString& name, const QString& destination)
{
    // E.g. name "A.logicx" and destination /tmp/t give /tmp/t/A.logicx, copied from the same name
    // under ORVELLE_FIXTURES_DIR.
    const QString target = destination + QLatin1Char('/') + name;
    if (!copyTree(QStringLiteral(ORVELLE_FIXTURES_DIR) + QLatin1Char('/') + name, target) ||
        !layFixtureStandIns(target))
        return QString();
    return target;
}

bool PackageFactory::layFixtureStandIns(const QString& package)
{
    // The repository keeps only the property lists of the real packages; the project data and the
    // preview are their authors' work. Every folder with a MetaData.plist gets a non-empty
    // ProjectData naming its place, and every alternative a small preview.
    QDirIterator it(package, {QStringLiteral("MetaData.plist")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo metaData(it.next());
        const QString folder = metaData.absolutePath();
        const QString projectData = folder + QStringLiteral("/ProjectData");
        // E.g. /t/A.logicx/Alternatives/000 becomes Alternatives/000 inside the ProjectData text.
        const QString place = QDir(package).relativeFilePath(folder);
        // An existing ProjectData is kept; a new one gets its MetaData.plist's modification time.
        if (!QFileInfo::exists(projectData) &&
            (!writeFile(projectData, ("ProjectData stand-in of " + place).toUtf8()) ||
             !setModified(projectData, metaData.lastModified())))
            return false;
        // True only when the parent folder is named Alternatives, so .../Alternatives/000 gets a
        // preview and a folder under Project File Backups does not.
        const bool isAlternative = QFileInfo(folder).dir().dirName() == QStringLiteral("Alternatives");
        if (isAlternative && !QFileInfo::exists(folder + QStringLiteral("/WindowImage.jpg")) &&
            !writePreviewImage(folder + QStringLiteral("/WindowImage.jpg")))
            return false;
    }
    return true;
}

bool PackageFactory::writePreviewImage(const QString& path)
{
    // A 4×2 image in one colour keeps the JPEG tiny; the result is false when Qt cannot write
    // JPEG.
    QImage image(4, 2, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    return image.save(path, "JPG");
}

bool PackageFactory::writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Truncates any existing file; true only when every byte is written, so empty bytes give an
    // empty file and true.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool PackageFactory::setModified(const QString& path, const QDateTime& time)
{
    QFile file(path);
    // setFileTime needs an open file; opening read-write without truncation leaves the contents as
    // they are.
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
}

QByteArray PackageFactory::readFile(const QString& path)
{
    QFile file(path);
    // An unreadable file and an empty one both give an empty array.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace OrvelleTest
