/*
 * Tests for ProjectDetails, which finds the first path component ending exactly in ".logicx",
 * splits the path around it and records the device and inode of what the path resolves to. The
 * tests also cover the marker property list in a package's Resources folder, which ties a project
 * id to that identity. Every case builds its packages in one temporary folder through
 * PackageFactory, writes markers with updateOrvellePlist and reads them back with hasOrvellePlist
 * and loadOrvellePlistDetails. Cases that switch the no-follow open or the no-replace rename
 * through their testing hooks set them back to true with a scope guard, because the hooks are
 * process-wide and later cases expect the defaults. Each expected debug, warning or critical line
 * is registered with ignoreMessage before the call that logs it.
 */
#include <set>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "platform/folderentries.h"
#include "platform/nofollowopen.h"
#include "projects/orvelleplist.h"
#include "projects/packagefolder.h"
#include "projects/plist/plisterror.h"
#include "projects/plist/plistfile.h"
#include "projects/projectdetails.h"
#include "support/packagefactory.h"
#include "support/testenvironment.h"

using OrvelleTest::PackageFactory;
using Vorn::ProjectDetails;
using Vorn::SystemUniqueFileID;

// All cases share m_folder and nothing here removes packages between cases, so each case gives its
// packages a name of its own, for example one derived from the data tag.
class TestProjectDetails : public QObject
{
    Q_OBJECT

private:
    // Returns the path of the package PackageFactory builds under the shared folder.
    QString makePackage(const QString& name) { return PackageFactory(m_folder.path(), name).build(); }

    // The marker's expected place, which tests compare with what hasOrvellePlist returns and use
    // to read the raw bytes.
    QString markerOf(const QString& package) { return package + QStringLiteral("/Resources/Orvelle.plist"); }

