#include "log.h"

#include <array>
#include <cstdio>
#include <cstring>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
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
// The level, a message-type number. Outside the log object: the category filter reads it while the
// log is being made.
std::atomic<int> currentLevel{QtCriticalMsg};

// The filter Qt had before ours: its logging rules over each category's declared levels.
std::atomic<QLoggingCategory::CategoryFilter> qtCategoryFilter{nullptr};

// The names of the program's areas whose debug lines a logging rule turned on: all their lines are
// written. Set by the category filter (under Qt's lock of its categories), read by the handler.
constexpr size_t maxOpenAreas = 32;
std::array<std::atomic<const char*>, maxOpenAreas> openAreas{};

bool isOwnCategory(const char* name)
{
    static constexpr char prefix[] = "orvelle.";
    return name && std::strncmp(name, prefix, sizeof prefix - 1) == 0;
}

bool isOpenArea(const char* name)
{
    if (!isOwnCategory(name))
        return false;
    for (const std::atomic<const char*>& area : openAreas) {
        const char* open = area.load(std::memory_order_relaxed);
        if (open && std::strcmp(open, name) == 0)
            return true;
    }
    return false;
}

void setOpenArea(const char* name, bool open)
{
    std::atomic<const char*>* freeSlot = nullptr;
    for (std::atomic<const char*>& area : openAreas) {
        const char* held = area.load(std::memory_order_relaxed);
        if (held && std::strcmp(held, name) == 0) {
            if (!open)
                area.store(nullptr, std::memory_order_relaxed);
            return;
        }
        if (!held && !freeSlot)
            freeSlot = &area;
    }
    if (open && freeSlot)
        freeSlot->store(name, std::memory_order_relaxed);
}

// Runs on the thread that makes a category or changes the rules or the level, under Qt's lock of
// its categories. An area declares its debug lines off, so debug on after Qt's rules means a rule
// opened the area; the debug level turns every area's debug lines on.
void filterCategory(QLoggingCategory* category)
{
    const QLoggingCategory::CategoryFilter qtFilter = qtCategoryFilter.load();
    // The first pass, while ours is being put in place: each category keeps what Qt gave it.
    if (!qtFilter)
        return;
    qtFilter(category);
    const char* name = category->categoryName();
    if (!isOwnCategory(name))
        return;
    setOpenArea(name, category->isDebugEnabled());
    if (currentLevel.load() == QtDebugMsg)
        category->setEnabled(QtDebugMsg, true);
}

// Installing a filter runs it over every category made so far; Qt's is kept the first time and the
// filter run again over Qt's.
void installCategoryFilter()
{
    const QLoggingCategory::CategoryFilter previous = QLoggingCategory::installFilter(&filterCategory);
    if (previous == &filterCategory)
        return;
    qtCategoryFilter = previous;
    QLoggingCategory::installFilter(&filterCategory);
}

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

// An area's line names its category, as a logging rule does: "orvelle.monitor: ...".
QByteArray formatLine(QtMsgType type, const char* category, const QString& message)
{
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    QByteArray line = time.toUtf8() + label(type);
    if (category && std::strcmp(category, "default") != 0)
        line += QByteArray(category) + ": ";
    return line + message.toUtf8();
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
    installCategoryFilter();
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

// The filter runs again over every category when the debug level comes or goes, so that an area's
// debug lines cost nothing while they are not written.
void Log::setLevel(QtMsgType type)
{
    instance();
    const int previous = currentLevel.exchange(static_cast<int>(type));
    if ((previous == QtDebugMsg) != (type == QtDebugMsg))
        installCategoryFilter();
}

QtMsgType Log::level()
{
    return static_cast<QtMsgType>(currentLevel.load());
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
void Log::write(QtMsgType type, const char* category, const QString& message)
{
    if (severity(type) < severity(level()) && !isOpenArea(category))
        return;
    const QString path = filepath();
    trim(path);
    const QByteArray line = formatLine(type, category, message);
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
    if (silenceDepth > 0 && type != QtFatalMsg)
        return;
    // A line below the level costs nothing more: no lock, no file.
    if (!logDestroyed && Log::severity(type) < Log::severity(Log::level()) && !isOpenArea(context.category))
        return;
    if (insideHandler || logDestroyed) {
        printOnConsole(QtCriticalMsg, formatLine(type, context.category, message));
        return;
    }
    const HandlerEntry entry;
    Log& log = Log::instance();
    std::scoped_lock lock(handlerMutex);
    log.write(type, context.category, message);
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
