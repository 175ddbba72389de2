#include <functional>
#include <memory>
#include <optional>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "support/fakelauncher.h"
#include "platform/linuxlauncher.h"
#include "support/testenvironment.h"

using Vorn::FakeLauncher;
using Vorn::Launcher;
using Vorn::LinuxLauncher;

namespace {

// One request as it reached the desktop, in the same form for the fake and the real launcher.
struct Received
{
    // OPEN for an opener call and REVEAL for a gdbus call when read back from the log.
    FakeLauncher::Kind kind;
    // Local path recovered from the file URL the helper received.
    QString path;
    // The helper program that took it (the real launcher only).
    QString program;
};

// One launcher under test and a way to see what reached the desktop. The real launcher runs stub
// helpers that append their name and arguments to a log, one call per line, arguments NUL-separated.
class Subject
{
public:
    // Real launcher whose openers and D-Bus call end with the given exit codes; an empty code
    // leaves that helper out (a program that does not exist).
    // An opener code of `missing` leaves that opener's program out (it cannot be started).
    static constexpr int missing = -1;

    // For each code, index 0 becomes an xdg-open opener called with only the URL. Every later
    // index becomes a gio opener called with "open" and the URL. The numbers 3 and 2 are the exit
    // codes the test rows below expect to give NO_HANDLER for that opener.
    static std::unique_ptr<Subject> linux(const QList<int>& openerCodes, int dbusCode)
    {
        // The constructor is private, so std::make_unique cannot reach it.
        auto subject = std::unique_ptr<Subject>(new Subject);
        LinuxLauncher::Programs programs;
        // Starts from an empty opener list so the launcher gets exactly one opener per listed
        // code.
        programs.openers.clear();
        for (int index = 0; index < openerCodes.size(); ++index) {
            const QString name = index == 0 ? QStringLiteral("xdg-open") : QStringLiteral("gio");
            // A missing opener points into an "absent" subfolder that is never created, so
            // starting it fails.
            const QString program = openerCodes.at(index) == missing
                                        ? subject->m_folder.filePath(QStringLiteral("absent/") + name)
                                        : subject->stub(name, openerCodes.at(index));
            programs.openers.append(index == 0 ? LinuxLauncher::Opener{{program}, 3}
                                               : LinuxLauncher::Opener{{program, "open"}, 2});
        }
        // The gdbus stub is written even for open-only tests; it is simply never called there.
        programs.dbusCall = subject->stub(QStringLiteral("gdbus"), dbusCode);
        subject->m_launcher = std::make_unique<LinuxLauncher>(programs);
        return subject;
    }

    static std::unique_ptr<Subject> fake(int status)
    {
        auto subject = std::unique_ptr<Subject>(new Subject);
        auto fake = std::make_unique<FakeLauncher>();
        fake->setOpenStatus(status);
        fake->setRevealStatus(status);
        // Non-owning pointer kept before ownership moves into m_launcher. It stays valid as long
        // as the Subject does.
        subject->m_fake = fake.get();
        subject->m_launcher = std::move(fake);
        return subject;
    }

    // Real launcher whose only opener waits until `gate` exists, then ends with 0.
    static std::unique_ptr<Subject> gated(const QString& gate)
    {
        auto subject = std::unique_ptr<Subject>(new Subject);
        LinuxLauncher::Programs programs;
        programs.openers = {LinuxLauncher::Opener{{subject->stub(QStringLiteral("xdg-open"), 0, gate)}, 3}};
        programs.dbusCall = subject->stub(QStringLiteral("gdbus"), 1);
        subject->m_launcher = std::make_unique<LinuxLauncher>(programs);
        return subject;
    }

    static std::unique_ptr<Subject> make(const QString& implementation, int exitCode)
    {
        if (implementation == QLatin1String("fake"))
            return fake(exitCode * 256);
        // Both openers and gdbus end with the same code, so any fallback the launcher tries ends
        // the same way.
        return linux({exitCode, exitCode}, exitCode);
    }

    Launcher& launcher() { return *m_launcher; }

    // The fake records no program, so its calls carry an empty program name.
    QList<Received> received() const
    {
        if (m_fake) {
            QList<Received> calls;
            for (const FakeLauncher::Call& call : m_fake->calls())
                calls.append({call.kind, call.path, QString()});
            return calls;
        }
        return parseLog();
    }

    QString folder() const { return m_folder.path(); }

private:
    Subject() = default;

