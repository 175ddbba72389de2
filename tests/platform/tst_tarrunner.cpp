/*
 * Runs one set of Qt data-driven tests against two TarRunner implementations, GnuTarRunner and
 * FakeTarRunner, so both must behave the same way. Each test builds its files in temporary
 * folders, then calls create, list and extract and checks the TarOutcome or TarListing that comes
 * back. Most tests get their runner from a shared data column filled by addRunners. The last two
 * tests call GnuTarRunner directly: one checks its time bound and one checks its static pairing of
 * name listings with verbose listings.
 */
#include <algorithm>
#include <functional>
#include <memory>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "support/faketarrunner.h"
#include "platform/gnutarrunner.h"
#include "support/testenvironment.h"

using Vorn::FakeTarRunner;
using Vorn::GnuTarRunner;
using Vorn::TarMember;
using Vorn::TarRunner;

// QTest data columns can only hold registered metatypes, so this lets each row carry a runner
// pointer.
Q_DECLARE_METATYPE(std::shared_ptr<TarRunner>)

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // QFile::write returns the number of bytes written, so a short write counts as a failure just
    // like a failed open.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a later QCOMPARE fails cleanly instead of
    // the test aborting.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<TarMember> sorted(QList<TarMember> members)
{
    // Puts members in name order so tests can compare against a fixed list. For example, "./"
    // sorts before "./main.db" because it is a prefix of it.
    std::sort(members.begin(), members.end(),
              [](const TarMember& a, const TarMember& b) { return a.name < b.name; });
    return members;
}

// Bytes that text handling would mangle: NULs, line ends, invalid UTF-8.
QByteArray binaryContent()
{
    QByteArray bytes;
    // Because 7 and 256 share no factor, every byte value appears in each run of 256. For example,
    // i=37 gives 259 % 256 = 3.
    for (int i = 0; i < 5000; ++i)
        bytes.append(static_cast<char>(i * 7 % 256));
    return bytes;
}

} // namespace

// One contract for every archiver the backups can run on.
class TestTarRunner : public QObject
{
    Q_OBJECT

private:
    void addRunners()
    {
        QTest::addColumn<std::shared_ptr<TarRunner>>("runner");
        // The make_shared result is converted to shared_ptr<TarRunner> because QFETCH needs the
        // exact type declared for the column.
        QTest::newRow("gnu tar") << std::shared_ptr<TarRunner>(std::make_shared<GnuTarRunner>());
        QTest::newRow("fake") << std::shared_ptr<TarRunner>(std::make_shared<FakeTarRunner>());
    }

private slots:
    void roundTripKeepsBytesUnderDotSlashNames_data() { addRunners(); }
    void roundTripKeepsBytesUnderDotSlashNames()
    {
        QFETCH(std::shared_ptr<TarRunner>, runner);
        QTemporaryDir source, target, archives;
        QVERIFY(writeFile(source.filePath("main.db"), binaryContent()));
        QVERIFY(writeFile(source.filePath("settings.conf"), "[General]\nkey=value\n"));
        const QString archive = archives.filePath("backup.ovbk");

        const Vorn::TarOutcome created = runner->create(archive, source.path());
        QVERIFY2(created.ok, qPrintable(created.errorText));
        QCOMPARE(created.exitCode, 0);

        const Vorn::TarListing listing = runner->list(archive);
        QVERIFY2(listing.outcome.ok, qPrintable(listing.outcome.errorText));
        const QList<TarMember> expected = {{"./", TarMember::Type::DIRECTORY},
                                           {"./main.db", TarMember::Type::REGULAR},
                                           {"./settings.conf", TarMember::Type::REGULAR}};
        // Every member name starts with "./" because create archives the source folder's contents
        // relative to the folder itself.
        QCOMPARE(sorted(listing.members), expected);
        // The sizes an import checks before it unpacks anything.
        QCOMPARE(sorted(listing.members).at(1).size, qint64(binaryContent().size()));
        // "[General]\nkey=value\n" is 9+1+9+1 = 20 bytes. Index 2 is settings.conf in the sorted
        // order.
        QCOMPARE(sorted(listing.members).at(2).size, qint64(20));

        const Vorn::TarOutcome extracted =
            runner->extract(archive, target.path(), {"./main.db", "./settings.conf"});
        QVERIFY2(extracted.ok, qPrintable(extracted.errorText));
        QCOMPARE(readFile(target.filePath("main.db")), binaryContent());
        QCOMPARE(readFile(target.filePath("settings.conf")), QByteArray("[General]\nkey=value\n"));
    }

