/*
 * Checks how the error handler reports failures. Reports made on any thread are shown on the GUI
 * thread, in the order they were made, and each carries a title, the exception's printer text and
 * a severity. Before every test, init installs an alert sink that records what is shown. Two tests
 * install their own presenter or none: one checks that a report made during a nested event loop
 * waits until the current alert closes, and the other checks that without a presenter a report
 * only reaches the log. The shutdown test must run last, since afterwards reports are only logged.
 */
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include <QEventLoop>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "core/alertpresenter.h"
#include "core/errorhandler.h"
#include "core/exception.h"
#include "support/alertsink.h"
#include "support/testenvironment.h"

using namespace Vorn;
using Details = Vorn::ErrorHandler::ErrorDetails;

namespace {

// Blocks in a nested event loop for the first alert, as a modal box does, and reports a second
// alert meanwhile; records when each presentation starts and ends.
class NestedLoopPresenter : public Vorn::AlertPresenter
{
public:
    // Records the opening of each alert. For "first" it reports "second" and then runs a nested
    // loop before recording the close, so the test can see whether "second" opened inside "first".
    void present(const Details& report) override
    {
        events.append(QStringLiteral("open ") + report.title);
        if (report.title == QLatin1String("first")) {
            showCriticalError(QStringLiteral("second"), std::runtime_error("later"));
            QEventLoop loop;
            // The timer quits the loop after 300 ms, so present returns without user input and the
            // handler has had time to deliver "second" if it were going to nest it.
            QTimer::singleShot(300, &loop, &QEventLoop::quit);
            loop.exec();
        }
        events.append(QStringLiteral("close ") + report.title);
    }

    // Open and close entries in the order they happened; the test compares the whole list.
    QStringList events;
};

// Printer text of a DbException built from a message alone: the database, driver error, query and
// query error fields are empty and print as "".
const QString databaseDetails = QStringLiteral("Database Error:  Query had an error \n"
                                               "\tDatabase:  \"\" \n"
                                               "\tDB error:  \"\" \n"
                                               "\tQuery:  \"\" \n"
                                               "\tQuery error:  \"\" \n");

} // namespace

class TestErrorHandler : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void workerThreadReportIsShownOnGuiThreadInOrder();
    void reportCarriesSeverityAndPrinterText_data();
    void reportCarriesSeverityAndPrinterText();
    void nestedEventLoopDoesNotStackAlerts();
    void reportWithoutPresenterIsOnlyLogged();
    // Last: the handler stays shut down afterwards.
    void shutdownHandsOverQueuedReportsThenOnlyLogs();

private:
    // Reassigned by init before each test; the tests read the count, titles and details of the
    // alerts it received.
    std::shared_ptr<OrvelleTest::AlertSink> m_sink;
};

void TestErrorHandler::init()
{
    m_sink = OrvelleTest::AlertSink::install();
}

void TestErrorHandler::workerThreadReportIsShownOnGuiThreadInOrder()
{
    QStringList expected;
    for (int i = 0; i < 20; ++i)
        expected.append(QString::number(i));
    // Twenty reports come from one non-GUI thread, so any reordering would have to come from the
    // handler and not from the callers.
    std::thread reporter([&expected] {
        for (const QString& title : expected)
            showCriticalError(title, Vorn::Exception(QStringLiteral("failed")));
    });
    reporter.join();
    // Reporting never waits for the GUI thread.
    QCOMPARE(m_sink->count(), 0);

    // QTRY_COMPARE spins the event loop until the GUI thread has shown all twenty; comparing whole
    // lists also checks their order.
    QTRY_COMPARE(m_sink->titles(), expected);
    QVERIFY(m_sink->allOnGuiThread());
}

void TestErrorHandler::reportCarriesSeverityAndPrinterText_data()
{
    QTest::addColumn<int>("call");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("details");

    // Each row picks the report function in the switch below, the severity it must carry and the
    // printer text. Standard exceptions give their what() text unchanged, without the trailing "
    // \n" of Vorn exceptions.
    QTest::newRow("critical exception") << 0 << int(QtCriticalMsg) << QStringLiteral("Cannot save \n");
    QTest::newRow("warning io exception")
        << 1 << int(QtWarningMsg) << QStringLiteral("Cannot readFile: /a/b \n");
    QTest::newRow("warning db exception") << 2 << int(QtWarningMsg) << databaseDetails;
    QTest::newRow("fatal db exception") << 3 << int(QtFatalMsg) << databaseDetails;
    QTest::newRow("critical db exception") << 4 << int(QtCriticalMsg) << databaseDetails;
    QTest::newRow("unknown exception") << 5 << int(QtCriticalMsg) << QStringLiteral("Unknown error!");
    QTest::newRow("warning standard exception") << 6 << int(QtWarningMsg) << QStringLiteral("out of range");
}

