#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "platform/launcher.h"

namespace Vorn {

// Launcher of a freedesktop session. Opening hands the item's file URL to the first opener that
// takes it (xdg-open, then gio open). Revealing asks the file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems, through gdbus) and, when no file manager answers, opens
// the item's parent folder instead.
//
// A helper is waited for up to `boundMs`; one still running then (an opener that stays in the
// foreground) is left to run on its own and counts as started.
class LinuxLauncher : public Launcher
{
public:
    struct Programs
    {
        // Each opener is a program followed by its leading arguments; the URL comes last.
        QList<QStringList> openers{{QStringLiteral("xdg-open")},
                                   {QStringLiteral("gio"), QStringLiteral("open")}};
        QString dbusCall = QStringLiteral("gdbus");
        int boundMs = 10000;
    };

    LinuxLauncher();
    explicit LinuxLauncher(Programs programs);

    int open(const QString& path) override;
    int reveal(const QString& path) override;

    // "file://" and the path with every byte outside [A-Za-z0-9-._~/] percent-encoded: the URL
    // holds no quote, blank, comma or backslash, so it stands unchanged inside a D-Bus literal.
    static QString fileUrl(const QString& path);

private:
    int run(const QString& program, const QStringList& arguments) const;

    Programs m_programs;
};

} // namespace Vorn
