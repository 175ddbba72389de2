#include "log.h"

#include <cstdio>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace Logging {

namespace {

constexpr qint64 maxFileSize = 1024000;
constexpr qint64 keptTailSize = 1024;

// Serialises whole messages and the console switch, so lines never interleave.
std::mutex handlerMutex;
thread_local bool insideHandler = false;
// Set when the log has been destroyed at exit; later messages go straight to standard error.
std::atomic<bool> logDestroyed{false};

// Marks this thread as inside the handler for the handler's whole run, also when it throws.
struct HandlerEntry
{
    HandlerEntry() { insideHandler = true; }
    ~HandlerEntry() { insideHandler = false; }
    HandlerEntry(const HandlerEntry&) = delete;
    HandlerEntry& operator=(const HandlerEntry&) = delete;
};

const char* label(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "(DEBUG): ";
    case QtWarningMsg:
        return "(WARNING): ";
    case QtCriticalMsg:
        return "(CRITICAL): ";
    case QtFatalMsg:
        return "(FATAL): ";
    case QtInfoMsg:
        return "(INFO): ";
    }
    return "(UNKNOWN): ";
}

QByteArray formatLine(QtMsgType type, const QString& message)
{
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    return time.toUtf8() + label(type) + message.toUtf8();
}

void printOnConsole(QtMsgType type, const QByteArray& line)
{
    FILE* stream = (type == QtDebugMsg || type == QtWarningMsg) ? stdout : stderr;
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Cuts a file larger than the cap down to its last bytes.
void trim(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return;
    const qint64 size = file.size();
    if (size <= maxFileSize)
        return;
    file.seek(size - keptTailSize);
    const QByteArray tail = file.read(keptTailSize);
    file.seek(0);
    file.write(tail);
    file.resize(tail.size());
}

QString absoluteFolder(const QString& folder)
{
    return folder.isEmpty() ? folder : QDir(folder).absolutePath();
}

void append(const QString& path, const QByteArray& line)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    if (file.size() > 0)
        file.write("\n", 1);
    file.write(line);
}

} // namespace

Log& Log::instance()
{
    static Log log;
    return log;
}

// The folder is made absolute: a thread may have a working folder of its own (the file event
// service's reader has) and still log.
Log::Log()
    : m_directory(absoluteFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)) +
                  QLatin1Char('/')),
      m_prefix(QCoreApplication::applicationName())
{
    m_filePath = m_directory + m_prefix + QStringLiteral(".log");
    installHandler();
}

Log::~Log()
{
    logDestroyed = true;
    qInstallMessageHandler(nullptr);
}

void Log::setDirectory(const QString& directory)
{
    Log& log = instance();
    QString folder = absoluteFolder(directory);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    QDir().mkdir(folder);
    std::scoped_lock lock(log.m_pathMutex);
    log.m_directory = folder;
    log.m_filePath = log.m_directory + log.m_prefix + QStringLiteral(".log");
}

void Log::setPrefix(const QString& prefix)
{
    Log& log = instance();
    std::scoped_lock lock(log.m_pathMutex);
    log.m_prefix = prefix;
    log.m_filePath = log.m_directory + log.m_prefix + QStringLiteral(".log");
}

void Log::setLevel(QtMsgType type)
{
    instance().m_level = static_cast<int>(type);
}

QtMsgType Log::level()
{
    return static_cast<QtMsgType>(instance().m_level.load());
}

QString Log::filepath()
{
    Log& log = instance();
    std::scoped_lock lock(log.m_pathMutex);
    return log.m_filePath;
}

qint64 Log::maxLogFileSize()
{
    return maxFileSize;
}

void Log::outputToConsole(bool enabled)
{
    Log& log = instance();
    std::scoped_lock lock(handlerMutex);
    log.m_console = enabled;
}

bool Log::shouldOutputToConsole()
{
    return instance().m_console;
}

void Log::installHandler()
{
    qInstallMessageHandler(&Logging::handler);
}

bool Log::isWritten(QtMsgType type)
{
    return severity(type) >= severity(level());
}

// Qt numbers its message types in order of introduction, not of severity: info came last.
int Log::severity(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 0;
    case QtInfoMsg:
        return 1;
    case QtWarningMsg:
        return 2;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 4;
    }
    return 4;
}

// Called with handlerMutex held.
void Log::write(QtMsgType type, const QString& message)
{
    if (severity(type) < severity(level()))
        return;
    const QString path = filepath();
    trim(path);
    const QByteArray line = formatLine(type, message);
    if (m_console)
        printOnConsole(type, line);
    append(path, line);
}

namespace {
thread_local int silenceDepth = 0;
} // namespace

SilenceOnThisThread::SilenceOnThisThread()
{
    ++silenceDepth;
}

SilenceOnThisThread::~SilenceOnThisThread()
{
    --silenceDepth;
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Q_UNUSED(context)
    if (silenceDepth > 0 && type != QtFatalMsg)
        return;
    // A line below the level costs nothing more: no lock, no file.
    if (!logDestroyed && Log::severity(type) < Log::severity(Log::level()))
        return;
    if (insideHandler || logDestroyed) {
        printOnConsole(QtCriticalMsg, formatLine(type, message));
        return;
    }
    const HandlerEntry entry;
    Log& log = Log::instance();
    std::scoped_lock lock(handlerMutex);
    log.write(type, message);
}

} // namespace Logging

QDebug operator<<(QDebug debug, QtMsgType type)
{
    const char* name = "UnknownLogLevel";
    switch (type) {
    case QtDebugMsg:
        name = "QtDebugMsg";
        break;
    case QtWarningMsg:
        name = "QtWarningMsg";
        break;
    case QtCriticalMsg:
        name = "QtCriticalMsg";
        break;
    case QtFatalMsg:
        name = "QtFatalMsg";
        break;
    case QtInfoMsg:
        name = "QtInfoMsg";
        break;
    }
    return debug << name;
}
