/*
 * Checks the log's message handler. It covers the line format, which types the level and the
 * logging rules let through, the size cap on the file, console routing by type, and that lines
 * from many threads stay whole. init points the log at a fresh temporary folder with console
 * output off and the level at debug. The helper log calls the handler directly, so only the log's
 * own level applies. logIn and logUncategorised go through Qt's macros while a LogHandlerScope has
 * installed the handler, so category rules apply as well. ConsoleCapture redirects descriptors 1
 * and 2 into temporary files.
 */
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include "core/log.h"
#include "support/testenvironment.h"

// Two areas of the program, declared as the layers declare theirs.
Q_LOGGING_CATEGORY(alphaLog, "orvelle.alpha", QtInfoMsg)
Q_LOGGING_CATEGORY(betaLog, "orvelle.beta", QtInfoMsg)

namespace {

using CategoryFunction = const QLoggingCategory& (*)();

// Logs through the framework, as the program does: the category's switches first, then the handler.
void logIn(CategoryFunction category, QtMsgType type, const QString& message)
{
    // Maps the type onto the matching category macro; any type other than debug, info or warning
    // is sent as critical, so qFatal is never raised here.
    switch (type) {
    case QtDebugMsg:
        qCDebug(category).noquote() << message;
        break;
    case QtInfoMsg:
        qCInfo(category).noquote() << message;
        break;
    case QtWarningMsg:
        qCWarning(category).noquote() << message;
        break;
    default:
        qCCritical(category).noquote() << message;
        break;
    }
}

// Uses the same mapping through the default category, for lines that belong to no area.
void logUncategorised(QtMsgType type, const QString& message)
{
    switch (type) {
    case QtDebugMsg:
        qDebug().noquote() << message;
        break;
    case QtInfoMsg:
        qInfo().noquote() << message;
        break;
    case QtWarningMsg:
        qWarning().noquote() << message;
        break;
    default:
        qCritical().noquote() << message;
        break;
    }
}

// While alive, the log's handler takes the framework's messages instead of QtTest's, and the given
// logging rules apply.
class LogHandlerScope
{
public:
    // Installing the handler returns the one in place, QtTest's, which the destructor puts back.
    explicit LogHandlerScope(const QString& rules) : m_previous(qInstallMessageHandler(&Logging::handler))
    {
        QLoggingCategory::setFilterRules(rules);
    }
    ~LogHandlerScope()
    {
        // Clearing the rules first keeps one row's rule from reaching the next; the "rule after a
        // rule" row depends on this.
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(m_previous);
    }
    LogHandlerScope(const LogHandlerScope&) = delete;
    LogHandlerScope& operator=(const LogHandlerScope&) = delete;

private:
    QtMessageHandler m_previous;
};

void log(QtMsgType type, const QString& message)
{
    // Calls the handler directly with an empty context, so no category filter runs and the line
    // has no category name.
    Logging::handler(type, QMessageLogContext(), message);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, which the tests treat as nothing written.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // Truncate leaves exactly content in the file, so the size checks start from a known length.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// Content whose last 1024 bytes are recognisable, so a cut one byte off shows.
QByteArray oversizedContent(qint64 size)
{
    // Ten digits are added 103 times to reach 1030 bytes, then the result is cut to 1024.
    QByteArray tail;
    while (tail.size() < 1024)
        tail += "0123456789";
    tail.truncate(1024);
    // For size 1024001 this gives 1022977 'x' bytes followed by the 1024-byte digit tail; size
    // must be at least 1024.
    return QByteArray(size - tail.size(), 'x') + tail;
}

// Group 1 is the label in parentheses and group 2 the message after ": ". The time ends at
// seconds, and the anchors reject any extra text on the line.
const QRegularExpression linePattern(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\((\w+)\): (.*)$)"));

// Sends what this process writes to standard output and standard error into two files while alive.
class ConsoleCapture
{
public:
    ConsoleCapture()
    {
        // Flushing before the redirect keeps text buffered earlier from landing in the capture
        // files.
        std::fflush(stdout);
        std::fflush(stderr);
        // open creates the files, so handle() returns valid descriptors for dup2.
        m_out.open();
        m_err.open();
        // Copies of the original descriptors are kept so restore can put them back.
        m_savedOut = dup(STDOUT_FILENO);
        m_savedErr = dup(STDERR_FILENO);
        dup2(m_out.handle(), STDOUT_FILENO);
        dup2(m_err.handle(), STDERR_FILENO);
    }
    ~ConsoleCapture() { restore(); }

    void restore()
    {
        // restore runs both when called and from the destructor; -1 marks that it has already been
        // done.
        if (m_savedOut < 0)
            return;
        // Flushing here sends the stdio buffers to the capture files before the descriptors move
        // back.
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(m_savedOut, STDOUT_FILENO);
        dup2(m_savedErr, STDERR_FILENO);
        close(m_savedOut);
        close(m_savedErr);
        m_savedOut = m_savedErr = -1;
    }
    QByteArray out() { return readFile(m_out.fileName()); }
    QByteArray err() { return readFile(m_err.fileName()); }

private:
    QTemporaryFile m_out;
    QTemporaryFile m_err;
    int m_savedOut = -1;
    int m_savedErr = -1;
};

} // namespace

class TestLog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lineHasTimeLabelAndMessageWithoutBlank_data();
    void lineHasTimeLabelAndMessageWithoutBlank();
    void typesBelowLevelAreDropped_data();
    void typesBelowLevelAreDropped();
    void areaLinesFollowLevelAndRules_data();
    void areaLinesFollowLevelAndRules();
    void areaLineNamesItsCategory();
    void oversizedFileIsCutBeforeNextEntry_data();
    void oversizedFileIsCutBeforeNextEntry();
    void entriesAreSeparatedNotTerminatedByNewline();
    void setDirectoryKeepsOneSlash_data();
    void setDirectoryKeepsOneSlash();
    void consoleRoutesByType_data();
    void consoleRoutesByType();
    void concurrentMessagesNeverInterleave();
    void messageTypePrinterNamesEachType_data();
    void messageTypePrinterNamesEachType();

private:
    // init replaces the folder for every test, and replacing it deletes the previous one.
    std::unique_ptr<QTemporaryDir> m_folder;
};

