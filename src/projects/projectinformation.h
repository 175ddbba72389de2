#pragma once

#include <string>

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include "projects/plist/plistvalue.h"

namespace Vorn {

// Reader of a package's "Resources/ProjectInformation.plist": the active alternative, the number
// of alternatives and the version that saved the project. Read whole in the constructor; runs on
// the caller's thread and keeps no shared state.
class ProjectInformation
{
public:
    // Throws Vorn::IOException ("File not found", "Could not open file.", a missing
    // "LastSavedFrom" or a key of the wrong kind) or Plist::Error for data that is no dictionary.
    explicit ProjectInformation(const QString& plistPath);

    QString getActiveAlternativeDir() const { return activeAlternativeDir; }
    QString getActiveVariant() const { return activeVariant; }
    qint64 getAlternativesCount() const { return alternativesCount; }
    QDateTime getCreatedAt() const { return createdAt; }
    QDateTime getLastModifiedAt() const { return lastModifiedAt; }
    QString getLastSavedWithVersion() const { return lastSavedWithVersion; }

    // The value under `key`, for T = qint64, std::string or Plist::Dictionary. Throws
    // Vorn::IOException when the key is absent or holds another kind.
    template <typename T> T getInformation(const char* key) const;

private:
    enum class FileKind
    {
        REGULAR,
        MISSING,
        OTHER
    };
    FileKind readFileTimes(const QString& plistPath);
    void readActiveVariant();

    Plist::Dictionary information;
    QDateTime lastModifiedAt;
    QDateTime createdAt;
    qint64 alternativesCount = 1;
    QString lastSavedWithVersion;
    QString activeVariant = QStringLiteral("0");
    QString activeAlternativeDir = QStringLiteral("000");
};

} // namespace Vorn
