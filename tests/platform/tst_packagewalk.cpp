/*
 * Tests the package walk over a temporary tree. Each data row names folders, empty files and
 * symbolic links to make, and the paths that should be reported as packages. The test builds the
 * tree and walks it from the root written with and without a trailing slash. Each visited path
 * must match its lstat device and inode, and the visited set must equal the expected set. A second
 * test checks that a visit returning false ends the walk with a false result, and that a missing
 * root still gives true.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "platform/packagewalk.h"
#include "support/testenvironment.h"

using Vorn::PackageWalk;

class TestPackageWalk : public QObject
{
    Q_OBJECT

private slots:
    void walkFindsEveryPackageAndItsIdentityWithoutEnteringOne_data();
    void walkFindsEveryPackageAndItsIdentityWithoutEnteringOne();
    void walkStopsWhenTheVisitSaysSo();

private:
    // mkpath makes every missing parent too, so one entry such as
    // "Artist/Album/Song.logicx/Resources" builds the whole chain.
    static void makeFolder(const QString& path) { QVERIFY(QDir().mkpath(path)); }
};

void TestPackageWalk::walkFindsEveryPackageAndItsIdentityWithoutEnteringOne_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("found");

    // Resources only gives Song.logicx some content; the walk reports the package and nothing
    // below it.
    QTest::newRow("deep and shallow")
        << QStringList{"A.logicx", "Artist/Album/Song.logicx/Resources"} << QStringList{} << QStringList{}
        << QStringList{"A.logicx", "Artist/Album/Song.logicx"};
    // The walk once entered every package, where nothing of the library lies.
    QTest::newRow("folder named like a package inside a package")
        << QStringList{"Song.logicx/Alternatives/000/Copy.logicx"} << QStringList{} << QStringList{}
        << QStringList{"Song.logicx"};
    // "Old.logicx backups" does not end in the extension, so it is an ordinary folder that the
    // walk enters.
    QTest::newRow("extension inside a name")
        << QStringList{"Old.logicx backups/Song.logicx"} << QStringList{} << QStringList{}
        << QStringList{"Old.logicx backups/Song.logicx"};
    // The extension match is case-sensitive, and a regular file with the extension is no package,
    // so nothing is found.
    QTest::newRow("file and other case are no packages")
        << QStringList{"Upper.LOGICX"} << QStringList{"Loose.logicx"} << QStringList{} << QStringList{};
    QTest::newRow("hidden entries skipped") << QStringList{".Trash/Gone.logicx", "Album/.Hidden.logicx"}
                                            << QStringList{} << QStringList{} << QStringList{};
    // Each link entry is "target>link name". One link points at a package and one at a folder
    // holding it; since neither is followed, Real.logicx is reported once.
    QTest::newRow("links not followed")
        << QStringList{"Elsewhere/Real.logicx"} << QStringList{}
        << QStringList{"Elsewhere/Real.logicx>Link.logicx", "Elsewhere>LinkedFolder"}
        << QStringList{"Elsewhere/Real.logicx"};
}

void TestPackageWalk::walkFindsEveryPackageAndItsIdentityWithoutEnteringOne()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, files);
    QFETCH(QStringList, links);
    QFETCH(QStringList, found);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    for (const QString& folder : folders)
        makeFolder(root.filePath(folder));
    for (const QString& file : files) {
        QFile touched(root.filePath(file));
        QVERIFY(touched.open(QIODevice::WriteOnly));
    }
    for (const QString& link : links) {
        // ends.at(0) is the link's target and ends.at(1) its own path, both relative to the root.
        const QStringList ends = link.split(QLatin1Char('>'));
        QVERIFY(QFile::link(root.filePath(ends.at(0)), root.filePath(ends.at(1))));
    }

    // Both forms must yield identical paths, joined with exactly one slash.
    for (const QString& rootForm : {root.path(), root.path() + QLatin1Char('/')}) {
        QStringList visited;
        QStringList wrongIdentities;
        QVERIFY(PackageWalk::forEachListedPackage(rootForm, [&](const PackageWalk::Found& package) {
            visited.append(package.path);
            // The search takes the listing's identity for the package's own.
            struct stat status = {};
            // lstat rather than stat, so a reported link is seen as the link itself and counted as
            // wrong.
            const bool exists = ::lstat(QFile::encodeName(package.path).constData(), &status) == 0;
            if (!package.identityKnown || !exists || S_ISLNK(status.st_mode) ||
                package.device != quint64(status.st_dev) || package.inode != quint64(status.st_ino))
                wrongIdentities.append(package.path);
            return true;
        }));
        QCOMPARE(wrongIdentities, QStringList());
        QStringList expected;
        for (const QString& package : found)
            expected.append(root.path() + QLatin1Char('/') + package);
        // Sorting both lists makes the comparison independent of the order of the walk.
        visited.sort();
        expected.sort();
        QCOMPARE(visited, expected);
    }
}

void TestPackageWalk::walkStopsWhenTheVisitSaysSo()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    for (const char* name : {"One.logicx", "Two.logicx", "Three.logicx"})
        makeFolder(root.filePath(QString::fromLatin1(name)));
    int visits = 0;
    // The visit returns true the first time and false the second, so the walk must report false
    // after exactly two visits.
    QVERIFY(!PackageWalk::forEachPackage(root.path(), [&](const QString&) { return ++visits < 2; }));
    QCOMPARE(visits, 2);
    QVERIFY(PackageWalk::forEachPackage(root.filePath(QStringLiteral("missing")),
                                        [](const QString&) { return false; }));
}

ORVELLE_TEST_MAIN(TestPackageWalk)
#include "tst_packagewalk.moc"
