// A start "since" an event of an earlier run is answered from the record of the packages that run
// saw: every change made while no service ran is reported, and nothing else.

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include <sys/stat.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "platform/fileeventflags.h"
#include "platform/filereplace.h"
#include "platform/folderlisting.h"
#include "platform/inotifyeventservice.h"
#include "platform/seenrecord.h"
#include "support/alertsink.h"
#include "support/eventrecorder.h"
#include "support/inotifyeventservicetestaccess.h"
#include "support/packagefactory.h"
#include "support/testenvironment.h"
#include "support/watchbudget.h"

using namespace Vorn;
using OrvelleTest::EventRecorder;
using OrvelleTest::PackageFactory;

Q_DECLARE_METATYPE(Vorn::FileReplace::Step)

namespace {

constexpr int WAIT_MS = 30000;
const QString MARKER = QStringLiteral("Orvelle.plist");
const QStringList READ_FILES = {QStringLiteral("Resources/ProjectInformation.plist"),
                                QStringLiteral("Resources/Orvelle.plist"),
                                QStringLiteral("Alternatives/*/MetaData.plist")};

bool move(const QString& from, const QString& to)
{
    return QDir().rename(from, to);
}

// As the client writes its marker: a staged copy renamed into place.
bool writeMarker(const QString& package, const QByteArray& content)
{
    const QString marker = package + "/Resources/" + MARKER;
    return PackageFactory::writeFile(marker + ".staged", content) && move(marker + ".staged", marker);
}

} // namespace

class TestSeenRecord : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void changeMadeWhileStoppedIsReportedExactly_data();
    void changeMadeWhileStoppedIsReportedExactly();
    void unusableRecordFallsBackToTheWholeRead_data();
    void unusableRecordFallsBackToTheWholeRead();
    void changeShortlyBeforeExitIsReportedAgainAtTheNextStart();
    void historyFromTheRecordIsReplayedToAStreamMadeAgain();
    void runEndedBeforeItsFirstLookKeepsTheRecord_data();
    void runEndedBeforeItsFirstLookKeepsTheRecord();
    void recordIsWrittenOnlyOverWhatTheClientApplied();
    void recordFileIsLeftAloneUnlessWhatWasSeenChanged_data();
    void recordFileIsLeftAloneUnlessWhatWasSeenChanged();
    void recordWriteThatFailsLeavesThePreviousRecord_data();
    void recordWriteThatFailsLeavesThePreviousRecord();
    void hiddenEntriesAreNoPartOfTheLibraryForAnyLook_data();
    void hiddenEntriesAreNoPartOfTheLibraryForAnyLook();
    void fileSystemsAreAskedAgainAfterAnUnmount_data();
    void fileSystemsAreAskedAgainAfterAnUnmount();
    void startAnsweredFromTheRecordListsNoFolderTwice_data();
    void startAnsweredFromTheRecordListsNoFolderTwice();
    void unwatchedLooksListOnlyFoldersThatChanged_data();
    void unwatchedLooksListOnlyFoldersThatChanged();
    void startListsOnlyFoldersChangedSinceTheRecord_data();
    void startListsOnlyFoldersChangedSinceTheRecord();
    void changeWhileTheRestIsSetUpPastTheWatchLimitIsReported();

private:
    struct Run
    {
        std::shared_ptr<InotifyEventService> service;
        std::shared_ptr<FileEventStream> stream;
        EventRecorder recorder;
    };
    // The identity of each folder the service lists from now on, until the guard goes.
    struct ListedFolders
    {
        std::mutex mutex;
        std::vector<std::pair<quint64, quint64>> identities;
    };
    static std::pair<quint64, quint64> identityOf(const QString& path);
    // A run of the service over the library, its stream started `since`.
    // `reportsApplied`: the client tells what it has acted on, from before its stream on.
    void startRun(Run& run, quint64 since, QStringList readFiles = READ_FILES, int quietMs = 0,
                  bool coarseTimes = false, bool reportsApplied = false);
    // Ends the run as the program's exit does; returns the last id it handed out.
    quint64 endRun(Run& run);
    QString package(const QString& name) const { return m_library + "/Artist/" + name + ".logicx"; }
    // Whether the last change of each folder whose listing the record keeps (the library's folders
    // and each package's Alternatives) is older than a tick of the file system's clock: a run then
    // keeps every listing it takes. Before that, a later run keeps what an earlier one could not
    // and writes its record for it.
    bool librarySettled() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_library;
    // The runs' own watch limit (0: the system's), and how often they search what it leaves
    // unwatched.
    int m_watchLimit = 0;
    int m_unwatchedSearchMs = 60000;
};

void TestSeenRecord::init()
{
    ORVELLE_SKIP_WITHOUT_WATCHES(64);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_library = m_dir->filePath("library");
    for (const QString name : {"Song A", "Song B", "Song C"})
        QVERIFY(!PackageFactory(m_library + "/Artist", name).build().isEmpty());
}

void TestSeenRecord::cleanup()
{
    m_watchLimit = 0;
    m_unwatchedSearchMs = 60000;
    FileReplace::failStepForTesting(std::nullopt);
    m_dir.reset();
}

