#pragma once

#include <map>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "projects/plist/plistvalue.h"

namespace OrvelleTest {

// Writes synthetic Logic Pro packages for tests and benchmarks. Configure with the chained setters,
// then build(); the defaults give a healthy package with one alternative "000":
//
//     const QString song = PackageFactory(dir.path(), "Song").tempo(92.5).alternative(1)
//                              .backup(0, "00", someTime).build();
//
// Every alternative gets the same MetaData.plist; ProjectData files hold a text naming their
// package, alternative and backup, so tests can tell copies apart byte for byte.
class PackageFactory
{
public:
    enum class Format
    {
        BINARY,
        XML
    };

    PackageFactory(QString parentFolder, QString name);

    // Form of both property lists (default binary).
    PackageFactory& format(Format format);

    // ProjectInformation.plist. Defaults: LastSavedFrom "Logic Pro 10.8.1 (6204)", no
    // ActiveVariant, VariantNames {"0": name}, no VariantNamesV2.
    PackageFactory& lastSavedFrom(const QString& version);
    PackageFactory& activeVariant(qint64 variant);
    PackageFactory& variantNamesV2(const QStringList& names);
    PackageFactory& information(const char* key, Plist::Value value);
    PackageFactory& withoutInformation(const char* key);
    // Leaves out Resources/ProjectInformation.plist altogether.
    PackageFactory& noInformationFile();

    // MetaData.plist. Defaults: 120 (integer), C major, 4/4, 44100, 8 tracks.
    // An integer (120) or a real (92.5) value, as the music application stores either.
    PackageFactory& tempo(Plist::Value bpm);
    PackageFactory& key(const QString& key, const QString& gender);
    PackageFactory& signature(qint64 numerator, qint64 denominator);
    PackageFactory& sampleRate(qint64 rate);
    PackageFactory& trackCount(qint64 tracks);
    PackageFactory& metaData(const char* key, Plist::Value value);
    PackageFactory& withoutMetaData(const char* key);

    // Adds the alternative folder of that number ("000" is always there).
    PackageFactory& alternative(int number);
    // Adds "Project File Backups/<name>" to an alternative (created if missing), with MetaData.plist
    // and ProjectData; a valid time becomes the backup MetaData.plist's modification time.
    PackageFactory& backup(int alternative, const QString& name, const QDateTime& modified = QDateTime());
    // WindowImage.jpg (a 4×2 JPEG) and an "ARA Files" folder in every alternative.
    PackageFactory& previewImage();
    PackageFactory& araFiles();

    // Writes the package into the parent folder and returns its path (no trailing "/"); an empty
    // text, after a warning, when a file cannot be written.
    QString build() const;
    // Saves the existing package at packagePath() as the music application does: each
    // alternative's MetaData.plist is written to a temporary file beside it, which is then renamed
    // over it. False, after a warning, when a file cannot be written or renamed.
    bool saveThroughTemporaryFile() const;

    QString packagePath() const;
    static QString alternativeFolder(int number);

    // Copies the read-only fixture package `name` (e.g. "GlitterBalloons.logicx") into
    // `destination`, writable, keeping the files' modification times, and lays a non-empty
    // ProjectData and a small WindowImage.jpg where the fixture has only property lists; returns the
    // copy's path or an empty text on failure (a missing fixture fails).
    static QString copyFixture(const QString& name, const QString& destination);
    // Copies a folder tree with new inodes, as a file manager does: writable, keeping the files'
    // modification times. A missing source folder fails.
    static bool copyTree(const QString& source, const QString& target);

    // Small file helpers for tests that damage packages.
    static bool writeFile(const QString& path, const QByteArray& bytes);
    static bool setModified(const QString& path, const QDateTime& time);
    static QByteArray readFile(const QString& path);

private:
    struct Backup
    {
        QString name;
        QDateTime modified;
    };

    bool writePlist(const QString& path, const Plist::Dictionary& dictionary) const;
    static bool layFixtureStandIns(const QString& package);
    static bool writePreviewImage(const QString& path);
    bool writeAlternative(int number) const;
    bool writePlistThroughTemporaryFile(const QString& path, const Plist::Dictionary& dictionary) const;

    QString m_parentFolder;
    QString m_name;
    Format m_format = Format::BINARY;
    bool m_withInformation = true;
    bool m_previewImage = false;
    bool m_araFiles = false;
    Plist::Dictionary m_information;
    Plist::Dictionary m_metaData;
    std::map<int, QList<Backup>> m_alternatives;
};

} // namespace OrvelleTest