    // Whatever a marker write left in Resources under the marker's name or a staged one.
    QStringList markerFilesOf(const QString& package)
    {
        // The wildcard catches any name that begins with the marker's name, and the System and
        // Hidden flags widen the listing beyond plain files, so a case can assert that only the
        // marker itself remains.
        return QDir(package + QStringLiteral("/Resources"))
            .entryList({QStringLiteral("Orvelle.plist*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
    }

    // Lives as long as the test object, so every package built during the run stays until the end.
    QTemporaryDir m_folder;

private slots:
    // The area's debug lines, which some cases expect, as a logging rule turns them on.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("orvelle.projects.debug=true")); }

    // Each row gives a path, whether it names a package, and the expected folder (with its
    // trailing slash), file name and name without extension. Invalid rows expect all three strings
    // empty.
    void packageIsTheFirstComponentEndingWithTheExtension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("name");

        // Everything after the package component is dropped, and the folder keeps the slash before
        // the package.
        QTest::newRow("deep path") << "/Users/me/Music/Song.logicx/Alternatives/000" << true
                                   << "/Users/me/Music/"
                                   << "Song.logicx"
                                   << "Song";
        QTest::newRow("package itself") << "/M/Song.logicx" << true << "/M/"
                                        << "Song.logicx"
                                        << "Song";
        // A trailing slash after the package gives the same result as the package path alone.
        QTest::newRow("trailing slash") << "/M/Song.logicx/" << true << "/M/"
                                        << "Song.logicx"
                                        << "Song";
        // Only the outermost package counts; the inner one is just part of its contents.
        QTest::newRow("nested packages: outer wins") << "/a/A.logicx/B.logicx" << true << "/a/"
                                                     << "A.logicx"
                                                     << "A";
        // "Old.logicx backups" contains the extension but does not end with it, so it is passed
        // over and becomes part of the folder.
        QTest::newRow("extension inside a folder name")
            << "/M/Old.logicx backups/Song.logicx" << true << "/M/Old.logicx backups/"
            << "Song.logicx"
            << "Song";
        // The component must end exactly in the extension; a longer suffix that starts with it
        // does not match.
        QTest::newRow("extension as a prefix of a longer one") << "/a/Song.logicxtra/x" << false << ""
                                                               << ""
                                                               << "";
        QTest::newRow("package below a logicxtra folder")
            << "/a/Song.logicxtra/B.logicx/x" << true << "/a/Song.logicxtra/"
            << "B.logicx"
            << "B";
        // A suffix after the extension also stops the match.
        QTest::newRow("old copy suffix") << "/a/Song.logicx.old/x" << false << ""
                                         << ""
                                         << "";
        // The match is case-sensitive.
        QTest::newRow("upper-case extension") << "/a/Song.LOGICX" << false << ""
                                              << ""
                                              << "";
        QTest::newRow("no extension") << "/a/b/c" << false << ""
                                      << ""
                                      << "";
        QTest::newRow("empty path") << "" << false << ""
                                    << ""
                                    << "";
        // A relative package has no folder part, so the folder is empty.
        QTest::newRow("relative package") << "Song.logicx" << true << ""
                                          << "Song.logicx"
                                          << "Song";
        // A component that is only the extension is still a package, with an empty name.
        QTest::newRow("bare extension") << "/a/.logicx/x" << true << "/a/"
                                        << ".logicx"
                                        << "";
        // Percent signs and quotes pass through unchanged, so the name is never used as a format
        // string.
        QTest::newRow("percent and quote in name") << "/a/It's 100% %2.logicx" << true << "/a/"
                                                   << "It's 100% %2.logicx"
                                                   << "It's 100% %2";
    }

    // Both ProjectDetails and the free path check must agree on validity for every row.
    void packageIsTheFirstComponentEndingWithTheExtension()
    {
        QFETCH(QString, path);
        QFETCH(bool, valid);
        QFETCH(QString, folder);
        QFETCH(QString, fileName);
        QFETCH(QString, name);

        const ProjectDetails details(path);
        QCOMPARE(details.valid, valid);
        QCOMPARE(details.filepath, folder);
        QCOMPARE(details.filename, fileName);
        QCOMPARE(details.name, name);

        // A sentinel: the check writes the extension into its out parameter only on success, so
        // for every invalid row this text must survive.
        QString extension = QStringLiteral("unchanged");
        QCOMPARE(Vorn::isLogicProjectAssetPath(path, extension), valid);
        QCOMPARE(extension, valid ? QStringLiteral(".logicx") : QStringLiteral("unchanged"));
    }

    void identityIsThatOfThePathPassedIn()
    {
        // A plain folder named like a package is a package by name; its identity is its own.
        const QString folder = m_folder.filePath("Folder.logicx");
        QVERIFY(QDir().mkpath(folder + "/inner"));
        // stat follows links, giving the device and inode the identity is expected to carry.
        struct stat status = {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &status), 0);

        const ProjectDetails details(folder);
        QVERIFY(details.valid);
        QVERIFY(details.sufid.valid);
        QCOMPARE(details.sufid.device, quint64(status.st_dev));
        QCOMPARE(details.sufid.inode, quint64(status.st_ino));
        // The text form is the device and the inode in decimal, joined by a hyphen.
        QCOMPARE(details.sufid.toString(),
                 QStringLiteral("%1-%2").arg(QString::number(quint64(status.st_dev)),
                                             QString::number(quint64(status.st_ino))));

        // A path inside the package keeps the package's file name but gets the inner folder's own
        // identity, so two paths in one package never compare equal by identity.
        const ProjectDetails inner(folder + "/inner");
        QCOMPARE(inner.filename, details.filename);
        QVERIFY(inner.sufid != details.sufid);
    }

    // The device has its upper 32 bits set and the inode is the largest unsigned 64-bit value. The
    // expected text holds all 64 bits of each in decimal, so narrowing or signed formatting would
    // print other digits.
    void wideDeviceNumberIsPrintedInFull()
    {
        SystemUniqueFileID sufid;
        sufid.device = 0xFFFFFFFF00000001ULL;
        sufid.inode = 0xFFFFFFFFFFFFFFFFULL;
        QCOMPARE(QString(sufid), QStringLiteral("18446744069414584321-18446744073709551615"));
    }

    // A link whose target is missing still names a package, so the details stay valid, but no
    // identity can be read. The invalid identity prints as 0-0, and a debug line naming the path
    // is logged during construction.
    void danglingLinkIsInvalidAndLogged()
    {
        const QString link = m_folder.filePath("Dangling.logicx");
        QVERIFY(QFile::link(m_folder.filePath("nowhere"), link));
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression("^Could not get SUFID. Path not found.*Dangling"));
        const ProjectDetails details(link);
        QVERIFY(details.valid);
        QVERIFY(!details.sufid.valid);
        QCOMPARE(details.sufid.toString(), QStringLiteral("0-0"));
    }