std::pair<quint64, quint64> TestSeenRecord::identityOf(const QString& path)
{
    struct stat status = {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return {quint64(status.st_dev), quint64(status.st_ino)};
}

bool TestSeenRecord::librarySettled() const
{
    QStringList folders = {m_library, m_library + "/Artist"};
    const QDir artist(m_library + "/Artist");
    for (const QString& name : artist.entryList({"*.logicx"}, QDir::Dirs))
        folders.append(artist.filePath(name) + "/Alternatives");
    for (const QString& folder : std::as_const(folders)) {
        struct stat status = {};
        if (::stat(QFile::encodeName(folder).constData(), &status) != 0 ||
            status.st_ctim.tv_sec + 3 > QDateTime::currentSecsSinceEpoch())
            return false;
    }
    return true;
}

void TestSeenRecord::startRun(Run& run, quint64 since, QStringList readFiles, int quietMs, bool coarseTimes,
                              bool reportsApplied)
{
    InotifyEventService::Settings settings;
    settings.idFilePath = m_dir->filePath("event-ids");
    settings.seenRecordQuietMs = quietMs;
    settings.seenRecordDelayMs = 0;
    settings.coarseTimesForTesting = coarseTimes;
    settings.unwatchedSearchMs = m_unwatchedSearchMs;
    run.service = InotifyEventService::create(settings);
    QVERIFY(run.service->isValid());
    InotifyEventServiceTestAccess(*run.service).setWatchLimit(m_watchLimit);
    run.service->ignoreFilesNamed(MARKER);
    run.service->setPackageLayout({".logicx", {"Resources"}, {"Alternatives"}, readFiles});
    if (reportsApplied)
        run.service->noteApplied(0);
    run.stream = run.service->createStream({}, run.recorder.callback(), {m_library}, since, 0.0,
                                           StreamOption::NO_DEFER);
    QVERIFY(run.stream);
    QVERIFY(InotifyEventServiceTestAccess(*run.service).waitUntilSettled(WAIT_MS));
    run.stream->start();
}

quint64 TestSeenRecord::endRun(Run& run)
{
    if (run.stream) {
        run.stream->stop();
        run.stream->release();
        run.stream.reset(); // it holds the service
    }
    const quint64 last = run.service ? run.service->currentEventId() : 0;
    if (run.service)
        run.service->waitForAllReleased(WAIT_MS);
    run.service.reset();
    return last;
}

void TestSeenRecord::changeMadeWhileStoppedIsReportedExactly_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("coarseTimes");
    QTest::addColumn<QStringList>("reported");
    QTest::addColumn<int>("watchLimit");
    const QString a = "Artist/Song A.logicx";
    QTest::newRow("nothing") << "nothing" << false << QStringList() << 0;
    QTest::newRow("renamed") << "renamed" << false
                             << QStringList{"renamed " + a, "renamed Artist/Song Z.logicx"} << 0;
    QTest::newRow("moved to another folder")
        << "moved" << false << QStringList{"renamed " + a, "renamed Other/Song A.logicx"} << 0;
    QTest::newRow("copied") << "copied" << false << QStringList{"created Artist/Song A copy.logicx"} << 0;
    QTest::newRow("saved through a temporary file")
        << "saved through a temporary file" << false << QStringList{"modified " + a} << 0;
    QTest::newRow("saved in place") << "saved in place" << false << QStringList{"modified " + a} << 0;
    QTest::newRow("marker removed") << "marker removed" << false << QStringList{"modified " + a} << 0;
    QTest::newRow("alternative added") << "alternative added" << false << QStringList{"modified " + a} << 0;
    QTest::newRow("deleted") << "deleted" << false << QStringList{"removed " + a} << 0;
    QTest::newRow("folder replaced")
        << "folder replaced" << false
        << QStringList{"removed " + a, "removed Artist/Song B.logicx", "removed Artist/Song C.logicx",
                       "created " + a, "created Artist/Song B.logicx", "created Artist/Song C.logicx"}
        << 0;
    // Times coarser than a second cannot tell a save from none: every package is read.
    QTest::newRow("nothing, on a file system of coarse times")
        << "nothing" << true
        << QStringList{"modified " + a, "modified Artist/Song B.logicx", "modified Artist/Song C.logicx"}
        << 0;
    // The watch limit leaves every package unwatched (the library's folder and Artist take the two
    // watches): their looks stand in for the watches, and the record keeps them as any other.
    QTest::newRow("nothing, past the watch limit") << "nothing" << false << QStringList() << 2;
    QTest::newRow("saved in place, past the watch limit")
        << "saved in place" << false << QStringList{"modified " + a} << 2;
    QTest::newRow("copied, past the watch limit")
        << "copied" << false << QStringList{"created Artist/Song A copy.logicx"} << 2;
    QTest::newRow("deleted, past the watch limit") << "deleted" << false << QStringList{"removed " + a} << 2;
}

