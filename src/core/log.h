#pragma once

#include <atomic>
#include <mutex>

#include <QDebug>
#include <QString>
#include <QtGlobal>

namespace Logging {

// The process-wide log. Every diagnostic line of the program passes through Logging::handler, which
// filters it by level, prints it on the console and appends it to a size-capped log file.
//
// Each area of the program logs in a category of its own, "orvelle.<area>", declared in its layer's
// header with debug lines off (QtInfoMsg). The level sets what every area writes; a logging rule
// (QT_LOGGING_RULES="orvelle.monitor.debug=true") that turns an area's debug lines on writes all of
// that area's lines, whatever the level, and a rule that turns a level off keeps that area's lines of
// that level out. Lines of Qt's own categories and uncategorised ones follow the level alone.
class Log
{
public:
    static Log& instance();

    // Start-up: the folder of the log file; "/" is appended unless present. The folder itself is
    // created when missing (not its parents).
    static void setDirectory(const QString& directory);
    static void setPrefix(const QString& prefix);
    // Any thread.
    static void setLevel(QtMsgType type);
    static QtMsgType level();
    static QString filepath();
    static qint64 maxLogFileSize();
    static void outputToConsole(bool enabled);
    static bool shouldOutputToConsole();
    static void installHandler();
    // Rank of a message type from debug (lowest) through info, warning and critical to fatal. A line is
    // written when its rank is at least the level's; the level itself stays a message-type number.
    static int severity(QtMsgType type);

    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

private:
    Log();
    ~Log();

    friend void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void write(QtMsgType type, const char* category, const QString& message);

    std::atomic<bool> m_console{true};
    mutable std::mutex m_pathMutex; // guards the three paths below
    QString m_directory;
    QString m_prefix;
    QString m_filePath;
};

// While one lives, the lines of its thread are not written (fatal ones aside). For the outcome of
// many like events that is logged once, before: the failure callbacks of tasks a repair of the
// catalogue dropped unrun each logged the same failure, hundreds of times within a second.
class SilenceOnThisThread
{
public:
    SilenceOnThisThread();
    ~SilenceOnThisThread();
    SilenceOnThisThread(const SilenceOnThisThread&) = delete;
    SilenceOnThisThread& operator=(const SilenceOnThisThread&) = delete;
};

// The framework's message handler; any thread. A message raised while this thread is already inside
// the handler goes straight to standard error, so the handler never waits on its own lock.
void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

} // namespace Logging

// Writes the name of a message type ("QtDebugMsg", ..., "UnknownLogLevel").
QDebug operator<<(QDebug debug, QtMsgType type);
