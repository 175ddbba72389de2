#pragma once

#include <memory>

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
// A helper still running after `boundMs` (an opener that stays in the foreground) counts as having
// taken the item and is left to end on its own.
class LinuxLauncher : public Launcher
{
public:
    struct Opener
    {
        // The program followed by its leading arguments; the URL comes last.
        QStringList command;
        // The exit code by which it says that no application handles the item.
        int noHandlerExitCode = 0;
    };

    struct Programs
    {
        // xdg-open ends with 3 when it finds no way to open the item; gio open with 2 on any
        // failure, and the item is known to exist, so that leaves no application for it.
        QList<Opener> openers{{{QStringLiteral("xdg-open")}, 3},
                              {{QStringLiteral("gio"), QStringLiteral("open")}, 2}};
        QString dbusCall = QStringLiteral("gdbus");
        int boundMs = 10000;
    };

    LinuxLauncher();
    explicit LinuxLauncher(Programs programs);

    void open(const QString& path, Done done) override;
    void reveal(const QString& path, Done done) override;

    // "file://" and the path with every byte outside [A-Za-z0-9-._~/] percent-encoded: the URL
    // holds no quote, blank, comma or backslash, so it stands unchanged inside a D-Bus literal.
    static QString fileUrl(const QString& path);

private:
    // Shared with the helper runs still under way, which may outlive the launcher.
    std::shared_ptr<const Programs> m_programs;
};

} // namespace Vorn