void TestSeenRecord::changeMadeWhileStoppedIsReportedExactly()
{
    QFETCH(QString, change);
    QFETCH(bool, coarseTimes);
    QFETCH(QStringList, reported);
    QFETCH(int, watchLimit);
    m_watchLimit = watchLimit;
    m_unwatchedSearchMs = 100;
    const auto alerts = OrvelleTest::AlertSink::install();
    if (watchLimit > 0)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("watch limit is reached"));
    Run first;
    startRun(first, EVENT_ID_SINCE_NOW, READ_FILES, 0, coarseTimes);
    // The client's own writes after the packages were first looked at must not make them look
    // changed at the next start.
    for (const QString name : {"Song A", "Song B", "Song C"})
        QVERIFY(writeMarker(package(name), "marker of " + name.toUtf8()));
    // Past the watch limit the writes are found by the next search of the unwatched folders; the
    // record holds only what a search reported.
    if (watchLimit > 0) {
        QTRY_VERIFY_WITH_TIMEOUT(first.recorder.has(package("Song A"), EventFlag::ITEM_MODIFIED) &&
                                     first.recorder.has(package("Song B"), EventFlag::ITEM_MODIFIED) &&
                                     first.recorder.has(package("Song C"), EventFlag::ITEM_MODIFIED),
                                 WAIT_MS);
    }
    const quint64 last = endRun(first);
    QVERIFY(QFile::exists(m_dir->filePath("file-event-packages")));

    const QString songA = package("Song A");
    if (change == "renamed") {
        QVERIFY(move(songA, package("Song Z")));
    } else if (change == "moved") {
        QVERIFY(QDir().mkpath(m_library + "/Other"));
        QVERIFY(move(songA, m_library + "/Other/Song A.logicx"));
    } else if (change == "copied") {
        QVERIFY(PackageFactory::copyTree(songA, package("Song A copy")));
    } else if (change == "saved through a temporary file") {
        QVERIFY(PackageFactory(m_library + "/Artist", "Song A").tempo(99).saveThroughTemporaryFile());
    } else if (change == "saved in place") {
        QFile information(songA + "/Resources/ProjectInformation.plist");
        QVERIFY(information.open(QIODevice::ReadWrite));
        const QByteArray content = information.readAll();
        QVERIFY(information.seek(0));
        QCOMPARE(information.write(content), content.size());
    } else if (change == "marker removed") {
        QVERIFY(QFile::remove(songA + "/Resources/" + MARKER));
    } else if (change == "alternative added") {
        QVERIFY(PackageFactory::copyTree(songA + "/Alternatives/000", songA + "/Alternatives/001"));
    } else if (change == "deleted") {
        QVERIFY(QDir(songA).removeRecursively());
    } else if (change == "folder replaced") {
        QVERIFY(PackageFactory::copyTree(m_library + "/Artist", m_library + "/Artist.new"));
        QVERIFY(move(m_library + "/Artist", m_dir->filePath("Artist.old")));
        QVERIFY(move(m_library + "/Artist.new", m_library + "/Artist"));
    }

    Run second;
    if (watchLimit > 0)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("watch limit is reached"));
    startRun(second, last, READ_FILES, 0, coarseTimes);
    QTRY_COMPARE_WITH_TIMEOUT(second.recorder.countWith(EventFlag::HISTORY_DONE), 2, WAIT_MS);
    QCOMPARE(second.recorder.described(m_library), reported);
    // A package moved or renamed is reported with its identity at both places.
    FileEventBatch renames;
    for (const FileEvent& event : second.recorder.events()) {
        if (event.flags & EventFlag::ITEM_RENAMED)
            renames.append(event);
    }
    if (!renames.isEmpty()) {
        QCOMPARE(renames.size(), 2);
        QCOMPARE(renames[0].fileId.value_or(0), EventRecorder::inodeOf(renames[1].path));
        QCOMPARE(renames[1].fileId, renames[0].fileId);
    }
    endRun(second);

    // What the second run saw is what the third compares with: the change is not reported again.
    Run third;
    if (watchLimit > 0)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("watch limit is reached"));
    startRun(third, second.recorder.events().constLast().id, READ_FILES, 0, coarseTimes);
    QTRY_COMPARE_WITH_TIMEOUT(third.recorder.countWith(EventFlag::HISTORY_DONE), 2, WAIT_MS);
    QCOMPARE(third.recorder.described(m_library), coarseTimes ? reported : QStringList());
    endRun(third);
}

void TestSeenRecord::unusableRecordFallsBackToTheWholeRead_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("missing") << "missing";
    QTest::newRow("a byte changed") << "a byte changed";
    QTest::newRow("cut short") << "cut short";
    QTest::newRow("another version") << "another version";
    QTest::newRow("other files read") << "other files read";
    QTest::newRow("asked from before the record") << "asked from before the record";
    QTest::newRow("events the last run's stream never delivered") << "never delivered";
}