    // The identity follows the link to the package, while the name comes from the link's own file
    // name. The details therefore compare equal even though their names differ.
    void linkToPackageHasThePackagesIdentity()
    {
        const QString package = makePackage("Linked");
        const QString link = m_folder.filePath("Shortcut.logicx");
        QVERIFY(QFile::link(package, link));
        const ProjectDetails viaLink(link);
        const ProjectDetails direct(package);
        QCOMPARE(viaLink.name, QStringLiteral("Shortcut"));
        QVERIFY(viaLink.sufid.valid);
        QVERIFY(viaLink.sufid == direct.sufid);
        QVERIFY(viaLink == direct);
    }

    void orderingIsStrictWeakWhenValidAndInvalidIdentitiesMix()
    {
        // Made in this order, Zed usually gets the lower inode: compared by inode Zed < Amy, by text
        // Amy < Mid < Zed, a cycle unless validity decides first.
        const QString zed = makePackage("Zed");
        const QString amy = makePackage("Amy");
        // One debug line each for Mid.logicx and Gone.logicx, neither of which exists.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Could not get SUFID"));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Could not get SUFID"));
        const QList<ProjectDetails> all = {
            ProjectDetails(zed), ProjectDetails(amy), ProjectDetails(m_folder.filePath("Mid.logicx")),
            ProjectDetails(m_folder.filePath("Gone.logicx")), ProjectDetails(amy + "/Resources")};
        // Checks irreflexivity, asymmetry and transitivity over every pair and triple of the five
        // details, the properties std::set relies on.
        for (const ProjectDetails& x : all) {
            QVERIFY(!(x < x));
            for (const ProjectDetails& y : all) {
                QVERIFY(!(x < y && y < x));
                for (const ProjectDetails& z : all) {
                    if (x < y && y < z)
                        QVERIFY(x < z);
                }
            }
        }
        // Five distinct entries mean the two invalid identities are still told apart. Details
        // built again from Zed's path must be found exactly once.
        const std::set<ProjectDetails> set(all.begin(), all.end());
        QCOMPARE(set.size(), size_t(5));
        QCOMPARE(set.count(ProjectDetails(zed)), size_t(1));
    }

    // The round trip runs once with the no-replace rename and once with a plain rename.
    void markerRoundTripsAsBinaryPropertyList_data()
    {
        QTest::addColumn<bool>("noReplaceRename");
        QTest::newRow("first marker renamed into a free name") << true;
        // Network and FUSE file systems may refuse a rename that must not replace.
        QTest::newRow("file system without a no-replace rename") << false;
    }

    void markerRoundTripsAsBinaryPropertyList()
    {
        QFETCH(bool, noReplaceRename);
        // The guard restores the default even when a QVERIFY returns early.
        Vorn::FolderEntries::useNoReplaceRenameForTesting(noReplaceRename);
        const auto restore = qScopeGuard([] { Vorn::FolderEntries::useNoReplaceRenameForTesting(true); });
        // Separate package names keep the two rows from sharing one marker.
        const QString package = makePackage(noReplaceRename ? "Marked" : "MarkedPlainRename");
        const ProjectDetails details(package);
        // The marker is written in binary form, which the file's leading bplist00 bytes show.
        QVERIFY(Vorn::updateOrvellePlist(details, 4711));
        QVERIFY(PackageFactory::readFile(markerOf(package)).startsWith("bplist00"));
        // When a marker exists, hasOrvellePlist returns its path.
        QCOMPARE(Vorn::hasOrvellePlist(details).value_or(""), markerOf(package).toStdString());

        const auto marker = Vorn::loadOrvellePlistDetails(details);
        QVERIFY(marker.has_value());
        QCOMPARE(marker->first, qint64(4711));
        // The stored identity text equals the details' own identity string.
        QCOMPARE(QString::fromStdString(marker->second), details.sufid.toString());

        // A second write replaces the first whole, and no staged file is left behind.
        QVERIFY(Vorn::updateOrvellePlist(details, 12));
        QCOMPARE(Vorn::loadOrvellePlistDetails(details)->first, qint64(12));
        QCOMPARE(markerFilesOf(package), QStringList{QStringLiteral("Orvelle.plist")});
    }

