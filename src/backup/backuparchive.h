#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "platform/tarrunner.h"

namespace Vorn {

// The backup archive: a gzip tar of one folder holding the two databases and the settings file,
// every member named "./<file>". Export and import share these names.
class BackupArchive
{
public:
    // Without the dot.
    static const QString extension;
    static const QString mainMember;
    static const QString rootPathsMember;
    // The settings file under one fixed name, whatever the live file is called.
    static const QString settingsMember;

    // "Orvelle-Backup-MM.dd.yy-hh.mm.ss.ovbk" for the local time `when`.
    static QString fileNameFor(const QDateTime& when);
    // The three members as listed in an archive ("./orvelle-main.db", ...).
    static QStringList memberNames();
    // What an import may accept: exactly the three members, each a regular file, once, and at most
    // the folder entry "./"; nothing else. Empty when the listing passes, else the reason.
    static QString checkListing(const QList<TarMember>& members);
    // Before anything is unpacked: each member's stated size is at most `memberCap`, and the
    // members fit twice (the unpacked files and their copies beside the live ones) into
    // `availableBytes`. Empty when they pass, else the reason.
    static QString checkSizes(const QList<TarMember>& members, qint64 memberCap, qint64 availableBytes);
};

} // namespace Vorn
