#include <stdexcept>

#include <QTest>

#include "core/errorhandler.h"
#include "support/testenvironment.h"

using namespace Vorn;

// Reports may arrive before the application object exists (or after it is gone); they are logged.
class TestErrorHandlerWithoutApp : public QObject
{
    Q_OBJECT

private slots:
    void reportWithoutApplicationIsLoggedNotPosted();
};

void TestErrorHandlerWithoutApp::reportWithoutApplicationIsLoggedNotPosted()
{
    QVERIFY(!QCoreApplication::instance());
    QTest::ignoreMessage(QtCriticalMsg, "Alert: No window yet - early failure");
    showCriticalError(QStringLiteral("No window yet"), std::runtime_error("early failure"));
    // Joins the worker, so the report has been handled when it returns.
    Vorn::ErrorHandler::instance().shutdown();
}

int main(int argc, char* argv[])
{
    OrvelleTest::TestEnvironment environment;
    TestErrorHandlerWithoutApp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_errorhandlerwithoutapp.moc"