    // Two monitors in one process: the earlier one's shutdown must not silence the later one.
    void markerListenerIsClearedOnlyByItsOwner()
    {
        QStringList first;
        QStringList second;
        // setMarkerWritten hands back an owner token. Clearing with the first token after the
        // second registration must leave the second listener in place.
        const quint64 firstOwner = Vorn::setMarkerWritten(
            [&first](const QString& path, const Vorn::FileStamp&) { first.append(path); });
        const quint64 secondOwner = Vorn::setMarkerWritten(
            [&second](const QString& path, const Vorn::FileStamp&) { second.append(path); });
        // The guard clears the second listener on every exit, so it cannot hear writes from later
        // cases.
        const auto restore = qScopeGuard([secondOwner] { Vorn::clearMarkerWritten(secondOwner); });
        Vorn::clearMarkerWritten(firstOwner);

        const QString package = makePackage("Listened");
        QVERIFY(Vorn::updateOrvellePlist(ProjectDetails(package), 3));
        QCOMPARE(second, QStringList{markerOf(package)});
        QVERIFY(first.isEmpty());

        // Once its owner has cleared it, the listener hears nothing more, and its list stays at
        // the one path.
        Vorn::clearMarkerWritten(secondOwner);
        QVERIFY(Vorn::updateOrvellePlist(ProjectDetails(package), 4));
        QCOMPARE(second.size(), 1);
    }

    // Markers are accepted in XML form too, and keys other than project_id and SUFID are ignored.
    void markerInXmlFormWithExtraKeysIsAccepted()
    {
        const QString package = makePackage("XmlMarker");
        const Plist::Dictionary marker = {{"project_id", 9}, {"SUFID", "1-2"}, {"other", true}};
        QVERIFY(PackageFactory::writeFile(markerOf(package), Plist::toXml(marker)));
        const auto loaded = Vorn::loadOrvellePlistDetails(ProjectDetails(package));
        QVERIFY(loaded.has_value());
        QCOMPARE(loaded->first, qint64(9));
        QCOMPARE(loaded->second, std::string("1-2"));
    }