void TestLog::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    // The log writes into the fresh folder, so each test reads only its own lines.
    Logging::Log::setDirectory(m_folder->path());
    Logging::Log::outputToConsole(false);
    Logging::Log::setLevel(QtDebugMsg);
}

void TestLog::cleanup()
{
    // Leaves the level at critical and console output on after every test, including the threaded
    // test that keeps changing the level.
    Logging::Log::setLevel(QtCriticalMsg);
    Logging::Log::outputToConsole(true);
}

void TestLog::lineHasTimeLabelAndMessageWithoutBlank_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("label");

    QTest::newRow("debug") << int(QtDebugMsg) << QStringLiteral("DEBUG");
    QTest::newRow("warning") << int(QtWarningMsg) << QStringLiteral("WARNING");
    QTest::newRow("critical") << int(QtCriticalMsg) << QStringLiteral("CRITICAL");
    QTest::newRow("fatal") << int(QtFatalMsg) << QStringLiteral("FATAL");
    QTest::newRow("info") << int(QtInfoMsg) << QStringLiteral("INFO");
    // 7 is not a named QtMsgType value, and its line is labelled UNKNOWN.
    QTest::newRow("unknown type") << 7 << QStringLiteral("UNKNOWN");
}

void TestLog::lineHasTimeLabelAndMessageWithoutBlank()
{
    QFETCH(int, type);
    QFETCH(QString, label);

    // The percent signs, %1 and quotes check that the message is written literally and not treated
    // as format text.
    log(static_cast<QtMsgType>(type), QStringLiteral("Could not open 100% of %1 \"x\""));
    const QString content = QString::fromUtf8(readFile(Logging::Log::filepath()));
    const QRegularExpressionMatch match = linePattern.match(content);
    QVERIFY2(match.hasMatch(), qPrintable(content));
    QCOMPARE(match.captured(1), label);
    QCOMPARE(match.captured(2), QStringLiteral("Could not open 100% of %1 \"x\""));
}

