#pragma once

#include <string>

#include <sys/stat.h>

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include "projects/plist/plistvalue.h"

namespace Vorn {

class PackageFolder;

// Reader of a package's "Resources/ProjectInformation.plist": the active alternative, the number
// of alternatives and the version that saved the project. Read whole in the constructor; runs on
// the caller's thread and keeps no shared state.
class ProjectInformation
{
public:
    // Throws Vorn::IOException ("File not found", "Could not open file.", a missing
    // "LastSavedFrom" or a key of the wrong kind) or Plist::Error for data that is no dictionary.
    explicit ProjectInformation(const QString& plistPath);
    // The same for the list of an open package folder, read beneath it without following a link
    // (one that is on the way throws "Links inside a project package are not followed.").
    explicit ProjectInformation(const PackageFolder& package);

    QString getActiveAlternativeDir() const { return activeAlternativeDir; }
    QString getActiveVariant() const { return activeVariant; }
    qint64 getAlternativesCount() const { return alternativesCount; }
    QDateTime getCreatedAt() const { return createdAt; }
    QDateTime getLastModifiedAt() const { return lastModifiedAt; }
    QString getLastSavedWithVersion() const { return lastSavedWithVersion; }

    // The value under `key`, for T = qint64, std::string or Plist::Dictionary. Throws
    // Vorn::IOException when the key is absent or holds another kind. Read from an open package
    // folder, the list keeps only the keys read here ("ActiveVariant", "LastSavedFrom",
    // "VariantNamesV2").
    template <typename T> T getInformation(const char* key) const;

private:
    enum class FileKind
    {
        REGULAR,
        MISSING,
        OTHER
    };
    FileKind readFileTimes(const QString& plistPath);
    FileKind readFileTimes(int descriptor, qint64& size);
    void setFileTimes(const struct statx& status);
    // Takes the values out of the read list.
    void interpret();
    void readActiveVariant();

    Plist::Dictionary m_information;
    QDateTime lastModifiedAt;
    QDateTime createdAt;
    qint64 alternativesCount = 1;
    QString lastSavedWithVersion;
    QString activeVariant = QStringLiteral("0");
    QString activeAlternativeDir = QStringLiteral("000");
};

} // namespace Vorn