void TestSeenRecord::unusableRecordFallsBackToTheWholeRead()
{
    QFETCH(QString, damage);
    Run first;
    startRun(first, EVENT_ID_SINCE_NOW);
    const quint64 beforeRecord = first.service->currentEventId();
    QVERIFY(PackageFactory::writeFile(m_library + "/Artist/notes.txt", "la"));
    QTRY_VERIFY_WITH_TIMEOUT(first.recorder.described(m_library).contains("created Artist/notes.txt"),
                             WAIT_MS);
    // A package changed after that event: the record that holds it is true from a later id on.
    QVERIFY(writeMarker(package("Song B"), "marker"));
    QVERIFY(InotifyEventServiceTestAccess(*first.service).waitUntilRecordWritten(WAIT_MS));
    quint64 last = endRun(first);
    const QString recordPath = m_dir->filePath("file-event-packages");
    QByteArray content = PackageFactory::readFile(recordPath);
    QVERIFY(content.size() > 100);

    QStringList readFiles = READ_FILES;
    if (damage == "missing") {
        QVERIFY(QFile::remove(recordPath));
    } else if (damage == "a byte changed") {
        content[content.size() / 2] = char(content.at(content.size() / 2) ^ 0x10);
        QVERIFY(PackageFactory::writeFile(recordPath, content));
    } else if (damage == "cut short") {
        QVERIFY(PackageFactory::writeFile(recordPath, content.left(content.size() / 2)));
    } else if (damage == "another version") {
        // The version follows the 8 bytes of the file's mark; the checksum is made good again.
        QByteArray body = content.left(content.size() - SeenRecord::checksum({}).size());
        body[11] = char(SeenRecord::FORMAT_VERSION + 1);
        QVERIFY(PackageFactory::writeFile(recordPath, body + SeenRecord::checksum(body)));
    } else if (damage == "other files read") {
        readFiles.removeLast();
    } else if (damage == "asked from before the record") {
        last = beforeRecord;
    } else if (damage == "never delivered") {
        // The client held its stream stopped while a package changed; the run's record, written
        // at its end, already shows the change the client never had.
        Run held;
        startRun(held, last);
        QTRY_COMPARE_WITH_TIMEOUT(held.recorder.countWith(EventFlag::HISTORY_DONE), 2, WAIT_MS);
        const quint64 delivered = held.recorder.events().constLast().id;
        held.stream->stop();
        QVERIFY(
            PackageFactory::writeFile(package("Song C") + "/Resources/ProjectInformation.plist", "changed"));
        QTRY_VERIFY_WITH_TIMEOUT(held.service->currentEventId() > delivered, WAIT_MS);
        endRun(held);
        last = delivered;
    }

    Run second;
    startRun(second, last, readFiles);
    QTRY_COMPARE_WITH_TIMEOUT(second.recorder.countWith(EventFlag::MUST_SCAN_SUB_DIRS), 1, WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(second.recorder.countWith(EventFlag::HISTORY_DONE), 1, WAIT_MS);
    QCOMPARE(second.recorder.described(m_library), QStringList{"rescan"});
    endRun(second);
}

// The record is not rewritten until the client has had a quiet while to act on what it was told:
// a package changed shortly before the end is reported again at the next start.
void TestSeenRecord::changeShortlyBeforeExitIsReportedAgainAtTheNextStart()
{
    Run first;
    startRun(first, EVENT_ID_SINCE_NOW);
    const quint64 firstLast = endRun(first);

    Run changing;
    startRun(changing, firstLast, READ_FILES, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(changing.recorder.countWith(EventFlag::HISTORY_DONE), 2, WAIT_MS);
    QVERIFY(PackageFactory(m_library + "/Artist", "Song B").tempo(77).saveThroughTemporaryFile());
    QTRY_VERIFY_WITH_TIMEOUT(changing.recorder.countWith(EventFlag::ITEM_RENAMED) > 0, WAIT_MS);
    const quint64 last = changing.recorder.events().constLast().id;
    endRun(changing);

    Run next;
    startRun(next, last);
    QTRY_COMPARE_WITH_TIMEOUT(next.recorder.countWith(EventFlag::HISTORY_DONE), 2, WAIT_MS);
    QCOMPARE(next.recorder.described(m_library), QStringList{"modified Artist/Song B.logicx"});
    endRun(next);
}

// What the record reported is replayed as any event to a stream made again from an id after the
// start's history-done (the client restarted its stream).
void TestSeenRecord::historyFromTheRecordIsReplayedToAStreamMadeAgain()
{
    Run first;
    startRun(first, EVENT_ID_SINCE_NOW);
    const quint64 last = endRun(first);
    QVERIFY(QDir(package("Song A")).removeRecursively());

    Run second;
    startRun(second, last);
    QTRY_COMPARE_WITH_TIMEOUT(second.recorder.countWith(EventFlag::HISTORY_DONE), 2, WAIT_MS);
    const quint64 firstDone = second.recorder.events().constFirst().id;
    second.stream->stop();
    second.stream->release();
    second.stream.reset();

    EventRecorder restarted;
    auto stream = second.service->createStream({}, restarted.callback(), {m_library}, firstDone, 0.0,
                                               StreamOption::NO_DEFER);
    QVERIFY(stream);
    stream->start();
    QTRY_COMPARE_WITH_TIMEOUT(restarted.countWith(EventFlag::HISTORY_DONE), 1, WAIT_MS);
    QCOMPARE(restarted.described(m_library), QStringList{"removed Artist/Song A.logicx"});
    stream->stop();
    stream->release();
    endRun(second);
}

void TestSeenRecord::runEndedBeforeItsFirstLookKeepsTheRecord_data()
{
    QTest::addColumn<bool>("folderGiven");
    QTest::newRow("before any folder was given") << false;
    QTest::newRow("while its folders were being watched") << true;
}

// A run quit before it had looked at its folders (a user who opens the program and closes it at
// once) wrote a record of nothing over the last one: every later start read the library whole.
void TestSeenRecord::runEndedBeforeItsFirstLookKeepsTheRecord()
{
    QFETCH(bool, folderGiven);
    Run first;
    startRun(first, EVENT_ID_SINCE_NOW);
    const quint64 last = endRun(first);
    const QString recordPath = m_dir->filePath("file-event-packages");
    const QByteArray record = PackageFactory::readFile(recordPath);
    QVERIFY(SeenRecord::load(recordPath) && SeenRecord::load(recordPath)->packages.size() == 3);

    Run brief;
    InotifyEventService::Settings settings;
    settings.idFilePath = m_dir->filePath("event-ids");
    settings.seenRecordQuietMs = 0;
    settings.seenRecordDelayMs = 0;
    brief.service = InotifyEventService::create(settings);
    brief.service->setPackageLayout({".logicx", {"Resources"}, {"Alternatives"}, READ_FILES});
    if (folderGiven) {
        InotifyEventServiceTestAccess(*brief.service).allowScans(1);
        brief.stream = brief.service->createStream({}, brief.recorder.callback(), {m_library}, last, 0.0,
                                                   StreamOption::NO_DEFER);
        QVERIFY(brief.stream);
        brief.stream->start();
    }
    endRun(brief);
    QCOMPARE(PackageFactory::readFile(recordPath), record);

    // The start after it answers from the record: nothing changed, nothing searched.
    QVERIFY(PackageFactory(m_library + "/Artist", "Song C").tempo(93).saveThroughTemporaryFile());
    Run next;
    startRun(next, last);
    QTRY_COMPARE_WITH_TIMEOUT(next.recorder.countWith(EventFlag::HISTORY_DONE), 2, WAIT_MS);
    QCOMPARE(next.recorder.described(m_library), QStringList{"modified Artist/Song C.logicx"});
    endRun(next);
}

// A client that reports what it has acted on (the monitor, once its checks have committed) gets no
// record over a change it has not taken in, however long it stays quiet; once it reports it, the
// record follows.
void TestSeenRecord::recordIsWrittenOnlyOverWhatTheClientApplied()
{
    Run first;
    startRun(first, EVENT_ID_SINCE_NOW);
    const quint64 last = endRun(first);
    const QString recordPath = m_dir->filePath("file-event-packages");
    const QByteArray record = PackageFactory::readFile(recordPath);
    // Something for the second run's record to hold that the first one's does not.
    QVERIFY(PackageFactory(m_library + "/Artist", "Song C").tempo(91).saveThroughTemporaryFile());

    Run second;
    startRun(second, last, READ_FILES, 0, false, true);
    QTRY_COMPARE_WITH_TIMEOUT(second.recorder.countWith(EventFlag::HISTORY_DONE), 2, WAIT_MS);
    second.service->noteApplied(second.recorder.events().constLast().id);
    QVERIFY(InotifyEventServiceTestAccess(*second.service).waitUntilRecordWritten(WAIT_MS));
    const QByteArray applied = PackageFactory::readFile(recordPath);
    QVERIFY(applied != record);

    QVERIFY(PackageFactory(m_library + "/Artist", "Song B").tempo(77).saveThroughTemporaryFile());
    QTRY_VERIFY_WITH_TIMEOUT(second.recorder.countWith(EventFlag::ITEM_RENAMED) > 0, WAIT_MS);
    // Quiet at once, and written at the end if at all.
    const quint64 unapplied = endRun(second);
    QCOMPARE(PackageFactory::readFile(recordPath), applied);

    Run next;
    startRun(next, unapplied);
    QTRY_COMPARE_WITH_TIMEOUT(next.recorder.countWith(EventFlag::HISTORY_DONE), 2, WAIT_MS);
    QCOMPARE(next.recorder.described(m_library), QStringList{"modified Artist/Song B.logicx"});
    endRun(next);
}

void TestSeenRecord::recordFileIsLeftAloneUnlessWhatWasSeenChanged_data()
{
    QTest::addColumn<int>("watchLimit");
    QTest::addColumn<bool>("changed");
    QTest::newRow("nothing changed") << 0 << false;
    QTest::newRow("nothing changed, past the watch limit") << 2 << false;
    QTest::newRow("a package saved while stopped") << 0 << true;
    QTest::newRow("a package saved while stopped, past the watch limit") << 2 << true;
}

// A run that finds the library as the record has it leaves the record's file as it is, however
// often it looks at the packages past the watch limit; one that saw a change writes it, and either
// way the next start answers from the file with nothing to report.
void TestSeenRecord::recordFileIsLeftAloneUnlessWhatWasSeenChanged()
{
    QFETCH(int, watchLimit);
    QFETCH(bool, changed);
    m_watchLimit = watchLimit;
    m_unwatchedSearchMs = 100;
    const auto alerts = OrvelleTest::AlertSink::install();
    const auto expectLimitWarning = [watchLimit] {
        if (watchLimit > 0)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("watch limit is reached"));
    };
    const QString recordPath = m_dir->filePath("file-event-packages");
    const auto statusOfRecord = [&recordPath] {
        struct stat status = {};
        ::stat(QFile::encodeName(recordPath).constData(), &status);
        return status;
    };
    QTRY_VERIFY_WITH_TIMEOUT(librarySettled(), WAIT_MS);
    expectLimitWarning();
    Run first;
    startRun(first, EVENT_ID_SINCE_NOW);
    QVERIFY(InotifyEventServiceTestAccess(*first.service).waitUntilRecordWritten(WAIT_MS));
    const quint64 firstLast = endRun(first);
    const QByteArray record = PackageFactory::readFile(recordPath);
    const struct stat before = statusOfRecord();
    if (changed)
        QVERIFY(PackageFactory(m_library + "/Artist", "Song A").tempo(88).saveThroughTemporaryFile());

    expectLimitWarning();
    Run second;
    startRun(second, firstLast);
    QTRY_COMPARE_WITH_TIMEOUT(second.recorder.countWith(EventFlag::HISTORY_DONE), 2, WAIT_MS);
    InotifyEventServiceTestAccess access(*second.service);
    QVERIFY(access.waitUntilRecordWritten(WAIT_MS));
    if (watchLimit > 0) {
        const int searches = access.unwatchedSearchCount();
        QTRY_VERIFY_WITH_TIMEOUT(access.unwatchedSearchCount() >= searches + 3, WAIT_MS);
        QVERIFY(access.waitUntilRecordWritten(WAIT_MS));
    }
    const quint64 secondLast = endRun(second);
    const struct stat after = statusOfRecord();
    const bool untouched = after.st_ino == before.st_ino && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                           after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
    QCOMPARE(untouched, !changed);
    QCOMPARE(PackageFactory::readFile(recordPath) == record, !changed);

    expectLimitWarning();
    Run third;
    startRun(third, secondLast);
    QTRY_COMPARE_WITH_TIMEOUT(third.recorder.countWith(EventFlag::HISTORY_DONE), 2, WAIT_MS);
    QCOMPARE(third.recorder.described(m_library), QStringList());
    endRun(third);
}

void TestSeenRecord::recordWriteThatFailsLeavesThePreviousRecord_data()
{
    QTest::addColumn<FileReplace::Step>("step");
    QTest::newRow("create") << FileReplace::Step::CREATE;
    QTest::newRow("write") << FileReplace::Step::WRITE;
    QTest::newRow("sync") << FileReplace::Step::SYNC;
    QTest::newRow("close") << FileReplace::Step::CLOSE;
    QTest::newRow("rename") << FileReplace::Step::RENAME;
}

// A record cut short on a full disk was reported as written; the checksum then made the next start
// read everything. Now the previous record stays, says so in the log, and still answers.
void TestSeenRecord::recordWriteThatFailsLeavesThePreviousRecord()
{
    QFETCH(FileReplace::Step, step);
    Run first;
    startRun(first, EVENT_ID_SINCE_NOW);
    const quint64 firstLast = endRun(first);
    const QString recordPath = m_dir->filePath("file-event-packages");
    const QByteArray record = PackageFactory::readFile(recordPath);
    QVERIFY(PackageFactory(m_library + "/Artist", "Song A").tempo(88).saveThroughTemporaryFile());

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not write the record of the packages seen.*"
                                                          "the previous record is kept"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not write the event id file"));
    FileReplace::failStepForTesting(step);
    Run failing;
    startRun(failing, firstLast);
    QTRY_COMPARE_WITH_TIMEOUT(failing.recorder.countWith(EventFlag::HISTORY_DONE), 2, WAIT_MS);
    QCOMPARE(failing.recorder.described(m_library), QStringList{"modified Artist/Song A.logicx"});
    const quint64 last = endRun(failing);
    FileReplace::failStepForTesting(std::nullopt);
    QCOMPARE(PackageFactory::readFile(recordPath), record);

    Run next;
    startRun(next, last);
    QTRY_COMPARE_WITH_TIMEOUT(next.recorder.countWith(EventFlag::HISTORY_DONE), 2, WAIT_MS);
    QCOMPARE(next.recorder.described(m_library), QStringList{"modified Artist/Song A.logicx"});
    endRun(next);
}

void TestSeenRecord::hiddenEntriesAreNoPartOfTheLibraryForAnyLook_data()
{
    QTest::addColumn<QString>("look");
    QTest::newRow("watched") << "watched";
    QTest::newRow("past the watch limit") << "past the watch limit";
    QTest::newRow("answered from the record") << "answered from the record";
}

// A hidden folder and a hidden package beside the library's own: the search walk skips them, and so
// must the watches, the searches of what the watch limit leaves unwatched and the answer from the
// record, or a package the search never catalogues would be reported by some of them.
void TestSeenRecord::hiddenEntriesAreNoPartOfTheLibraryForAnyLook()
{
    QFETCH(QString, look);
    const QStringList hidden = {
        PackageFactory(m_library + "/.Trash", "Old").build(),
        PackageFactory(m_library + "/Artist", ".Hidden").build(),
    };
    for (const QString& package : hidden)
        QVERIFY(!package.isEmpty());
    const auto change = [this, &hidden] {
        for (const QString& changed : hidden + QStringList{package("Song A")}) {
            QFile information(changed + "/Resources/ProjectInformation.plist");
            if (!information.open(QIODevice::Append) || information.write("\n") != 1)
                return false;
        }
        return true;
    };
    const auto alerts = OrvelleTest::AlertSink::install();
    m_watchLimit = look == "past the watch limit" ? 2 : 0;
    m_unwatchedSearchMs = 100;
    if (m_watchLimit > 0)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("watch limit is reached"));
    Run first;
    startRun(first, EVENT_ID_SINCE_NOW);
    if (look != "answered from the record") {
        QVERIFY(change());
        QTRY_VERIFY_WITH_TIMEOUT(
            !first.recorder.at(package("Song A")).isEmpty() ||
                !first.recorder.at(package("Song A") + "/Resources/ProjectInformation.plist").isEmpty(),
            WAIT_MS);
        // Time for a hidden package to be reported too, were it looked at: the visible one changed
        // again and reported again.
        const qsizetype before = first.recorder.events().size();
        QVERIFY(
            PackageFactory::writeFile(package("Song A") + "/Resources/ProjectInformation.plist", "again"));
        QTRY_VERIFY_WITH_TIMEOUT(first.recorder.events().size() > before, WAIT_MS);
        for (const FileEvent& event : first.recorder.events())
            QVERIFY2(!event.path.contains("/."), qPrintable(event.path));
        endRun(first);
        return;
    }
    const quint64 last = endRun(first);
    QVERIFY(change());
    Run second;
    startRun(second, last);
    QTRY_COMPARE_WITH_TIMEOUT(second.recorder.countWith(EventFlag::HISTORY_DONE), 2, WAIT_MS);
    QCOMPARE(second.recorder.described(m_library), QStringList{"modified Artist/Song A.logicx"});
    endRun(second);
}