void TestLog::typesBelowLevelAreDropped_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("written");

    // The rows fix the order debug < info < warning < critical < fatal, although QtInfoMsg has the
    // largest enum value. A plain numeric comparison would let info through at every level.
    QTest::newRow("fatal level drops debug") << int(QtFatalMsg) << int(QtDebugMsg) << false;
    QTest::newRow("fatal level drops warning") << int(QtFatalMsg) << int(QtWarningMsg) << false;
    QTest::newRow("fatal level drops critical") << int(QtFatalMsg) << int(QtCriticalMsg) << false;
    QTest::newRow("fatal level keeps fatal") << int(QtFatalMsg) << int(QtFatalMsg) << true;
    QTest::newRow("fatal level drops info") << int(QtFatalMsg) << int(QtInfoMsg) << false;
    QTest::newRow("critical level drops info") << int(QtCriticalMsg) << int(QtInfoMsg) << false;
    QTest::newRow("critical level keeps fatal") << int(QtCriticalMsg) << int(QtFatalMsg) << true;
    QTest::newRow("warning level drops info") << int(QtWarningMsg) << int(QtInfoMsg) << false;
    QTest::newRow("info level keeps info") << int(QtInfoMsg) << int(QtInfoMsg) << true;
    QTest::newRow("info level keeps warning") << int(QtInfoMsg) << int(QtWarningMsg) << true;
    QTest::newRow("info level drops debug") << int(QtInfoMsg) << int(QtDebugMsg) << false;
    QTest::newRow("critical level drops warning") << int(QtCriticalMsg) << int(QtWarningMsg) << false;
    QTest::newRow("critical level keeps critical") << int(QtCriticalMsg) << int(QtCriticalMsg) << true;
    QTest::newRow("debug level keeps debug") << int(QtDebugMsg) << int(QtDebugMsg) << true;
    QTest::newRow("info level keeps fatal") << int(QtInfoMsg) << int(QtFatalMsg) << true;
}

void TestLog::typesBelowLevelAreDropped()
{
    QFETCH(int, level);
    QFETCH(int, type);
    QFETCH(bool, written);

    Logging::Log::setLevel(static_cast<QtMsgType>(level));
    // level returns exactly what setLevel stored.
    QCOMPARE(int(Logging::Log::level()), level);
    log(static_cast<QtMsgType>(type), QStringLiteral("message"));
    QCOMPARE(readFile(Logging::Log::filepath()).contains("message"), written);
}