void TestErrorHandler::reportCarriesSeverityAndPrinterText()
{
    QFETCH(int, call);
    QFETCH(int, type);
    QFETCH(QString, details);

    const QString title = QStringLiteral("Could not do it");
    const Vorn::DbException database(QStringLiteral("Query had an error"));
    // Calls 2 to 4 share one DbException, so only the function called decides the severity. Even
    // the fatal call is expected to produce one alert.
    switch (call) {
    case 0:
        showCriticalError(title, Vorn::Exception(QStringLiteral("Cannot save")));
        break;
    case 1:
        showWarningError(title,
                         Vorn::IOException(QFile(QStringLiteral("/a/b")), QStringLiteral("Cannot read")));
        break;
    case 2:
        showWarningError(title, database);
        break;
    case 3:
        showFatalError(title, database);
        break;
    case 4:
        showCriticalError(title, database);
        break;
    case 5:
        showCriticalError(title, std::runtime_error("Unknown error!"));
        break;
    case 6:
        showWarningError(title, std::out_of_range("out of range"));
        break;
    }

    QTRY_COMPARE(m_sink->count(), 1);
    // Details holds the title, printer text and type, and is compared as a whole.
    QCOMPARE(m_sink->alerts().first(), (Details{title, details, static_cast<QtMsgType>(type)}));
}

void TestErrorHandler::nestedEventLoopDoesNotStackAlerts()
{
    auto presenter = std::make_shared<NestedLoopPresenter>();
    Vorn::ErrorHandler::instance().setPresenter(presenter);

    // Only "first" is reported here; "second" is reported from inside the presenter.
    showCriticalError(QStringLiteral("first"), std::runtime_error("now"));

    QTRY_COMPARE(presenter->events.size(), 4);
    QCOMPARE(presenter->events, (QStringList{QStringLiteral("open first"), QStringLiteral("close first"),
                                             QStringLiteral("open second"), QStringLiteral("close second")}));
}

void TestErrorHandler::reportWithoutPresenterIsOnlyLogged()
{
    // These are static because the lambda must capture nothing to convert to QtMessageHandler; it
    // reaches logged and testHandler without capturing them.
    static std::atomic<bool> logged{false};
    static QtMessageHandler testHandler = nullptr;
    testHandler =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (text.startsWith(QLatin1String("Alert: Unseen")))
                logged = true;
            // Every message is passed on to the earlier handler, QtTest's, so the ignoreMessage
            // below still matches and consumes the warning.
            testHandler(type, context, text);
        });
    Vorn::ErrorHandler::instance().setPresenter(nullptr);
    // The log line is expected as "Alert: " and the title, followed later by the exception text,
    // at warning severity.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Alert: Unseen .*nobody looks")));

    showWarningError(QStringLiteral("Unseen"), std::runtime_error("nobody looks"));
    QTRY_VERIFY(logged);
    qInstallMessageHandler(testHandler);
    QCOMPARE(m_sink->count(), 0);
}

void TestErrorHandler::shutdownHandsOverQueuedReportsThenOnlyLogs()
{
    QStringList expected;
    for (int i = 0; i < 50; ++i) {
        expected.append(QString::number(i));
        showCriticalError(expected.last(), std::runtime_error("queued"));
    }
    // shutdown is called twice to check that repeating it neither blocks nor loses the fifty
    // queued reports.
    Vorn::ErrorHandler::instance().shutdown();
    Vorn::ErrorHandler::instance().shutdown();
    QTRY_COMPARE(m_sink->titles(), expected);

    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Alert: Too late")));
    showCriticalError(QStringLiteral("Too late"), std::runtime_error("after shutdown"));
    // One pass of the event loop gives a report that was wrongly posted the chance to reach the
    // sink before the count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(m_sink->count(), expected.size());
}

ORVELLE_TEST_MAIN(TestErrorHandler)
#include "tst_errorhandler.moc"