void TestSeenRecord::fileSystemsAreAskedAgainAfterAnUnmount_data()
{
    QTest::addColumn<bool>("unmounted");
    QTest::newRow("still mounted") << false;
    QTest::newRow("unmounted") << true;
}

// What the service knows of a file system goes with an unmount, as its device number may come back
// for another: a file system once taken to keep coarse times is asked again, and the looks at its
// packages vouch for them again.
void TestSeenRecord::fileSystemsAreAskedAgainAfterAnUnmount()
{
    QFETCH(bool, unmounted);
    Run first;
    startRun(first, EVENT_ID_SINCE_NOW);
    const quint64 last = endRun(first);

    InotifyEventService::Settings settings;
    settings.idFilePath = m_dir->filePath("event-ids");
    const std::shared_ptr<InotifyEventService> service = InotifyEventService::create(settings);
    service->ignoreFilesNamed(MARKER);
    service->setPackageLayout({".logicx", {"Resources"}, {"Alternatives"}, READ_FILES});
    InotifyEventServiceTestAccess access(*service);
    QVERIFY(service->watchAhead({m_library}, WAIT_MS));
    QVERIFY(access.pretendCoarseTimes(WAIT_MS));
    if (unmounted)
        QVERIFY(access.simulateUnmount(WAIT_MS));
    EventRecorder recorder;
    std::shared_ptr<FileEventStream> stream =
        service->createStream({}, recorder.callback(), {m_library}, last, 0.0, StreamOption::NO_DEFER);
    QVERIFY(stream);
    stream->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.countWith(EventFlag::HISTORY_DONE), 2, WAIT_MS);
    QStringList modified;
    for (const FileEvent& event : recorder.events()) {
        if (event.flags & EventFlag::ITEM_MODIFIED)
            modified.append(QDir(m_library).relativeFilePath(event.path));
    }
    const QStringList all = {"Artist/Song A.logicx", "Artist/Song B.logicx", "Artist/Song C.logicx"};
    modified.sort();
    QCOMPARE(modified, unmounted ? QStringList() : all);
    stream->stop();
    stream->release();
    stream.reset();
    QVERIFY(service->waitForAllReleased(WAIT_MS));
}