    // The generated script first appends one log line, then waits for the gate if one is given,
    // then exits. The log line is the helper's name and each argument, each followed by a NUL, and
    // a newline from echo. Because logging comes before waiting, a gated helper's call is visible
    // while it is still running. The name and log path are placed inside single quotes, so neither
    // may contain one.
    QString stub(const QString& name, int exitCode, const QString& gate = QString())
    {
        const QString path = m_folder.filePath(name);
        const QString log = m_folder.filePath(QStringLiteral("calls.log"));
        const QString wait = gate.isEmpty()
                                 ? QString()
                                 : QStringLiteral("while [ ! -e '%1' ]; do sleep 0.05; done\n").arg(gate);
        const QString script =
            QStringLiteral("#!/bin/sh\n"
                           "{ printf '%s\\0' '%1'; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; "
                           "echo; } >> '%2'\n"
                           "%4"
                           "exit %3\n")
                .arg(name, log, QString::number(exitCode), wait);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(script.toUtf8()) < 0)
            qFatal("cannot write a stub helper");
        file.close();
        // Owner-only read, write and execute so the launcher can start the script directly.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    // Returns an empty list when no helper ever ran, because no log file exists then.
    QList<Received> parseLog() const
    {
        QFile file(m_folder.filePath(QStringLiteral("calls.log")));
        QList<Received> calls;
        if (!file.open(QIODevice::ReadOnly))
            return calls;
        // Splitting on newline assumes no argument contains one. Every path used here is free of
        // newlines.
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray& line : lines) {
            QList<QByteArray> words = line.split('\0');
            // Skips the empty piece after the final newline, and any line without a NUL.
            if (words.size() < 2)
                continue;
            // Drops the empty piece that follows the NUL ending the last argument.
            words.removeLast(); // after the last NUL
            const QString program = QString::fromUtf8(words.first());
            const QString last = QString::fromUtf8(words.last());
            if (program == QLatin1String("gdbus")) {
                // The items argument: ['file:///...'] followed by the empty startup id ''.
                const QString items = QString::fromUtf8(words.at(words.size() - 2));
                const QString url = items.mid(2, items.size() - 4);
                calls.append({FakeLauncher::Kind::REVEAL, QUrl(url).toLocalFile(), program});
            } else {
                // For openers the URL is the last argument, whatever comes before it.
                calls.append({FakeLauncher::Kind::OPEN, QUrl(last).toLocalFile(), program});
            }
        }
        return calls;
    }

    // Declared first, so it is destroyed last: the launcher is gone before the temporary folder
    // and its stubs are deleted.
    QTemporaryDir m_folder;
    std::unique_ptr<Launcher> m_launcher;
    FakeLauncher* m_fake = nullptr;
};

using Outcome = Launcher::Outcome;

// Upper bound for every wait in these tests.
constexpr int answerTimeoutMs = 30000;

// Waits in the event loop for the answer of one request; REFUSED with -999 when none comes.
Launcher::Result answerOf(const std::function<void(Launcher::Done)>& request)
{
    // Shared so that a callback firing after the timeout still writes into live storage.
    auto answer = std::make_shared<std::optional<Launcher::Result>>();
    request([answer](const Launcher::Result& result) { *answer = result; });
    if (!QTest::qWaitFor([answer] { return answer->has_value(); }, answerTimeoutMs))
        qWarning("No answer came within %d ms", answerTimeoutMs);
    // The fallback status -999 is not used by any expected result, so a missing answer fails the
    // comparisons.
    return answer->value_or(Launcher::Result{Outcome::REFUSED, -999});
}

Launcher::Result openWith(Launcher& launcher, const QString& path)
{
    // The launcher is captured by reference and must outlive the wait. The path is captured by
    // copy.
    return answerOf([&launcher, path](Launcher::Done done) { launcher.open(path, std::move(done)); });
}

Launcher::Result revealWith(Launcher& launcher, const QString& path)
{
    return answerOf([&launcher, path](Launcher::Done done) { launcher.reveal(path, std::move(done)); });
}

} // namespace

class TestLauncher : public QObject
{
    Q_OBJECT

private slots:
    // Names cover spaces, both quote kinds, shell expansion, separators, a percent sign, a
    // backslash, a leading option-like "-n" and non-ASCII text.
    void pathReachesTheDesktopUnchangedAsOneItem_data()
    {
        QTest::addColumn<QString>("implementation");
        QTest::addColumn<QString>("name");
        const QStringList names{QStringLiteral("Plain.logicx"),
                                QStringLiteral("With spaces  twice.logicx"),
                                QStringLiteral("Say \"hi\".logicx"),
                                QStringLiteral("It's mine.logicx"),
                                QStringLiteral("$HOME and $(id) `x`.logicx"),
                                QStringLiteral("100% a,b;c&d|e.logicx"),
                                QStringLiteral("back\\slash #1 ?.logicx"),
                                QStringLiteral("-n Ünïcødé 歌.logicx")};
        for (const QString& implementation : {QStringLiteral("fake"), QStringLiteral("linux")})
            for (const QString& name : names)
                QTest::newRow(qPrintable(implementation + ": " + name)) << implementation << name;
    }

