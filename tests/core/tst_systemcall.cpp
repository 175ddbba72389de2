/*
 * Runs real programs through systemCall and systemCallWithStatus to pin how they pass arguments,
 * gather output and report failure. The output form returns only standard output, whatever the
 * exit status. The status form returns the exit code, success, standard output and standard error
 * separately. Both forms throw std::runtime_error when the program cannot be started.
 */
#include <stdexcept>

#include <QTest>

#include "core/systemcall.h"
#include "support/testenvironment.h"

using namespace Vorn;

class TestSystemCall : public QObject
{
    Q_OBJECT

private slots:
    void argumentReachesProgramVerbatim_data();
    void argumentReachesProgramVerbatim();
    void outputIsReturnedWhateverTheExitStatus_data();
    void outputIsReturnedWhateverTheExitStatus();
    void programThatCannotStartThrows_data();
    void programThatCannotStartThrows();
    void statusFormTellsFailureFromSuccess_data();
    void statusFormTellsFailureFromSuccess();
};

// Each argument carries text that a shell would split, expand or substitute, or that a format
// string would interpret.
void TestSystemCall::argumentReachesProgramVerbatim_data()
{
    QTest::addColumn<QString>("argument");

    QTest::newRow("blanks") << QStringLiteral("My Song  final mix.logicx");
    QTest::newRow("quotes") << QStringLiteral("It's \"done\"");
    QTest::newRow("command substitution") << QStringLiteral("$(touch pwned) `id` ${HOME}");
    QTest::newRow("shell operators and globs") << QStringLiteral("a; b | c && d > e * ?");
    QTest::newRow("percent and placeholders") << QStringLiteral("100% %1 %s");
    QTest::newRow("non-ASCII") << QStringLiteral("Café – Übung");
}

void TestSystemCall::argumentReachesProgramVerbatim()
{
    QFETCH(QString, argument);
    // printf with "%s" prints its second argument unchanged. Equal output therefore shows that the
    // argument arrived as one word, unaltered, with nothing expanded or run.
    QCOMPARE(systemCall(QStringLiteral("printf"), {QStringLiteral("%s"), argument}), argument);
}

void TestSystemCall::outputIsReturnedWhateverTheExitStatus_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    // A program that prints nothing gives a null QString, which QCOMPARE treats as equal to an
    // empty one.
    QTest::newRow("prints nothing") << QStringLiteral("true") << QStringList() << QString();
    // The printed text must still come back even though the program exits with code 3.
    QTest::newRow("fails after printing")
        << QStringLiteral("sh") << QStringList{QStringLiteral("-c"), QStringLiteral("printf partial; exit 3")}
        << QStringLiteral("partial");
    // Only "out" is expected, so text sent to standard error must stay out of the result.
    QTest::newRow("standard error is not mixed in")
        << QStringLiteral("sh")
        << QStringList{QStringLiteral("-c"), QStringLiteral("printf out; printf err >&2")}
        << QStringLiteral("out");
}

void TestSystemCall::outputIsReturnedWhateverTheExitStatus()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QCOMPARE(systemCall(program, arguments), expected);
}

void TestSystemCall::programThatCannotStartThrows_data()
{
    QTest::addColumn<bool>("withStatus");

    QTest::newRow("output form") << false;
    QTest::newRow("status form") << true;
}

void TestSystemCall::programThatCannotStartThrows()
{
    QFETCH(bool, withStatus);
    // An absolute path that does not exist, so starting it fails instead of finding a program on
    // the search path.
    const QString missing = QStringLiteral("/nonexistent/orvelle-no-such-program");
    try {
        if (withStatus)
            systemCallWithStatus(missing, {});
        else
            systemCall(missing, {});
        // Reached only if neither form threw.
        QFAIL("No exception for a program that cannot start");
    } catch (const std::runtime_error& error) {
        // The message text is checked as well as the exception type.
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("popen() failed!"));
    }
}

void TestSystemCall::statusFormTellsFailureFromSuccess_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<QString>("standardOutput");
    QTest::addColumn<QString>("standardError");

    QTest::newRow("success") << QStringLiteral("printf done") << 0 << true << QStringLiteral("done")
                             << QString();
    // Exit code 2 must read as failure, while both streams are still returned separately: "half"
    // from standard output and the message from standard error.
    QTest::newRow("failure with message")
        << QStringLiteral("printf half; printf 'tar: broken' >&2; exit 2") << 2 << false
        << QStringLiteral("half") << QStringLiteral("tar: broken");
}

void TestSystemCall::statusFormTellsFailureFromSuccess()
{
    QFETCH(QString, script);
    QFETCH(int, exitCode);
    QFETCH(bool, succeeded);
    QFETCH(QString, standardOutput);
    QFETCH(QString, standardError);

    const SystemCallResult result =
        systemCallWithStatus(QStringLiteral("sh"), {QStringLiteral("-c"), script});
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.succeeded(), succeeded);
    QCOMPARE(result.standardOutput, standardOutput);
    QCOMPARE(result.standardError, standardError);
}

ORVELLE_TEST_MAIN(TestSystemCall)
#include "tst_systemcall.moc"