void TestSeenRecord::startAnsweredFromTheRecordListsNoFolderTwice_data()
{
    QTest::addColumn<int>("watchLimit");
    QTest::newRow("watched") << 0;
    // The library's folder and Artist take the two watches: every package is looked at instead.
    QTest::newRow("past the watch limit") << 2;
}

// A start answered from the record lays the watches and looks at every package: the look takes
// the Alternatives listing the watches were laid from, and a folder the watch limit leaves
// unwatched is listed by its look alone. Listing a folder twice (or the package folders and
// Resources, which the watches and looks name without listing) costs a large library a good part of
// its start.
void TestSeenRecord::startAnsweredFromTheRecordListsNoFolderTwice()
{
    QFETCH(int, watchLimit);
    QVERIFY(!PackageFactory(m_library + "/Artist", "Song D").alternative(1).alternative(2).build().isEmpty());
    const auto alerts = OrvelleTest::AlertSink::install();
    m_watchLimit = watchLimit;
    if (watchLimit > 0)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("watch limit is reached"));
    Run first;
    startRun(first, EVENT_ID_SINCE_NOW);
    const quint64 last = endRun(first);
    // An entry made and removed changes each folder's stamp: the last listing of it no longer
    // holds, and the start lists it.
    const QStringList folders = {m_library,
                                 m_library + "/Artist",
                                 package("Song A") + "/Alternatives",
                                 package("Song B") + "/Alternatives",
                                 package("Song C") + "/Alternatives",
                                 package("Song D") + "/Alternatives"};
    for (const QString& folder : folders) {
        const QString entry = folder + "/.entry";
        QVERIFY(QDir().mkdir(entry));
        QVERIFY(QDir().rmdir(entry));
    }

    std::mutex mutex;
    std::vector<std::pair<quint64, quint64>> listed;
    // On the service's thread: no test macros there.
    FolderListing::setOpenedForTesting([&](int descriptor) {
        struct stat status = {};
        ::fstat(descriptor, &status);
        std::scoped_lock lock(mutex);
        listed.emplace_back(quint64(status.st_dev), quint64(status.st_ino));
    });
    const auto identity = [](const QString& path) {
        struct stat status = {};
        ::stat(QFile::encodeName(path).constData(), &status);
        return std::pair(quint64(status.st_dev), quint64(status.st_ino));
    };
    std::vector<std::pair<quint64, quint64>> expected = {identity(m_library),
                                                         identity(m_library + "/Artist")};
    for (const QString name : {"Song A", "Song B", "Song C", "Song D"})
        expected.push_back(identity(package(name) + "/Alternatives"));

    Run second;
    if (watchLimit > 0)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("watch limit is reached"));
    startRun(second, last);
    QTRY_COMPARE_WITH_TIMEOUT(second.recorder.countWith(EventFlag::HISTORY_DONE), 2, WAIT_MS);
    QCOMPARE(second.recorder.described(m_library), QStringList());
    endRun(second);
    FolderListing::setOpenedForTesting({});
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(listed, expected);
}