    void pathReachesTheDesktopUnchangedAsOneItem()
    {
        QFETCH(QString, implementation);
        QFETCH(QString, name);
        auto subject = Subject::make(implementation, 0);
        // The "a $b" folder is never created; only the path handed over matters.
        const QString path = subject->folder() + QStringLiteral("/a $b/") + name;

        // With every helper ending with 0, the open stops at xdg-open and the reveal at gdbus.
        // That is why exactly two calls are expected.
        QCOMPARE(int(openWith(subject->launcher(), path).outcome), int(Outcome::TAKEN));
        QCOMPARE(int(revealWith(subject->launcher(), path + QStringLiteral("/Alternatives/")).outcome),
                 int(Outcome::TAKEN));

        const QList<Received> calls = subject->received();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.at(0).kind, FakeLauncher::Kind::OPEN);
        QCOMPARE(calls.at(0).path, path);
        QCOMPARE(calls.at(1).kind, FakeLauncher::Kind::REVEAL);
        // cleanPath absorbs the trailing slash, whether or not the launcher keeps it.
        QCOMPARE(QDir::cleanPath(calls.at(1).path), path + QStringLiteral("/Alternatives"));
    }

    void refusalReportsTheExitCodeTimes256_data()
    {
        QTest::addColumn<QString>("implementation");
        QTest::addColumn<int>("exitCode");
        for (const QString& implementation : {QStringLiteral("fake"), QStringLiteral("linux")}) {
            QTest::newRow(qPrintable(implementation + ": 1")) << implementation << 1;
            QTest::newRow(qPrintable(implementation + ": 4")) << implementation << 4;
        }
    }

    // Exit codes 1 and 4 differ from the no-application codes 3 and 2, so every path through the
    // launcher should end as REFUSED.
    void refusalReportsTheExitCodeTimes256()
    {
        QFETCH(QString, implementation);
        QFETCH(int, exitCode);
        auto subject = Subject::make(implementation, exitCode);
        const QString path = subject->folder() + QStringLiteral("/Song.logicx");
        const Launcher::Result opened = openWith(subject->launcher(), path);
        QCOMPARE(int(opened.outcome), int(Outcome::REFUSED));
        QCOMPARE(opened.status, exitCode * 256);
        const Launcher::Result revealed = revealWith(subject->launcher(), path);
        QCOMPARE(int(revealed.outcome), int(Outcome::REFUSED));
        QCOMPARE(revealed.status, exitCode * 256);
    }

    // Read together, the rows expect the following. A failure other than "no application" gives
    // REFUSED with that opener's status, even if another opener had no application. When every
    // opener that ran had no application, the result is NO_HANDLER with the first such status.
    // When no opener could start, the result is NO_HANDLER with -1. A program that cannot start
    // never appears in the log.
    void openersAreTriedInTurnAndTellNoApplicationFromFailure_data()
    {
        QTest::addColumn<QList<int>>("openerCodes");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("programs");
        const int missing = Subject::missing;
        QTest::newRow("first takes it")
            << QList<int>{0, 0} << int(Outcome::TAKEN) << 0 << QStringList{"xdg-open"};
        QTest::newRow("first fails, second takes it")
            << QList<int>{4, 0} << int(Outcome::TAKEN) << 0 << QStringList{"xdg-open", "gio"};
        QTest::newRow("neither has an application for it")
            << QList<int>{3, 2} << int(Outcome::NO_HANDLER) << 3 * 256 << QStringList{"xdg-open", "gio"};
        // The system where "Error code: 512" was seen: no xdg-open, and gio finds no application.
        QTest::newRow("no xdg-open, gio has no application")
            << QList<int>{missing, 2} << int(Outcome::NO_HANDLER) << 2 * 256 << QStringList{"gio"};
        QTest::newRow("no opener installed")
            << QList<int>{missing, missing} << int(Outcome::NO_HANDLER) << -1 << QStringList();
        QTest::newRow("an application was found but failed")
            << QList<int>{4, 2} << int(Outcome::REFUSED) << 4 * 256 << QStringList{"xdg-open", "gio"};
        QTest::newRow("second fails otherwise")
            << QList<int>{3, 1} << int(Outcome::REFUSED) << 1 * 256 << QStringList{"xdg-open", "gio"};
    }

    void openersAreTriedInTurnAndTellNoApplicationFromFailure()
    {
        QFETCH(QList<int>, openerCodes);
        QFETCH(int, outcome);
        QFETCH(int, status);
        QFETCH(QStringList, programs);
        // The gdbus code is irrelevant here, since only open is called.
        auto subject = Subject::linux(openerCodes, 0);
        const QString path = subject->folder() + QStringLiteral("/Song.logicx");
        const Launcher::Result result = openWith(subject->launcher(), path);
        QCOMPARE(int(result.outcome), outcome);
        QCOMPARE(result.status, status);
        QStringList seen;
        for (const Received& call : subject->received()) {
            seen << call.program;
            QCOMPARE(call.path, path);
        }
        QCOMPARE(seen, programs);
    }

    void revealWithoutFileManagerOpensTheParentFolder()
    {
        // gdbus fails with 1, so each reveal falls back to opening the parent with the single
        // xdg-open opener.
        auto subject = Subject::linux({0}, 1);
        const QString folder = subject->folder() + QStringLiteral("/It's \"here\"");
        QCOMPARE(int(revealWith(subject->launcher(), folder + QStringLiteral("/Song.logicx")).outcome),
                 int(Outcome::TAKEN));
        QCOMPARE(int(revealWith(subject->launcher(), folder + QStringLiteral("/Song.logicx/Alternatives/"))
                         .outcome),
                 int(Outcome::TAKEN));

        const QList<Received> calls = subject->received();
        // The log holds, in order, gdbus and xdg-open for each reveal.
        QCOMPARE(calls.size(), 4);
        QCOMPARE(calls.at(0).program, QStringLiteral("gdbus"));
        QCOMPARE(calls.at(1).program, QStringLiteral("xdg-open"));
        QCOMPARE(calls.at(1).path, folder);
        // The trailing slash must not shift the parent. For ".../Song.logicx/Alternatives/", the
        // folder opened is ".../Song.logicx".
        QCOMPARE(calls.at(3).path, folder + QStringLiteral("/Song.logicx"));
    }

    void noFileManagerAndNoOpenerMeansNothingShowsIt()
    {
        // gdbus fails, xdg-open cannot start, and gio reports no application, so nothing can show
        // the item.
        auto subject = Subject::linux({Subject::missing, 2}, 1);
        const Launcher::Result result = revealWith(subject->launcher(), subject->folder() + "/Song.logicx");
        QCOMPARE(int(result.outcome), int(Outcome::NO_HANDLER));
    }

    // The caller's thread goes on while a helper runs: it only learns the outcome from its event loop.
    void helperRunsWhileTheCallerGoesOn()
    {
        // Declared before the subject, so the gate's folder outlives the launcher.
        QTemporaryDir gateFolder;
        const QString gate = gateFolder.filePath(QStringLiteral("gate"));
        auto subject = Subject::gated(gate);
        const QString path = subject->folder() + QStringLiteral("/Song.logicx");
        auto answer = std::make_shared<std::optional<Launcher::Result>>();
        subject->launcher().open(path, [answer](const Launcher::Result& result) { *answer = result; });
        // Checked right after open returns: the answer must not arrive synchronously.
        QVERIFY(!answer->has_value());
        // The helper has the item and is still running; the event loop keeps turning meanwhile.
        QTRY_COMPARE_WITH_TIMEOUT(subject->received().size(), 1, answerTimeoutMs);
        QVERIFY(!answer->has_value());
        // Creating the gate lets the stub exit with 0, which should produce TAKEN.
        QFile file(gate);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QTRY_VERIFY_WITH_TIMEOUT(answer->has_value(), answerTimeoutMs);
        QCOMPARE(int(answer->value().outcome), int(Outcome::TAKEN));
    }

    void fileUrlHoldsNothingThatNeedsQuoting()
    {
        const QString url = LinuxLauncher::fileUrl(QStringLiteral("/a b/'\"$`\\,;[]{}%/ü.logicx"));
        QVERIFY(url.startsWith(QStringLiteral("file:///")));
        // mid(7) starts at the third slash. Each remaining character must be a letter, a digit or
        // one of the listed marks, so quotes, spaces and shell characters must arrive
        // percent-encoded.
        for (const QChar c : url.mid(7))
            QVERIFY2(c.isLetterOrNumber() || QStringLiteral("-._~/%").contains(c), qPrintable(url));
    }
};

ORVELLE_TEST_MAIN(TestLauncher)
#include "tst_launcher.moc"