void TestLog::areaLinesFollowLevelAndRules_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("area");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("written");

    // The rules use QLoggingCategory's filter syntax; "orvelle.*" matches both areas declared
    // above.
    const QString alphaDebug = QStringLiteral("orvelle.alpha.debug=true");
    const QString everyArea = QStringLiteral("orvelle.*.debug=true");
    QTest::newRow("no rule: debug left out")
        << QString() << int(QtCriticalMsg) << "alpha" << int(QtDebugMsg) << false;
    QTest::newRow("no rule: warning left out")
        << QString() << int(QtCriticalMsg) << "alpha" << int(QtWarningMsg) << false;
    QTest::newRow("no rule: critical written")
        << QString() << int(QtCriticalMsg) << "alpha" << int(QtCriticalMsg) << true;
    QTest::newRow("debug level: every area's debug")
        << QString() << int(QtDebugMsg) << "beta" << int(QtDebugMsg) << true;
    QTest::newRow("rule: its area's debug")
        << alphaDebug << int(QtCriticalMsg) << "alpha" << int(QtDebugMsg) << true;
    QTest::newRow("rule: its area's warning")
        << alphaDebug << int(QtCriticalMsg) << "alpha" << int(QtWarningMsg) << true;
    QTest::newRow("rule: its area's info")
        << alphaDebug << int(QtWarningMsg) << "alpha" << int(QtInfoMsg) << true;
    QTest::newRow("rule: another area's debug")
        << alphaDebug << int(QtCriticalMsg) << "beta" << int(QtDebugMsg) << false;
    QTest::newRow("rule: another area's warning")
        << alphaDebug << int(QtCriticalMsg) << "beta" << int(QtWarningMsg) << false;
    // Repeats the first row after a rule row, to check that the scope's destructor removed the
    // rule.
    QTest::newRow("rule after a rule: closed again")
        << QString() << int(QtCriticalMsg) << "alpha" << int(QtDebugMsg) << false;
    QTest::newRow("wildcard: every area")
        << everyArea << int(QtCriticalMsg) << "beta" << int(QtInfoMsg) << true;
    // The wildcard names only orvelle categories, so an uncategorised debug line still falls under
    // the critical level.
    QTest::newRow("wildcard: uncategorised lines keep the level")
        << everyArea << int(QtCriticalMsg) << "" << int(QtDebugMsg) << false;
    QTest::newRow("uncategorised at the level")
        << QString() << int(QtWarningMsg) << "" << int(QtWarningMsg) << true;
    // A rule can also switch a type off in its area, even when the level would let it through.
    QTest::newRow("rule turns a level off in its area")
        << QStringLiteral("orvelle.alpha.warning=false") << int(QtDebugMsg) << "alpha" << int(QtWarningMsg)
        << false;
}

// The level says what every area writes; a rule that turns an area's debug lines on writes all of
// that area's lines and no other area's.
void TestLog::areaLinesFollowLevelAndRules()
{
    QFETCH(QString, rules);
    QFETCH(int, level);
    QFETCH(QString, area);
    QFETCH(int, type);
    QFETCH(bool, written);

    Logging::Log::setLevel(static_cast<QtMsgType>(level));
    // The scope is built after setLevel; while it lives the handler is installed and the rules
    // apply to the calls below.
    const LogHandlerScope scope(rules);
    const auto messageType = static_cast<QtMsgType>(type);
    if (area == QLatin1String("alpha"))
        logIn(&alphaLog, messageType, QStringLiteral("message"));
    else if (area == QLatin1String("beta"))
        logIn(&betaLog, messageType, QStringLiteral("message"));
    else
        logUncategorised(messageType, QStringLiteral("message"));
    QCOMPARE(readFile(Logging::Log::filepath()).contains("message"), written);
}

void TestLog::areaLineNamesItsCategory()
{
    // Braces avoid the parse that would read scope(QString()) as a function declaration.
    const LogHandlerScope scope{QString()};
    logIn(&alphaLog, QtWarningMsg, QStringLiteral("from an area"));
    logUncategorised(QtWarningMsg, QStringLiteral("from nowhere"));

    // Two entries split into two pieces, because entries are separated by a newline and not
    // terminated by one.
    const QList<QByteArray> lines = readFile(Logging::Log::filepath()).split('\n');
    QCOMPARE(lines.size(), 2);
    // A categorised line puts the category name and ": " between the label and the message; a
    // default-category line does not.
    QVERIFY2(lines.at(0).endsWith("(WARNING): orvelle.alpha: from an area"), lines.at(0).constData());
    QVERIFY2(lines.at(1).endsWith("(WARNING): from nowhere"), lines.at(1).constData());
}