void TestSeenRecord::unwatchedLooksListOnlyFoldersThatChanged_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("nothing changed") << "none";
    QTest::newRow("an alternative made") << "alternative";
    QTest::newRow("a list written in place") << "in place";
}

// Past the watch limit, the packages are looked at again on a timer. A folder whose entries have not
// changed (its stamp says so) is not listed again at every look; an alternative made in it, or a
// list written without touching the folder, is still reported.
void TestSeenRecord::unwatchedLooksListOnlyFoldersThatChanged()
{
    QFETCH(QString, change);
    const auto alerts = OrvelleTest::AlertSink::install();
    // The library's folder and Artist take the two watches: every package is looked at instead.
    m_watchLimit = 2;
    m_unwatchedSearchMs = 100;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("watch limit is reached"));
    std::mutex mutex;
    std::vector<quint64> listed;
    // On the service's thread: no test macros there.
    FolderListing::setOpenedForTesting([&](int descriptor) {
        struct stat status = {};
        ::fstat(descriptor, &status);
        std::scoped_lock lock(mutex);
        listed.push_back(quint64(status.st_ino));
    });
    const auto guard = qScopeGuard([] { FolderListing::setOpenedForTesting({}); });
    const QString alternatives = package("Song B") + "/Alternatives";
    const quint64 alternativesInode = EventRecorder::inodeOf(alternatives);
    Run run;
    startRun(run, EVENT_ID_SINCE_NOW);
    InotifyEventServiceTestAccess access(*run.service);
    // Whether the folder was listed by two looks from now on.
    const auto listedByTwoLooks = [&](quint64 inode) {
        {
            std::scoped_lock lock(mutex);
            listed.clear();
        }
        const int looks = access.unwatchedSearchCount();
        if (!QTest::qWaitFor([&] { return access.unwatchedSearchCount() >= looks + 2; }, WAIT_MS))
            return true;
        std::scoped_lock lock(mutex);
        return std::find(listed.begin(), listed.end(), inode) != listed.end();
    };
    // Once its last change is a little while ago, the folder is taken as its stamp says.
    QVERIFY(QTest::qWaitFor([&] { return !listedByTwoLooks(alternativesInode); }, WAIT_MS));

    QStringList expected;
    if (change == "alternative") {
        QVERIFY(QDir().mkpath(alternatives + "/001"));
        QVERIFY(QFile::copy(alternatives + "/000/MetaData.plist", alternatives + "/001/MetaData.plist"));
        expected << "modified Artist/Song B.logicx";
    } else if (change == "in place") {
        QByteArray list = PackageFactory::readFile(alternatives + "/000/MetaData.plist");
        QFile file(alternatives + "/000/MetaData.plist");
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.write(list.append(' ')) == list.size());
        file.close();
        expected << "modified Artist/Song B.logicx";
    }
    QCOMPARE(listedByTwoLooks(alternativesInode), change == "alternative");
    // A look may fall between making the folder and copying the list into it: the package is then
    // reported at each.
    const auto reported = [&run, this] {
        QStringList lines = run.recorder.described(m_library);
        lines.removeDuplicates();
        return lines;
    };
    QTRY_COMPARE_WITH_TIMEOUT(reported(), expected, WAIT_MS);
    endRun(run);
}

void TestSeenRecord::startListsOnlyFoldersChangedSinceTheRecord_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("reported");
    QTest::newRow("nothing changed") << "none" << QStringList();
    QTest::newRow("an alternative made") << "made" << QStringList{"modified Artist/Song A.logicx"};
    QTest::newRow("an alternative made anew in its place")
        << "made anew" << QStringList{"modified Artist/Song A.logicx"};
    QTest::newRow("a package made") << "package" << QStringList{"created Artist/Song D.logicx"};
}

