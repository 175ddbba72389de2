#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "projects/recoverableproject.h"
#include "projects/recoverysearchresult.h"

// The search for damaged packages that can be repaired from their own automatic backups. Runs on
// the task queue's worker thread; reads the file system only and takes no lock.
namespace Vorn {

// Walks every root (hidden entries skipped, symbolic links not followed, entries in name order,
// packages themselves descended into) and returns every damaged package it meets: those that can
// be repaired and, each logged with the reason, those that cannot.
RecoverySearchResult findDamagedProjects(const QStringList& rootPaths);
// The repairable part of findDamagedProjects().
QList<RecoverableProject> findRecoverableProjects(const QStringList& rootPaths);

// Present when the package is damaged and can be repaired. When it is damaged and cannot be,
// `damage` (when given) receives why; otherwise it is left empty. Each numbered alternative is judged on
// its own: a usable one is never overwritten, a damaged one is restored from the newest usable
// backup inside it. An unreadable information list makes the package damaged too. Alternative and
// backup folders that are symbolic links are not the package's own and are ignored. The files the
// repair would read or replace are stamped, so that it can tell when they change.
std::optional<RecoverableProject> isProjectRecoverable(const QString& packagePath, QString* damage = nullptr);

// True when `folder` holds a "MetaData.plist" that reads as the catalogue reads it (a regular file,
// no link) and a non-empty "ProjectData". Then
// `isNewer` tells whether that MetaData.plist is strictly newer than `newestTime` (an invalid time
// counts as older than all), and `newestTime` moves forward to it.
bool checkRecoveryCandidate(QDateTime& newestTime, const QString& folder, bool& isNewer);

} // namespace Vorn