    // Each row names a package, the log line its marker produces as a pattern, and that line's
    // message level.
    void malformedMarkerGivesNoResult_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("level");
        // Only project_id is written, so the missing SUFID is reported as a format warning.
        QTest::newRow("missing SUFID") << "OnlyId"
                                       << "^Orvelle.plist found with incorrect format: " << int(QtWarningMsg);
        // An id stored as text or as a real number is a type mismatch, logged at critical level.
        QTest::newRow("id is a string")
            << "StringId"
            << "^Type mismatch in Orvelle.plist. Bad cast!$" << int(QtCriticalMsg);
        QTest::newRow("id is a real") << "RealId"
                                      << "^Type mismatch in Orvelle.plist. Bad cast!$" << int(QtCriticalMsg);
    }

    void malformedMarkerGivesNoResult()
    {
        QFETCH(QString, package);
        QFETCH(QString, message);
        QFETCH(int, level);
        const QString path = makePackage(package);
        // The default marker serves the missing-SUFID row; the other two rows replace it with a
        // wrongly typed id.
        Plist::Dictionary marker = {{"project_id", 3}};
        if (package == "StringId")
            marker = {{"project_id", "3"}, {"SUFID", "1-2"}};
        else if (package == "RealId")
            marker = {{"project_id", 3.0}, {"SUFID", "1-2"}};
        Plist::writeBinaryFile(markerOf(path), marker);

        QTest::ignoreMessage(QtMsgType(level), QRegularExpression(message));
        QVERIFY(!Vorn::loadOrvellePlistDetails(ProjectDetails(path)).has_value());
    }

    // Bytes that are no property list at all are not turned into an empty result; the property
    // list reader's Error reaches the caller.
    void garbageMarkerRaisesPlistError()
    {
        const QString package = makePackage("Garbage");
        QVERIFY(PackageFactory::writeFile(markerOf(package), "not a plist at all"));
        QVERIFY_THROWS_EXCEPTION(Plist::Error, Vorn::loadOrvellePlistDetails(ProjectDetails(package)));
    }

    void markerIsNeverWrittenOrReadWithoutAValidIdentity()
    {
        // The package exists with a marker, but the details come from a path that does not.
        const QString package = makePackage("Unidentified");
        QVERIFY(Vorn::updateOrvellePlist(ProjectDetails(package), 1));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Could not get SUFID"));
        // A missing path under the package still has a valid name but no identity. The marker that
        // does exist in the package is therefore neither found nor read through it.
        const ProjectDetails missing(package + "/missing");
        QVERIFY(missing.valid);
        QVERIFY(!Vorn::hasOrvellePlist(missing).has_value());
        QVERIFY(!Vorn::loadOrvellePlistDetails(missing).has_value());

        QTest::ignoreMessage(QtWarningMsg, "Could not update Orvelle.plist. SUFID invalid.");
        // The refused write leaves the earlier marker and its id untouched.
        QVERIFY(!Vorn::updateOrvellePlist(missing, 2));
        QCOMPARE(Vorn::loadOrvellePlistDetails(ProjectDetails(package))->first, qint64(1));
    }

    // Without a Resources folder the write fails with a warning and does not create the folder.
    void markerWriteFailureIsReportedAndLogged()
    {
        const QString folder = m_folder.filePath("NoResources.logicx");
        QVERIFY(QDir().mkpath(folder));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Could not write Orvelle.plist"));
        QVERIFY(!Vorn::updateOrvellePlist(ProjectDetails(folder), 5));
        QVERIFY(!QFile::exists(folder + "/Resources"));
    }

    // Each row replaces one path in the package with a link out of it. The marker can link to an
    // outside file, Resources can link to an outside folder, or the marker can link to an outside
    // file that does not exist yet. Each of these runs with and without openat2, and the rows
    // where the marker is the link also run with a plain rename.
    void markerNeverWritesThroughALinkOutOfThePackage_data()
    {
        QTest::addColumn<QString>("linked");
        QTest::addColumn<bool>("openat2");
        QTest::addColumn<bool>("noReplaceRename");
        for (const bool openat2 : {true, false}) {
            // Kernels without openat2 open one component at a time.
            const char* const way = openat2 ? "" : " one component at a time";
            QTest::addRow("marker file%s", way) << "Resources/Orvelle.plist" << openat2 << true;
            QTest::addRow("Resources folder%s", way) << "Resources" << openat2 << true;
            QTest::addRow("dangling marker%s", way) << "Resources/Orvelle.plist" << openat2 << true;
        }
        // Where a rename that must not replace is refused, the place is looked at first.
        QTest::addRow("marker file, plain rename") << "Resources/Orvelle.plist" << true << false;
        QTest::addRow("dangling marker, plain rename") << "Resources/Orvelle.plist" << true << false;
    }

    // A package from elsewhere may hold links; cataloguing it must not overwrite the user's files.
    void markerNeverWritesThroughALinkOutOfThePackage()
    {
        QFETCH(QString, linked);
        QFETCH(bool, openat2);
        QFETCH(bool, noReplaceRename);
        Vorn::NoFollowOpen::useOpenat2ForTesting(openat2);
        Vorn::FolderEntries::useNoReplaceRenameForTesting(noReplaceRename);
        const auto restore = qScopeGuard([] {
            Vorn::NoFollowOpen::useOpenat2ForTesting(true);
            Vorn::FolderEntries::useNoReplaceRenameForTesting(true);
        });
        // The data tag, with spaces turned into underscores and commas removed, makes the package
        // and outside folder names unique per row.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_').remove(',');
        const QString package = makePackage("Linking_" + tag);
        const QString outside = m_folder.filePath("outside_" + tag);
        QVERIFY(QDir().mkpath(outside));
        const QString precious = outside + "/Orvelle.plist";
        // In the dangling rows the outside file is never written, so a write through the link
        // would be the only way it could appear.
        const bool dangling = tag.startsWith("dangling");
        if (!dangling)
            QVERIFY(PackageFactory::writeFile(precious, "precious"));
        QVERIFY(QDir(package + "/" + linked).removeRecursively());
        // Resources becomes a link to the outside folder; in the other rows the marker becomes a
        // link to the outside file.
        QVERIFY(QFile::link(linked == "Resources" ? outside : precious, package + "/" + linked));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Could not write Orvelle.plist"));
        QVERIFY(!Vorn::updateOrvellePlist(ProjectDetails(package), 7));
        // Nor is a marker read through it.
        QVERIFY(!Vorn::loadOrvellePlistDetails(ProjectDetails(package)).has_value());
        // The outside file exists only where it was written beforehand. The dangling rows must not
        // have created it through the link, and the other rows must not have changed its bytes.
        QCOMPARE(QFileInfo::exists(precious), !dangling);
        if (!dangling)
            QCOMPARE(PackageFactory::readFile(precious), QByteArray("precious"));
        // The link stays, and the marker staged before the link was met is gone.
        if (linked != "Resources") {
            QVERIFY(QFileInfo(package + "/" + linked).isSymLink());
            // Only the link under the marker's name remains in Resources.
            QCOMPARE(markerFilesOf(package), QStringList{QStringLiteral("Orvelle.plist")});
        }
    }
};

ORVELLE_TEST_MAIN(TestProjectDetails)
#include "tst_projectdetails.moc"