void TestLog::oversizedFileIsCutBeforeNextEntry_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<bool>("appended");

    // The cap is 1024000 bytes. A file exactly at the cap is kept whole, while one byte over is
    // cut to its last 1024 bytes before the new entry is appended.
    QTest::newRow("at the cap") << qint64(1024000) << int(QtCriticalMsg) << false << true;
    QTest::newRow("one byte over") << qint64(1024001) << int(QtCriticalMsg) << true << true;
    // A dropped line touches no file: the cut waits for the next line that is written.
    QTest::newRow("over, message below level") << qint64(1024001) << int(QtDebugMsg) << false << false;
    QTest::newRow("at the cap, message below level") << qint64(1024000) << int(QtDebugMsg) << false << false;
}

void TestLog::oversizedFileIsCutBeforeNextEntry()
{
    QFETCH(qint64, size);
    QFETCH(int, type);
    QFETCH(bool, cut);
    QFETCH(bool, appended);

    // The cap is checked first so that the row sizes sit one byte either side of it.
    QCOMPARE(Logging::Log::maxLogFileSize(), qint64(1024000));
    // At the critical level the critical rows are written and the debug rows are dropped.
    Logging::Log::setLevel(QtCriticalMsg);
    const QByteArray before = oversizedContent(size);
    writeFile(Logging::Log::filepath(), before);

    log(static_cast<QtMsgType>(type), QStringLiteral("next entry"));

    const QByteArray after = readFile(Logging::Log::filepath());
    // When the file is cut, only the digit tail survives, so a cut one byte off shows up as a
    // mismatch.
    const QByteArray kept = cut ? before.right(1024) : before;
    QVERIFY(after.startsWith(kept));
    const QByteArray added = after.mid(kept.size());
    if (appended) {
        // The earlier content has no trailing newline, so the new entry begins with the separator.
        QVERIFY(added.startsWith('\n'));
        QVERIFY(linePattern.match(QString::fromUtf8(added.mid(1))).hasMatch());
    } else {
        QCOMPARE(added, QByteArray());
    }
}

void TestLog::entriesAreSeparatedNotTerminatedByNewline()
{
    log(QtCriticalMsg, QStringLiteral("first"));
    log(QtCriticalMsg, QStringLiteral("second"));

    const QByteArray content = readFile(Logging::Log::filepath());
    // There is no newline before the first entry in an empty file, and none after the last.
    QVERIFY(!content.startsWith('\n'));
    QVERIFY(!content.endsWith('\n'));
    const QList<QByteArray> lines = content.split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).endsWith("(CRITICAL): first"));
    QVERIFY(lines.at(1).endsWith("(CRITICAL): second"));
}

void TestLog::setDirectoryKeepsOneSlash_data()
{
    QTest::addColumn<QString>("subfolder");
    QTest::addColumn<bool>("created");

    QTest::newRow("without slash") << QStringLiteral("logs") << true;
    QTest::newRow("with slash") << QStringLiteral("logs/") << true;
    // Only the last folder is created; with a missing parent the folder stays absent, although
    // filepath still names it.
    QTest::newRow("missing parent is not created") << QStringLiteral("missing/logs") << false;
}

void TestLog::setDirectoryKeepsOneSlash()
{
    QFETCH(QString, subfolder);
    QFETCH(bool, created);

    Logging::Log::setPrefix(QStringLiteral("custom"));
    Logging::Log::setDirectory(m_folder->filePath(subfolder));
    // chopped(true) drops one character, so "logs/" becomes "logs" and the expected path has a
    // single slash.
    const QString folder =
        m_folder->path() + QStringLiteral("/") + subfolder.chopped(subfolder.endsWith('/'));
    QCOMPARE(Logging::Log::filepath(), folder + QStringLiteral("/custom.log"));
    QCOMPARE(QFileInfo(folder).isDir(), created);
    // Changing the prefix keeps the folder and changes only the file name.
    Logging::Log::setPrefix(QStringLiteral("orvelle"));
    QCOMPARE(Logging::Log::filepath(), folder + QStringLiteral("/orvelle.log"));
}

