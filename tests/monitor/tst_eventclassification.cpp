/*
 * Table-driven test of `EventClassification::classify` against the roots "/Users/me/Projects/" and
 * "/Volumes/Music/". Each row gives a path, event flags and a file id, together with the kind and
 * package path expected. The rows cover root events, changes inside or to a .logicx package, the
 * marker file, names that only look like packages, and folders outside packages. As the slot names
 * say, each event falls under the first rule that applies, so a row shows which rule wins when
 * several could.
 */
#include <QTest>

#include "monitor/eventclassification.h"
#include "platform/fileeventflags.h"
#include "support/testenvironment.h"

using Vorn::EventClassification;
using Kind = EventClassification::Kind;
namespace Flag = Vorn::EventFlag;

// `Kind` must be a registered metatype to serve as a data column and in `QFETCH`.
Q_DECLARE_METATYPE(EventClassification::Kind)

class TestEventClassification : public QObject
{
    Q_OBJECT

private slots:
    void eventIsClassifiedByTheFirstRuleThatApplies_data();
    void eventIsClassifiedByTheFirstRuleThatApplies();
};

void TestEventClassification::eventIsClassifiedByTheFirstRuleThatApplies_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<qint64>("fileId");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("packagePath");

    const quint32 dirRenamed = Flag::ITEM_IS_DIR | Flag::ITEM_RENAMED;
    const QString song = QStringLiteral("/Users/me/Projects/Song.logicx");

    // The root path has no trailing slash here, although the roots list has one, and it still
    // matches. Only a rename of the root counts; a modification of it is ignored.
    QTest::newRow("root renamed") << "/Users/me/Projects" << dirRenamed << qint64(5) << Kind::ROOT_RENAMED
                                  << "";
    QTest::newRow("root changed otherwise")
        << "/Users/me/Projects" << Flag::ITEM_MODIFIED << qint64(5) << Kind::IGNORED << "";
    // Matching is by whole path and case-sensitive: a prefix of a root, or the root in other
    // letter case, is an ordinary folder.
    QTest::newRow("root prefix is no root")
        << "/Users/me/Proj" << dirRenamed << qint64(5) << Kind::FOLDER_MOVED << "";
    QTest::newRow("root in other case")
        << "/users/me/projects" << dirRenamed << qint64(5) << Kind::FOLDER_MOVED << "";

    // The package path is the path cut after the component ending in ".logicx".
    QTest::newRow("file saved in package") << song + "/Alternatives/000/ProjectData" << Flag::ITEM_MODIFIED
                                           << qint64(9) << Kind::PACKAGE_CHANGED << song;
    // An event with no flags at all inside a package still counts as a change.
    QTest::newRow("flags none") << song + "/Alternatives/000/ProjectData" << Flag::NONE << qint64(0)
                                << Kind::PACKAGE_CHANGED << song;
    QTest::newRow("created and removed count as created")
        << song + "/Resources" << (Flag::ITEM_CREATED | Flag::ITEM_REMOVED) << qint64(0)
        << Kind::PACKAGE_CHANGED << song;
    QTest::newRow("removed inside") << song + "/Alternatives/001" << Flag::ITEM_REMOVED << qint64(0)
                                    << Kind::PACKAGE_CHANGED << song;
    // A metadata-only change inside a package is ignored, but the package path is still reported.
    QTest::newRow("inode metadata only")
        << song + "/Resources" << Flag::ITEM_INODE_META_MOD << qint64(0) << Kind::IGNORED << song;
    QTest::newRow("alternative renamed inside")
        << song + "/Alternatives/001" << dirRenamed << qint64(3) << Kind::PACKAGE_CHANGED << song;
    // A rename of the package itself is a move, whether or not the event carries a file id.
    QTest::newRow("package renamed") << song << dirRenamed << qint64(3) << Kind::PACKAGE_MOVED << song;
    QTest::newRow("package renamed without file id")
        << song << dirRenamed << qint64(0) << Kind::PACKAGE_MOVED << song;
    QTest::newRow("package created") << song << (Flag::ITEM_CREATED | Flag::ITEM_IS_DIR) << qint64(3)
                                     << Kind::PACKAGE_CHANGED << song;
    // The marker file and its temporary variants are ignored even though they sit inside a
    // package.
    QTest::newRow("marker file") << song + "/Resources/Orvelle.plist" << Flag::ITEM_MODIFIED << qint64(3)
                                 << Kind::IGNORED << song;
    QTest::newRow("marker temporary file") << song + "/Resources/Orvelle.plist.Ab12Cd" << Flag::ITEM_CREATED
                                           << qint64(3) << Kind::IGNORED << song;
    // With one package inside another, the outer one is reported.
    QTest::newRow("nested package: first wins") << "/M/A.logicx/B.logicx/x" << Flag::ITEM_MODIFIED
                                                << qint64(0) << Kind::PACKAGE_CHANGED << "/M/A.logicx";

    // Only a whole component ending with the extension is a package.
    QTest::newRow("old.logicxbackup is a folder")
        << "/Music/old.logicxbackup/file" << Flag::ITEM_MODIFIED << qint64(4) << Kind::IGNORED << "";
    QTest::newRow("old.logicxbackup renamed")
        << "/Music/old.logicxbackup" << dirRenamed << qint64(4) << Kind::FOLDER_MOVED << "";
    QTest::newRow("upper-case extension")
        << "/Music/Song.LOGICX/file" << Flag::ITEM_MODIFIED << qint64(4) << Kind::IGNORED << "";

    // Outside packages, a folder rename is a move only with a nonzero file id: 77 gives
    // `FOLDER_MOVED`, 0 gives `IGNORED`.
    QTest::newRow("folder renamed") << "/Users/me/Projects/Rock" << dirRenamed << qint64(77)
                                    << Kind::FOLDER_MOVED << "";
    QTest::newRow("folder renamed without file id")
        << "/Users/me/Projects/Rock" << dirRenamed << qint64(0) << Kind::IGNORED << "";
    QTest::newRow("file renamed outside packages")
        << "/Users/me/Projects/notes.txt" << (Flag::ITEM_IS_FILE | Flag::ITEM_RENAMED) << qint64(8)
        << Kind::IGNORED << "";
    QTest::newRow("folder created") << "/Users/me/Projects/New" << (Flag::ITEM_IS_DIR | Flag::ITEM_CREATED)
                                    << qint64(8) << Kind::IGNORED << "";
    // An empty path is ignored even with a flag set.
    QTest::newRow("empty path") << "" << Flag::HISTORY_DONE << qint64(0) << Kind::IGNORED << "";
}

void TestEventClassification::eventIsClassifiedByTheFirstRuleThatApplies()
{
    QFETCH(QString, path);
    QFETCH(quint32, flags);
    QFETCH(qint64, fileId);
    QFETCH(Kind, kind);
    QFETCH(QString, packagePath);

    const QStringList roots = {QStringLiteral("/Users/me/Projects/"), QStringLiteral("/Volumes/Music/")};
    const EventClassification result = EventClassification::classify(path, flags, fileId, roots);
    QCOMPARE(result.kind, kind);
    QCOMPARE(result.packagePath, packagePath);
}

ORVELLE_TEST_MAIN(TestEventClassification)
#include "tst_eventclassification.moc"