// The record keeps how each folder of the library and each package's Alternatives were last listed.
// A start lays the watches of their subfolders by those names, without listing the folder, while
// the folder keeps the stamp it had then; a folder whose entries changed since is listed, and what
// changed is reported. Either way, every folder is watched.
void TestSeenRecord::startListsOnlyFoldersChangedSinceTheRecord()
{
    QFETCH(QString, change);
    QFETCH(QStringList, reported);
    const auto alerts = OrvelleTest::AlertSink::install();
    const QStringList names = {"Song A", "Song B", "Song C"};
    QTRY_VERIFY_WITH_TIMEOUT(librarySettled(), WAIT_MS);
    Run first;
    startRun(first, EVENT_ID_SINCE_NOW);
    const quint64 last = endRun(first);

    const QString alternatives = package("Song A") + "/Alternatives";
    if (change == "made") {
        QVERIFY(PackageFactory::copyTree(alternatives + "/000", alternatives + "/001"));
    } else if (change == "made anew") {
        QVERIFY(PackageFactory::copyTree(alternatives + "/000", m_dir->filePath("000")));
        QVERIFY(QDir(alternatives + "/000").removeRecursively());
        QVERIFY(PackageFactory::copyTree(m_dir->filePath("000"), alternatives + "/000"));
    } else if (change == "package") {
        QVERIFY(!PackageFactory(m_library + "/Artist", "Song D").build().isEmpty());
    }
    ListedFolders listed;
    // On the service's thread: no test macros there.
    FolderListing::setOpenedForTesting([&](int descriptor) {
        struct stat status = {};
        ::fstat(descriptor, &status);
        std::scoped_lock lock(listed.mutex);
        listed.identities.emplace_back(quint64(status.st_dev), quint64(status.st_ino));
    });
    const auto guard = qScopeGuard([] { FolderListing::setOpenedForTesting({}); });
    std::vector<std::pair<quint64, quint64>> expected;
    if (change == "package") {
        // The new package's Alternatives has no listing kept.
        expected.push_back(identityOf(m_library + "/Artist"));
        expected.push_back(identityOf(package("Song D") + "/Alternatives"));
    } else if (change != "none") {
        expected.push_back(identityOf(alternatives));
    }

    Run second;
    startRun(second, last);
    QTRY_COMPARE_WITH_TIMEOUT(second.recorder.countWith(EventFlag::HISTORY_DONE), 2, WAIT_MS);
    QCOMPARE(second.recorder.described(m_library), reported);
    {
        std::scoped_lock lock(listed.mutex);
        std::sort(listed.identities.begin(), listed.identities.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(listed.identities, expected);
    }
    for (const QString& name : names) {
        const QString list = package(name) + "/Alternatives/000/MetaData.plist";
        const QByteArray content = PackageFactory::readFile(list) + ' ';
        QFile file(list);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(content), content.size());
        file.close();
        QTRY_VERIFY_WITH_TIMEOUT(second.recorder.has(list, EventFlag::ITEM_MODIFIED), WAIT_MS);
    }
    const QString made = m_library + "/Artist/Made";
    QVERIFY(QDir().mkdir(made));
    QTRY_VERIFY_WITH_TIMEOUT(second.recorder.has(made, EventFlag::ITEM_CREATED), WAIT_MS);
    endRun(second);
}

// Past the watch limit a package whose own folder is watched but not its parts is looked at as it
// is set up, and again once every folder is set up, to be looked at on the timer from then on. A
// change made between the two looks was in neither the start's answer (from the first) nor any
// later search (measured from the second): the running program never took it in.
void TestSeenRecord::changeWhileTheRestIsSetUpPastTheWatchLimitIsReported()
{
    const auto alerts = OrvelleTest::AlertSink::install();
    // The library's folder, Artist and the three packages' own folders.
    m_watchLimit = 5;
    m_unwatchedSearchMs = 100;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("watch limit is reached"));
    Run first;
    startRun(first, EVENT_ID_SINCE_NOW);
    const quint64 last = endRun(first);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("watch limit is reached"));
    Run second;
    InotifyEventService::Settings settings;
    settings.idFilePath = m_dir->filePath("event-ids");
    settings.seenRecordQuietMs = 0;
    settings.seenRecordDelayMs = 0;
    settings.unwatchedSearchMs = m_unwatchedSearchMs;
    second.service = InotifyEventService::create(settings);
    InotifyEventServiceTestAccess access(*second.service);
    access.setWatchLimit(m_watchLimit);
    second.service->ignoreFilesNamed(MARKER);
    second.service->setPackageLayout({".logicx", {"Resources"}, {"Alternatives"}, READ_FILES});
    // The library's folder, Artist and two of the packages: the third waits.
    access.allowScans(4);
    second.stream = second.service->createStream({}, second.recorder.callback(), {m_library}, last, 0.0,
                                                 StreamOption::NO_DEFER);
    QVERIFY(second.stream);
    second.stream->start();
    QTRY_COMPARE_WITH_TIMEOUT(access.scansAllowed(), 0, WAIT_MS);
    for (const QString name : {"Song A", "Song B", "Song C"}) {
        QFile information(package(name) + "/Resources/ProjectInformation.plist");
        QVERIFY(information.open(QIODevice::Append));
        QCOMPARE(information.write("\n"), 1);
    }
    access.allowScans(-1);
    QTRY_COMPARE_WITH_TIMEOUT(second.recorder.countWith(EventFlag::HISTORY_DONE), 2, WAIT_MS);
    const QStringList all = {"modified Artist/Song A.logicx", "modified Artist/Song B.logicx",
                             "modified Artist/Song C.logicx"};
    const auto reported = [&second, this] {
        QStringList lines = second.recorder.described(m_library);
        lines.removeDuplicates();
        lines.sort();
        return lines;
    };
    QTRY_COMPARE_WITH_TIMEOUT(reported(), all, WAIT_MS);
    endRun(second);
}

ORVELLE_TEST_MAIN(TestSeenRecord)
#include "tst_seenrecord.moc"