void TestLog::consoleRoutesByType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("toStandardOutput");

    // Debug and warning lines are expected on standard output; critical, fatal and info lines on
    // standard error.
    QTest::newRow("debug") << int(QtDebugMsg) << true;
    QTest::newRow("warning") << int(QtWarningMsg) << true;
    QTest::newRow("critical") << int(QtCriticalMsg) << false;
    QTest::newRow("fatal") << int(QtFatalMsg) << false;
    QTest::newRow("info") << int(QtInfoMsg) << false;
}

void TestLog::consoleRoutesByType()
{
    QFETCH(int, type);
    QFETCH(bool, toStandardOutput);

    ConsoleCapture capture;
    Logging::Log::outputToConsole(true);
    // The first line should reach the console and the file; the second, with the console off, only
    // the file.
    log(static_cast<QtMsgType>(type), QStringLiteral("routed"));
    Logging::Log::outputToConsole(false);
    log(static_cast<QtMsgType>(type), QStringLiteral("silenced"));
    capture.restore();

    // The file holds both lines, and the console got only the first, ending in a newline that the
    // file's separator form lacks.
    const QByteArray expected = readFile(Logging::Log::filepath()).split('\n').first() + '\n';
    QCOMPARE(toStandardOutput ? capture.out() : capture.err(), expected);
    QCOMPARE(toStandardOutput ? capture.err() : capture.out(), QByteArray());
}

void TestLog::concurrentMessagesNeverInterleave()
{
    // 6 threads × 150 messages gives 900 expected lines.
    constexpr int threadCount = 6;
    constexpr int messagesPerThread = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < messagesPerThread; ++i) {
                // The level changes under the writers' feet; critical lines always pass.
                Logging::Log::setLevel(i % 2 ? QtDebugMsg : QtWarningMsg);
                log(QtCriticalMsg,
                    QStringLiteral("thread %1 message %2").arg(QString::number(t), QString::number(i)));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    const QList<QByteArray> lines = readFile(Logging::Log::filepath()).split('\n');
    // The count matching and every line fitting the full pattern together show that no line was
    // lost, split or merged.
    QCOMPARE(lines.size(), threadCount * messagesPerThread);
    for (const QByteArray& line : lines)
        QVERIFY2(linePattern.match(QString::fromUtf8(line)).hasMatch(), line.constData());
}

void TestLog::messageTypePrinterNamesEachType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("printed");

    // QDebug prints the enum's name, and any unnamed value prints as UnknownLogLevel. With default
    // spacing each item is followed by a blank, so the text ends in a space.
    QTest::newRow("debug") << int(QtDebugMsg) << QStringLiteral("QtDebugMsg next");
    QTest::newRow("warning") << int(QtWarningMsg) << QStringLiteral("QtWarningMsg next");
    QTest::newRow("critical") << int(QtCriticalMsg) << QStringLiteral("QtCriticalMsg next");
    QTest::newRow("fatal") << int(QtFatalMsg) << QStringLiteral("QtFatalMsg next");
    QTest::newRow("info") << int(QtInfoMsg) << QStringLiteral("QtInfoMsg next");
    QTest::newRow("other") << 9 << QStringLiteral("UnknownLogLevel next");
}

void TestLog::messageTypePrinterNamesEachType()
{
    QFETCH(int, type);
    QFETCH(QString, printed);

    QString text;
    QDebug(&text) << static_cast<QtMsgType>(type) << "next";
    QCOMPARE(text, printed + QLatin1Char(' '));
    text.clear();
    QDebug(&text).nospace() << static_cast<QtMsgType>(type) << "next";
    // With nospace there is no blank between the items and none at the end, so the expected text
    // is the row's text with its blanks removed.
    QCOMPARE(text, QString(printed).remove(QLatin1Char(' ')));
}

ORVELLE_TEST_MAIN(TestLog)
#include "tst_log.moc"