    void extractWritesOnlyTheNamedMembers_data() { addRunners(); }
    void extractWritesOnlyTheNamedMembers()
    {
        QFETCH(std::shared_ptr<TarRunner>, runner);
        QTemporaryDir source, target, archives;
        QVERIFY(writeFile(source.filePath("wanted"), "1"));
        QVERIFY(writeFile(source.filePath("unwanted"), "2"));
        const QString archive = archives.filePath("a.ovbk");
        QVERIFY(runner->create(archive, source.path()).ok);
        QVERIFY(runner->extract(archive, target.path(), {"./wanted"}).ok);
        // Hidden and NoDotAndDotDot make sure that any stray entry, dotfiles included, would show
        // up next to "wanted".
        QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"wanted"}));
    }

    void listingTellsLinksAndSpecialsApart_data() { addRunners(); }
    void listingTellsLinksAndSpecialsApart()
    {
        QFETCH(std::shared_ptr<TarRunner>, runner);
        QTemporaryDir source, archives;
        // The link points outside the source folder, so the test checks that the link itself is
        // archived as SYMLINK and not the file it points to.
        QVERIFY(QFile::link("/etc/passwd", source.filePath("link.db")));
        // mkfifo returns 0 on success. The pipe must be listed as SPECIAL, not as a regular file.
        QCOMPARE(::mkfifo(QFile::encodeName(source.filePath("pipe.db")).constData(), 0600), 0);
        const QString archive = archives.filePath("a.ovbk");
        QVERIFY(runner->create(archive, source.path()).ok);
        const Vorn::TarListing listing = runner->list(archive);
        QVERIFY2(listing.outcome.ok, qPrintable(listing.outcome.errorText));
        const QList<TarMember> expected = {{"./", TarMember::Type::DIRECTORY},
                                           {"./link.db", TarMember::Type::SYMLINK},
                                           {"./pipe.db", TarMember::Type::SPECIAL}};
        QCOMPARE(sorted(listing.members), expected);
    }

    void unreadableArchiveFailsWithExitCode_data()
    {
        QTest::addColumn<std::shared_ptr<TarRunner>>("runner");
        QTest::addColumn<QString>("damage");
        // Each kind of damage gets one row per runner, which makes six rows in all.
        for (const char* damage : {"missing", "garbage", "truncated"}) {
            QTest::addRow("gnu tar, %s", damage)
                << std::shared_ptr<TarRunner>(std::make_shared<GnuTarRunner>()) << damage;
            QTest::addRow("fake, %s", damage)
                << std::shared_ptr<TarRunner>(std::make_shared<FakeTarRunner>()) << damage;
        }
    }
    void unreadableArchiveFailsWithExitCode()
    {
        QFETCH(std::shared_ptr<TarRunner>, runner);
        QFETCH(QString, damage);
        QTemporaryDir source, target, archives;
        QVERIFY(writeFile(source.filePath("main.db"), binaryContent()));
        const QString archive = archives.filePath("a.ovbk");
        // In the "missing" case nothing is written, so the archive path does not exist.
        if (damage == "garbage") {
            QVERIFY(writeFile(archive, QByteArray(4096, 'x')));
        } else if (damage == "truncated") {
            QVERIFY(runner->create(archive, source.path()).ok);
            QFile file(archive);
            // Halving the file's size cuts the archive off partway through its member data.
            QVERIFY(file.resize(file.size() / 2));
        }
        const Vorn::TarListing listing = runner->list(archive);
        QVERIFY(!listing.outcome.ok);
        QVERIFY(listing.outcome.exitCode != 0);
        QVERIFY(!listing.outcome.errorText.isEmpty());
        // Each kind of damage must make extraction fail as well as listing.
        QVERIFY(!runner->extract(archive, target.path(), {"./main.db"}).ok);
    }

    void createIntoMissingFolderFails_data() { addRunners(); }
    void createIntoMissingFolderFails()
    {
        QFETCH(std::shared_ptr<TarRunner>, runner);
        QTemporaryDir source;
        QVERIFY(writeFile(source.filePath("main.db"), "x"));
        const Vorn::TarOutcome outcome =
            runner->create(source.filePath("no/such/folder/a.ovbk"), source.path());
        QVERIFY(!outcome.ok);
        QVERIFY(outcome.exitCode != 0);
    }

    // A name ending like an expected member must not pass for it when the lines are paired.
    // tar waiting on an archive that never delivers (a pipe nobody writes) used to hold the
    // backup forever.
    void hungTarIsStoppedAtItsTimeBound()
    {
        QTemporaryDir folder;
        const QString archive = folder.filePath("waiting.ovbk");
        // The archive is a pipe that nobody writes to, so a read of it never gets data or an end
        // of file.
        QCOMPARE(::mkfifo(QFile::encodeName(archive).constData(), 0600), 0);
        // The runner is built with an explicit argument, 300, and the list call must return a
        // failure instead of blocking.
        const Vorn::TarListing listing = GnuTarRunner(300).list(archive);
        QVERIFY(!listing.outcome.ok);
        // The error text must say "did not finish", which tells a hung run apart from other
        // failures.
        QVERIFY2(listing.outcome.errorText.contains("did not finish"), qPrintable(listing.outcome.errorText));
    }

    void pairingRefusesListingsThatDisagree_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("verbose");
        QTest::addColumn<bool>("paired");
        // Each verbose line holds permissions, owner/group, size, date, time and then the name.
        // Pairing needs the name to be the end of its matching line.
        QTest::newRow("matching") << QStringList({"./", "./a.db"})
                                  << QStringList({"drwx------ u/g 0 2024-01-01 12:00 ./",
                                                  "-rw-r--r-- u/g 5 2024-01-01 12:00 ./a.db"})
                                  << true;
        QTest::newRow("line counts differ") << QStringList({"./a.db"}) << QStringList() << false;
        QTest::newRow("name is not the line's end")
            << QStringList({"./a.db"}) << QStringList({"-rw-r--r-- u/g 5 2024-01-01 12:00 ./b.db"}) << false;
    }
    void pairingRefusesListingsThatDisagree()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, verbose);
        QFETCH(bool, paired);
        QList<TarMember> members;
        // pairListings is static and fills members through its out-parameter. Its return value
        // says whether the two listings agree.
        QCOMPARE(GnuTarRunner::pairListings(names, verbose, members), paired);
        // A refused pairing must leave members empty. A successful one gives one member per name.
        QCOMPARE(members.size(), paired ? names.size() : 0);
    }
};

ORVELLE_TEST_MAIN(TestTarRunner)
#include "tst_tarrunner.moc"
