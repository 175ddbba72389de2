#include <memory>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "platform/fakelauncher.h"
#include "platform/linuxlauncher.h"
#include "support/testenvironment.h"

using Vorn::FakeLauncher;
using Vorn::Launcher;
using Vorn::LinuxLauncher;

namespace {

struct Received
{
    FakeLauncher::Kind kind;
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
    static std::unique_ptr<Subject> linux(const QList<int>& openerCodes, int dbusCode)
    {
        auto subject = std::unique_ptr<Subject>(new Subject);
        LinuxLauncher::Programs programs;
        programs.openers.clear();
        for (int index = 0; index < openerCodes.size(); ++index) {
            const QString name = index == 0 ? QStringLiteral("xdg-open") : QStringLiteral("gio");
            const QString program = subject->stub(name, openerCodes.at(index));
            programs.openers.append(index == 0 ? QStringList{program} : QStringList{program, "open"});
        }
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
        subject->m_fake = fake.get();
        subject->m_launcher = std::move(fake);
        return subject;
    }

    static std::unique_ptr<Subject> make(const QString& implementation, int exitCode)
    {
        if (implementation == QLatin1String("fake"))
            return fake(exitCode * 256);
        return linux({exitCode, exitCode}, exitCode);
    }

    Launcher& launcher() { return *m_launcher; }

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

    QString stub(const QString& name, int exitCode)
    {
        const QString path = m_folder.filePath(name);
        const QString log = m_folder.filePath(QStringLiteral("calls.log"));
        const QString script =
            QStringLiteral("#!/bin/sh\n"
                           "{ printf '%s\\0' '%1'; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; "
                           "echo; } >> '%2'\n"
                           "exit %3\n")
                .arg(name, log, QString::number(exitCode));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(script.toUtf8()) < 0)
            qFatal("cannot write a stub helper");
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    QList<Received> parseLog() const
    {
        QFile file(m_folder.filePath(QStringLiteral("calls.log")));
        QList<Received> calls;
        if (!file.open(QIODevice::ReadOnly))
            return calls;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray& line : lines) {
            QList<QByteArray> words = line.split('\0');
            if (words.size() < 2)
                continue;
            words.removeLast(); // after the last NUL
            const QString program = QString::fromUtf8(words.first());
            const QString last = QString::fromUtf8(words.last());
            if (program == QLatin1String("gdbus")) {
                // The items argument: ['file:///...'] followed by the empty startup id ''.
                const QString items = QString::fromUtf8(words.at(words.size() - 2));
                const QString url = items.mid(2, items.size() - 4);
                calls.append({FakeLauncher::Kind::REVEAL, QUrl(url).toLocalFile(), program});
            } else {
                calls.append({FakeLauncher::Kind::OPEN, QUrl(last).toLocalFile(), program});
            }
        }
        return calls;
    }

    QTemporaryDir m_folder;
    std::unique_ptr<Launcher> m_launcher;
    FakeLauncher* m_fake = nullptr;
};

} // namespace

class TestLauncher : public QObject
{
    Q_OBJECT

private slots:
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
        const QString path = subject->folder() + QStringLiteral("/a $b/") + name;

        QCOMPARE(subject->launcher().open(path), 0);
        QCOMPARE(subject->launcher().reveal(path + QStringLiteral("/Alternatives/")), 0);

        const QList<Received> calls = subject->received();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.at(0).kind, FakeLauncher::Kind::OPEN);
        QCOMPARE(calls.at(0).path, path);
        QCOMPARE(calls.at(1).kind, FakeLauncher::Kind::REVEAL);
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

    void refusalReportsTheExitCodeTimes256()
    {
        QFETCH(QString, implementation);
        QFETCH(int, exitCode);
        auto subject = Subject::make(implementation, exitCode);
        const QString path = subject->folder() + QStringLiteral("/Song.logicx");
        QCOMPARE(subject->launcher().open(path), exitCode * 256);
        QCOMPARE(subject->launcher().reveal(path), exitCode * 256);
    }

    void openFallsToTheNextOpenerWhenTheFirstFails_data()
    {
        QTest::addColumn<QList<int>>("openerCodes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("programs");
        QTest::newRow("first takes it") << QList<int>{0, 0} << 0 << QStringList{"xdg-open"};
        QTest::newRow("first refuses, second takes it")
            << QList<int>{3, 0} << 0 << QStringList{"xdg-open", "gio"};
        QTest::newRow("both refuse: first status")
            << QList<int>{3, 1} << 3 * 256 << QStringList{"xdg-open", "gio"};
    }

    void openFallsToTheNextOpenerWhenTheFirstFails()
    {
        QFETCH(QList<int>, openerCodes);
        QFETCH(int, status);
        QFETCH(QStringList, programs);
        auto subject = Subject::linux(openerCodes, 0);
        const QString path = subject->folder() + QStringLiteral("/Song.logicx");
        QCOMPARE(subject->launcher().open(path), status);
        QStringList seen;
        for (const Received& call : subject->received()) {
            seen << call.program;
            QCOMPARE(call.path, path);
        }
        QCOMPARE(seen, programs);
    }

    void noStartableHelperGivesMinusOne()
    {
        LinuxLauncher::Programs programs;
        programs.openers = {{QStringLiteral("/nonexistent/xdg-open")},
                            {QStringLiteral("/nonexistent/gio"), "open"}};
        programs.dbusCall = QStringLiteral("/nonexistent/gdbus");
        LinuxLauncher launcher(programs);
        QCOMPARE(launcher.open(QStringLiteral("/tmp/Song.logicx")), -1);
        QCOMPARE(launcher.reveal(QStringLiteral("/tmp/Song.logicx")), -1);
    }

    void revealWithoutFileManagerOpensTheParentFolder()
    {
        auto subject = Subject::linux({0}, 1);
        const QString folder = subject->folder() + QStringLiteral("/It's \"here\"");
        QCOMPARE(subject->launcher().reveal(folder + QStringLiteral("/Song.logicx")), 0);
        QCOMPARE(subject->launcher().reveal(folder + QStringLiteral("/Song.logicx/Alternatives/")), 0);

        const QList<Received> calls = subject->received();
        QCOMPARE(calls.size(), 4);
        QCOMPARE(calls.at(0).program, QStringLiteral("gdbus"));
        QCOMPARE(calls.at(1).program, QStringLiteral("xdg-open"));
        QCOMPARE(calls.at(1).path, folder);
        QCOMPARE(calls.at(3).path, folder + QStringLiteral("/Song.logicx"));
    }

    void fileUrlHoldsNothingThatNeedsQuoting()
    {
        const QString url = LinuxLauncher::fileUrl(QStringLiteral("/a b/'\"$`\\,;[]{}%/ü.logicx"));
        QVERIFY(url.startsWith(QStringLiteral("file:///")));
        for (const QChar c : url.mid(7))
            QVERIFY2(c.isLetterOrNumber() || QStringLiteral("-._~/%").contains(c), qPrintable(url));
    }
};

ORVELLE_TEST_MAIN(TestLauncher)
#include "tst_launcher.moc"
