/*
 * Tests for project recovery. isProjectRecoverable decides, per package, whether a damaged
 * alternative can be restored from its newest usable backup, or whether only the information list
 * needs rewriting, and otherwise reports why the package cannot be repaired. A decision table
 * built by buildCase drives the search cases. Later cases call recover on the search result and
 * check the package's bytes afterwards, the copies kept in the data folder, and that failed
 * copies, late saves, failing renames and links out of the package leave the originals in place.
 * Each case builds in a fresh numbered root under one temporary folder, so packages with the same
 * name never collide.
 */
#include <algorithm>
#include <cerrno>

#include <stdio.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "core/constants.h"
#include "core/exception.h"
#include "projects/plist/plistfile.h"
#include "projects/projectinformation.h"
#include "projects/projectrecovery.h"
#include "support/packagefactory.h"
#include "support/testenvironment.h"

using namespace Vorn;
using OrvelleTest::PackageFactory;

namespace {

// Reference time for backup stamps. Cases only add whole days to it, so just the differences
// between stamps matter.
const QDateTime baseTime(QDate(2023, 1, 10), QTime(12, 0));

QString alternativeOf(const QString& package, const QString& alternative)
{
    return package + QStringLiteral("/Alternatives/") + alternative;
}

// Backups live in the alternative's "Project File Backups" folder, one subfolder per backup name.
QString backupOf(const QString& package, const QString& alternative, const QString& backup)
{
    return alternativeOf(package, alternative) + QStringLiteral("/Project File Backups/") + backup;
}

QString informationOf(const QString& package)
{
    return package + QStringLiteral("/Resources/ProjectInformation.plist");
}

// Writes a zero-length file. An empty ProjectData or MetaData.plist is how cases damage an
// alternative or a backup.
bool emptyFile(const QString& path)
{
    return PackageFactory::writeFile(path, QByteArray());
}

// Lists the restores as alternative/backup in their order, so a table row can spell them out.
QStringList describeRestores(const RecoverableProject& project)
{
    QStringList restores;
    for (const RecoverableProject::Restore& restore : project.restores)
        restores << restore.alternative + QLatin1Char('/') + restore.backup;
    return restores;
}

} // namespace

// m_roots counts the roots handed out, and each newRoot call makes the next one under m_folder.
class TestProjectRecovery : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    int m_roots = 0;

    // Every file below `folder`, hidden ones included, relative to it and sorted.
    static QStringList filesIn(const QString& folder)
    {
        QStringList files;
        // Cutting off the folder prefix makes the paths relative, so listings taken before and
        // after a repair compare directly.
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(folder.size());
        files.sort();
        return files;
    }

    // Returns an empty string if the folder cannot be made.
    QString newRoot()
    {
        const QString root = m_folder.filePath(QStringLiteral("root%1").arg(++m_roots));
        return QDir().mkpath(root) ? root : QString();
    }

    // Alternative 000 with four backups 00 to 03, each a day apart in the given order of age.
    static PackageFactory withBackups(const QString& root, const QString& name, const QList<int>& dayOfBackup)
    {
        PackageFactory factory(root, name);
        // Backup i is named 0i and stamped dayOfBackup[i] days after baseTime. With {3, 2, 1, 0},
        // backup 00 is the newest and 03 the oldest.
        for (int i = 0; i < dayOfBackup.size(); ++i)
            factory.backup(0, QStringLiteral("0%1").arg(i), baseTime.addDays(dayOfBackup.at(i)));
        return factory;
    }

    // Builds the package of one decision-table row in `root`.
    static QString buildCase(const QString& tag, const QString& root)
    {
        if (tag == "healthy")
            return withBackups(root, "Healthy", {0, 1}).build();
        if (tag == "no information list")
            return PackageFactory(root, "NoInfo").noInformationFile().build();
        // Both variants empty 000's ProjectData and differ only in the order of ages. The expected
        // backup, 03 in one and 00 in the other, shows the choice goes by time, not by the last
        // name.
        if (tag.startsWith("empty ProjectData")) {
            const QList<int> days =
                tag.endsWith("oldest first") ? QList<int>{0, 1, 2, 3} : QList<int>{3, 2, 1, 0};
            const QString package = withBackups(root, "Empty", days).build();
            emptyFile(alternativeOf(package, "000") + "/ProjectData");
            return package;
        }
        // 000's MetaData.plist is emptied and the newest backup, 03, has an empty ProjectData. The
        // row therefore expects the next newest, 02.
        if (tag == "newest backup unusable") {
            const QString package = withBackups(root, "Unusable", {0, 1, 2, 3}).build();
            emptyFile(alternativeOf(package, "000") + "/MetaData.plist");
            emptyFile(backupOf(package, "000", "03") + "/ProjectData");
            return package;
        }
        if (tag == "ignored names") {
            // "1000" and "Old" are no alternatives, "100" and "-1" no backups, however damaged or new.
            const QString package = PackageFactory(root, "Ignored")
                                        .backup(0, "01", baseTime)
                                        .backup(0, "100", baseTime.addDays(5))
                                        .backup(0, "-1", baseTime.addDays(6))
                                        .build();
            // These folders sit beside a damaged 000, and the row still expects only 000/01 to be
            // restored.
            QDir().mkpath(alternativeOf(package, "1000"));
            QDir().mkpath(alternativeOf(package, "Old"));
            emptyFile(alternativeOf(package, "000") + "/ProjectData");
            return package;
        }
        // Only unaccepted names exist beside a healthy 000, so the row expects the package not
        // listed and no damage reported.
        if (tag == "ignored names only") {
            const QString package = PackageFactory(root, "IgnoredOnly").build();
            QDir().mkpath(alternativeOf(package, "1000"));
            QDir().mkpath(alternativeOf(package, "Old"));
            return package;
        }
        // With neither an information list nor an Alternatives folder, the search reports damage
        // instead of a repair.
        if (tag == "no Alternatives folder") {
            const QString package = PackageFactory(root, "Bare").noInformationFile().build();
            QDir(package + "/Alternatives").removeRecursively();
            return package;
        }
        // 000 is healthy. 001 has backups 00 and 01 and an empty MetaData.plist, so the row
        // expects 001/01 restored and alternative numbers 0 and 1.
        if (tag == "damaged non-active alternative") {
            const QString package = PackageFactory(root, "Second")
                                        .alternative(1)
                                        .backup(0, "00", baseTime)
                                        .backup(1, "00", baseTime)
                                        .backup(1, "01", baseTime.addDays(1))
                                        .build();
            emptyFile(alternativeOf(package, "001") + "/MetaData.plist");
            return package;
        }
        // The information list holds garbage, and 000 is intact but its MetaData.plist is dated
        // nine days before baseTime. The row still expects 000 itself to be used, with no restore.
        if (tag == "unreadable information, usable active alternative with newer backups") {
            const QString package = withBackups(root, "Garbled", {0, 1}).build();
            PackageFactory::writeFile(informationOf(package), "garbage");
            PackageFactory::setModified(alternativeOf(package, "000") + "/MetaData.plist",
                                        baseTime.addDays(-9));
            return package;
        }
        if (tag == "backup linked from outside") {
            // The link is the newest backup, but it is no backup the package itself holds.
            const QString donor = withBackups(root, "Donor", {9}).build();
            const QString package = withBackups(root, "LinkedBackup", {0, 1, 2}).build();
            emptyFile(alternativeOf(package, "000") + "/ProjectData");
            // 03 is a link to the donor's backup, stamped nine days on. The row expects 02, the
            // newest backup the package really holds.
            QFile::link(backupOf(donor, "000", "00"), backupOf(package, "000", "03"));
            return package;
        }
        // Alternative 001 is a link to the donor's damaged alternative, and the row expects
        // nothing listed and no damage reported.
        if (tag == "alternative linked from outside") {
            const QString donor = withBackups(root, "Donor", {0}).build();
            emptyFile(alternativeOf(donor, "000") + "/ProjectData");
            const QString package = PackageFactory(root, "LinkedAlternative").build();
            QFile::link(alternativeOf(donor, "000"), alternativeOf(package, "001"));
            return package;
        }
        if (tag == "damaged without backups") {
            const QString package = PackageFactory(root, "Lost").build();
            emptyFile(alternativeOf(package, "000") + "/ProjectData");
            return package;
        }
        // Each backup's MetaData.plist holds only the binary property list header. The reason
        // counts them as 3 damaged backups.
        if (tag == "damaged, every backup damaged") {
            const QString package = withBackups(root, "AllDamaged", {0, 1, 2}).build();
            emptyFile(alternativeOf(package, "000") + "/ProjectData");
            for (const char* backup : {"00", "01", "02"})
                PackageFactory::writeFile(backupOf(package, "000", backup) + "/MetaData.plist", "bplist00");
            return package;
        }
        // The package's only backup is a link into the donor, so the reason counts 1 backup
        // linking out of the package.
        if (tag == "damaged, only backup links out of the package") {
            const QString donor = withBackups(root, "Donor", {0}).build();
            const QString package = PackageFactory(root, "LinkedOnly").build();
            emptyFile(alternativeOf(package, "000") + "/ProjectData");
            QDir().mkpath(alternativeOf(package, "000") + "/Project File Backups");
            QFile::link(backupOf(donor, "000", "00"), backupOf(package, "000", "00"));
            return package;
        }
        // The whole backups folder is a link into the donor, which the reason names apart from
        // single linked backups.
        if (tag == "damaged, backups folder links out of the package") {
            const QString donor = withBackups(root, "Donor", {0, 1}).build();
            const QString package = PackageFactory(root, "LinkedFolder").build();
            emptyFile(alternativeOf(package, "000") + "/ProjectData");
            QFile::link(alternativeOf(donor, "000") + "/Project File Backups",
                        alternativeOf(package, "000") + "/Project File Backups");
            return package;
        }
        // With the information list missing and 000's MetaData.plist empty, there is no
        // alternative to rebuild the list from and no backup to restore.
        if (tag == "no information list, no usable alternative") {
            const QString package = PackageFactory(root, "Nothing").noInformationFile().build();
            emptyFile(alternativeOf(package, "000") + "/MetaData.plist");
            return package;
        }
        // Alternatives is a link to the donor's, so the search reports damage and reports no
        // alternative numbers.
        if (tag == "Alternatives links out of the package") {
            const QString donor = PackageFactory(root, "Donor").build();
            const QString package = PackageFactory(root, "LinkedAlternatives").build();
            QDir(package + "/Alternatives").removeRecursively();
            QFile::link(donor + "/Alternatives", package + "/Alternatives");
            return package;
        }
        // Unknown tags give an empty path, which the test rejects.
        return QString();
    }

private slots:
    // Columns: whether the package is listed, the alternative to repair, the backup restored into
    // it (empty when only the information list is rewritten), whether the alternative itself is
    // newest, the restores in order and the alternative numbers found.
    void decisionIsMadePerAlternative_data()
    {
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("alternative");
        QTest::addColumn<QString>("backup");
        QTest::addColumn<bool>("alternativeIsNewest");
        QTest::addColumn<QStringList>("restores");
        QTest::addColumn<QList<quint32>>("numbers");
        // Why a damaged package that is not listed cannot be repaired; empty for every other one.
        QTest::addColumn<QString>("damage");

        // Most packages have just alternative 000, so their number list is {0}.
        const QList<quint32> zero = {0};
        const QString noBackup = QStringLiteral("Alternatives/000 is damaged and has no automatic backup");
        // The %1 takes the count of damaged or linked backups, or the note about the backups
        // folder, as the rows below fill it in.
        const QString noUsableBackup =
            QStringLiteral("Alternatives/000 is damaged and has no usable automatic backup (%1)");
        QTest::newRow("healthy") << false << ""
                                 << "" << false << QStringList() << zero << QString();
        // A missing information list with a usable 000: the package is listed, nothing is
        // restored, and 000 is marked newest.
        QTest::newRow("no information list") << true << "000"
                                             << "" << true << QStringList() << zero << QString();
        QTest::newRow("empty ProjectData, backups oldest first")
            << true << "000"
            << "03" << false << QStringList{"000/03"} << zero << QString();
        QTest::newRow("empty ProjectData, backups newest first")
            << true << "000"
            << "00" << false << QStringList{"000/00"} << zero << QString();
        QTest::newRow("newest backup unusable")
            << true << "000"
            << "02" << false << QStringList{"000/02"} << zero << QString();
        QTest::newRow("ignored names") << true << "000"
                                       << "01" << false << QStringList{"000/01"} << zero << QString();
        QTest::newRow("ignored names only") << false << ""
                                            << "" << false << QStringList() << zero << QString();
        // Without an Alternatives folder no numbers are found, unlike every row that has a 000
        // folder.
        QTest::newRow("no Alternatives folder")
            << false << ""
            << "" << false << QStringList() << QList<quint32>() << "It has no Alternatives folder";
        QTest::newRow("damaged non-active alternative")
            << true << "001"
            << "01" << false << QStringList{"001/01"} << QList<quint32>{0, 1} << QString();
        QTest::newRow("unreadable information, usable active alternative with newer backups")
            << true << "000"
            << "" << true << QStringList() << zero << QString();
        QTest::newRow("backup linked from outside")
            << true << "000"
            << "02" << false << QStringList{"000/02"} << zero << QString();
        QTest::newRow("alternative linked from outside") << false << ""
                                                         << "" << false << QStringList() << zero << QString();
        QTest::newRow("damaged without backups") << false << ""
                                                 << "" << false << QStringList() << zero << noBackup;
        QTest::newRow("damaged, every backup damaged")
            << false << ""
            << "" << false << QStringList() << zero << noUsableBackup.arg("3 damaged backups");
        QTest::newRow("damaged, only backup links out of the package")
            << false << ""
            << "" << false << QStringList() << zero
            << noUsableBackup.arg("1 backup linking out of the package");
        QTest::newRow("damaged, backups folder links out of the package")
            << false << ""
            << "" << false << QStringList() << zero
            << noUsableBackup.arg("its backups folder links out of the package");
        // When the list is missing and 000 has no backup, both reasons are joined with a
        // semicolon.
        QTest::newRow("no information list, no usable alternative")
            << false << ""
            << "" << false << QStringList() << zero
            << "Resources/ProjectInformation.plist is missing and no alternative holds usable data; "
               "Alternatives/000 is damaged and has no automatic backup";
        QTest::newRow("Alternatives links out of the package")
            << false << ""
            << "" << false << QStringList() << QList<quint32>()
            << "Its Alternatives folder links out of the package";
    }

    // why is compared for every row, so listed and healthy packages must leave it empty.
    void decisionIsMadePerAlternative()
    {
        QFETCH(bool, listed);
        QFETCH(QString, alternative);
        QFETCH(QString, backup);
        QFETCH(bool, alternativeIsNewest);
        QFETCH(QStringList, restores);
        QFETCH(QList<quint32>, numbers);
        QFETCH(QString, damage);

        // The data tag names the buildCase branch, so each row's package matches its description.
        const QString package = buildCase(QTest::currentDataTag(), newRoot());
        QVERIFY(!package.isEmpty());
        QString why;
        const std::optional<RecoverableProject> project = Vorn::isProjectRecoverable(package, &why);
        QCOMPARE(project.has_value(), listed);
        QCOMPARE(why, damage);
        if (!listed)
            return;
        QCOMPARE(project->getPath(), package);
        QCOMPARE(project->alternative, alternative);
        QCOMPARE(project->backup, backup);
        QCOMPARE(project->alternativeIsNewest, alternativeIsNewest);
        QCOMPARE(describeRestores(*project), restores);
        QCOMPARE(project->alternativeNumbers, numbers);
        // The time the closing message names: the alternative goes back to then.
        for (const RecoverableProject::Restore& restore : project->restores)
            QCOMPARE(restore.saved,
                     QFileInfo(backupOf(package, restore.alternative, restore.backup) + "/MetaData.plist")
                         .lastModified());
    }

    // Restoring 001 from backup 01 copies both files exactly and leaves 000's ProjectData and the
    // information list as they were. A second search then finds nothing to repair.
    void recoverCopiesTheBackupByteForByteAndKeepsUsableFiles()
    {
        const QString package = buildCase("damaged non-active alternative", newRoot());
        const QByteArray information = PackageFactory::readFile(informationOf(package));
        const QByteArray healthy = PackageFactory::readFile(alternativeOf(package, "000") + "/ProjectData");
        const auto project = Vorn::isProjectRecoverable(package);
        QVERIFY(project.has_value());
        QVERIFY(project->recover());

        for (const char* file : {"/MetaData.plist", "/ProjectData"}) {
            const QByteArray restored = PackageFactory::readFile(alternativeOf(package, "001") + file);
            QVERIFY(!restored.isEmpty());
            QCOMPARE(restored, PackageFactory::readFile(backupOf(package, "001", "01") + file));
        }
        QCOMPARE(PackageFactory::readFile(alternativeOf(package, "000") + "/ProjectData"), healthy);
        QCOMPARE(PackageFactory::readFile(informationOf(package)), information);
        QVERIFY(!Vorn::isProjectRecoverable(package).has_value());
    }

    void rewrittenInformationReadsBackThroughTheReader()
    {
        // No information list and alternatives 000 and 002, with 002's MetaData.plist a day newer,
        // so the search picks 002 as active.
        const QString package =
            PackageFactory(newRoot(), "Rewritten").noInformationFile().alternative(2).build();
        PackageFactory::setModified(alternativeOf(package, "000") + "/MetaData.plist", baseTime);
        PackageFactory::setModified(alternativeOf(package, "002") + "/MetaData.plist", baseTime.addDays(1));
        const auto project = Vorn::isProjectRecoverable(package);
        QVERIFY(project.has_value());
        QCOMPARE(project->alternative, QStringLiteral("002"));
        QVERIFY(project->recover());

        // The rewritten list is binary and reads back through ProjectInformation.
        QVERIFY(PackageFactory::readFile(informationOf(package)).startsWith("bplist00"));
        const Vorn::ProjectInformation information(informationOf(package));
        QCOMPARE(information.getActiveAlternativeDir(), QStringLiteral("002"));
        QCOMPARE(information.getLastSavedWithVersion(), QStringLiteral("Logic Pro X 10.8 (5895)"));
        // 000 and 002 make a count of 2, even though the highest number is 2.
        QCOMPARE(information.getAlternativesCount(), qint64(2));

        const Plist::Dictionary written = Plist::readFile(informationOf(package));
        // The keys are alternative numbers without padding. The first name is the package name,
        // later ones add "-" and the number, and the V2 map uses a placeholder in place of the
        // name.
        const Plist::Dictionary names = {{"0", "Rewritten"}, {"2", "Rewritten-2"}};
        const Plist::Dictionary namesV2 = {{"0", "{PROJECT_NAME}"}, {"2", "{PROJECT_NAME}-2"}};
        QVERIFY(written.at("VariantNames") == Plist::Value(names));
        QVERIFY(written.at("VariantNamesV2") == Plist::Value(namesV2));
        QCOMPARE(written.at("HasProjectFolder").get<bool>(), false);
        QCOMPARE(written.at("BundleVersion").get<qint64>(), qint64(2));
        // rfind from position 0 is a starts-with check on the note.
        QVERIFY(written.at("OrvelleNote").get<std::string>().rfind("Genereted by Orvelle", 0) == 0);
        QVERIFY(!Vorn::isProjectRecoverable(package).has_value());
    }

    // The garbage list is replaced by a readable one naming 000, and 000's ProjectData is left
    // untouched.
    void garbledInformationIsReplaced()
    {
        const QString package =
            buildCase("unreadable information, usable active alternative with newer backups", newRoot());
        const QByteArray projectData =
            PackageFactory::readFile(alternativeOf(package, "000") + "/ProjectData");
        const auto project = Vorn::isProjectRecoverable(package);
        QVERIFY(project.has_value());
        QVERIFY(project->recover());
        QCOMPARE(Vorn::ProjectInformation(informationOf(package)).getActiveAlternativeDir(),
                 QStringLiteral("000"));
        QCOMPARE(PackageFactory::readFile(alternativeOf(package, "000") + "/ProjectData"), projectData);
    }

    void copyFailingHalfwayKeepsBothOriginals()
    {
        const QString package = buildCase("empty ProjectData, backups oldest first", newRoot());
        auto project = Vorn::isProjectRecoverable(package);
        QVERIFY(project.has_value());
        const QString metaData = alternativeOf(package, "000") + "/MetaData.plist";
        const QByteArray originalMetaData = PackageFactory::readFile(metaData);

        // The backup's ProjectData turns into a folder after the search: MetaData.plist copies
        // fine, ProjectData cannot be read.
        const QString backupData = backupOf(package, "000", "03") + "/ProjectData";
        QVERIFY(QFile::remove(backupData));
        QVERIFY(QDir().mkpath(backupData));
        // Stamped anew: the copy must fail, not the check for changes since the search.
        project->stampFiles();
        // The copy throws, and MetaData.plist keeps its original bytes even though its own copy
        // could succeed. Nothing copied is put in place unless both files copy.
        QVERIFY_THROWS_EXCEPTION(Vorn::IOException, project->recover());
        QCOMPARE(PackageFactory::readFile(metaData), originalMetaData);
        QCOMPARE(PackageFactory::readFile(alternativeOf(package, "000") + "/ProjectData"), QByteArray());
        // Only the two original files remain; no partial copy is left in the folder.
        QCOMPARE(QDir(alternativeOf(package, "000")).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    void readOnlyAlternativeKeepsOriginals()
    {
        // Permission bits do not stop a process running as root, so the write would succeed.
        if (geteuid() == 0)
            QSKIP("Running as root: a read-only folder does not stop the copy");
        const QString package = buildCase("empty ProjectData, backups oldest first", newRoot());
        const auto project = Vorn::isProjectRecoverable(package);
        QVERIFY(project.has_value());
        const QString folder = alternativeOf(package, "000");
        const QByteArray originalMetaData = PackageFactory::readFile(folder + "/MetaData.plist");
        // Owner read and execute only, so creating or replacing files in the folder fails.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QVERIFY_THROWS_EXCEPTION(Vorn::IOException, project->recover());
        // Write access is given back before the checks, so the files stay readable and the
        // temporary folder can be removed.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner));
        QCOMPARE(PackageFactory::readFile(folder + "/MetaData.plist"), originalMetaData);
        QCOMPARE(PackageFactory::readFile(folder + "/ProjectData"), QByteArray());
    }

    // Only MetaData.plist is empty: the alternative's ProjectData may be the user's newest work,
    // which the backup's older pair replaces; a copy must survive.
    void repairKeepsTheNewestProjectDataWhenOnlyMetaDataIsEmpty()
    {
        const QString package = withBackups(newRoot(), "NewestData", {0, 1, 2}).build();
        const QString folder = alternativeOf(package, "000");
        QVERIFY(emptyFile(folder + "/MetaData.plist"));
        const QByteArray newest("today's ProjectData, newer than every backup");
        QVERIFY(PackageFactory::writeFile(folder + "/ProjectData", newest));
        const auto project = Vorn::isProjectRecoverable(package);
        QVERIFY(project.has_value());

        QTest::ignoreMessage(QtInfoMsg,
                             QRegularExpression("^Project recovery keeps the files it replaces in:"));
        // The kept folder lies below the data folder and mirrors the package layout, so the
        // replaced ProjectData is found under Alternatives/000.
        const RecoverableProject::Outcome outcome = project->recover();
        QVERIFY(outcome);
        QVERIFY(outcome.keptFolder.startsWith(dataFolderPath() + "/"));
        QCOMPARE(PackageFactory::readFile(outcome.keptFolder + "/Alternatives/000/ProjectData"), newest);
        // The empty MetaData.plist held nothing worth keeping.
        QVERIFY(!QFile::exists(outcome.keptFolder + "/Alternatives/000/MetaData.plist"));
        // The alternative now holds the pair from 02, the newest backup.
        QCOMPARE(PackageFactory::readFile(folder + "/ProjectData"),
                 PackageFactory::readFile(backupOf(package, "000", "02") + "/ProjectData"));
    }

    // recover compares the files with the state recorded at the search and skips the repair when
    // one has changed. The reason names the changed file, and nothing is kept.
    void repairSkipsAProjectSavedSinceTheSearch()
    {
        const QString package = buildCase("empty ProjectData, backups oldest first", newRoot());
        const auto project = Vorn::isProjectRecoverable(package);
        QVERIFY(project.has_value());
        // The user saves the project in the music application before confirming the repair.
        const QString folder = alternativeOf(package, "000");
        const QByteArray saved("saved after the search");
        QVERIFY(PackageFactory::writeFile(folder + "/ProjectData", saved));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Skipping project recovery for:"));
        const RecoverableProject::Outcome outcome = project->recover();
        QVERIFY(outcome.result == RecoverableProject::Outcome::Result::SKIPPED);
        QVERIFY(outcome.reason.contains("Alternatives/000/ProjectData"));
        QVERIFY(outcome.keptFolder.isEmpty());
        QCOMPARE(PackageFactory::readFile(folder + "/ProjectData"), saved);
    }

    void failedRenameDuringRepairPutsBackWhatWasThere_data()
    {
        QTest::addColumn<QString>("failingFile");
        QTest::newRow("first rename fails") << "MetaData.plist";
        QTest::newRow("second rename fails") << "ProjectData";
    }

    // A half-done repair must not leave last week's MetaData.plist beside today's ProjectData, both
    // non-empty, where no later search would find the alternative damaged.
    void failedRenameDuringRepairPutsBackWhatWasThere()
    {
        QFETCH(QString, failingFile);
        const QString package = buildCase("empty ProjectData, backups oldest first", newRoot());
        const QString folder = alternativeOf(package, "000");
        const QByteArray metaData = PackageFactory::readFile(folder + "/MetaData.plist");
        QVERIFY(!metaData.isEmpty());
        const auto project = Vorn::isProjectRecoverable(package);
        QVERIFY(project.has_value());

        // The fake rename fails only when its destination is the chosen name. The first row makes
        // the rename onto MetaData.plist fail, the second the one onto ProjectData.
        const QByteArray failing = QFile::encodeName(failingFile);
        const auto renameAt = [&failing](int directory, const char* from, const char* to) {
            if (failing == to) {
                errno = EIO;
                return -1;
            }
            // Every other rename goes through renameat within the one directory.
            return ::renameat(directory, from, directory, to);
        };
        QVERIFY_THROWS_EXCEPTION(Vorn::IOException, project->recover(renameAt));
        QCOMPARE(PackageFactory::readFile(folder + "/MetaData.plist"), metaData);
        QCOMPARE(PackageFactory::readFile(folder + "/ProjectData"), QByteArray());
        // Two files and nothing staged. The search still finds the package damaged, so the repair
        // can be tried again.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
        QVERIFY(Vorn::isProjectRecoverable(package).has_value());
    }

    // Renames that fail from the third on stop the repair and its undo alike: the message must say
    // which files hold what and where the newest work is kept, and no staged file may stay.
    void repairWhoseUndoFailsSaysWhereEachFileStands()
    {
        const QString package = buildCase("empty ProjectData, backups oldest first", newRoot());
        // With the information list replaced by garbage, the search reports it unreadable.
        QVERIFY(PackageFactory::writeFile(informationOf(package), "garbage"));
        const QString folder = alternativeOf(package, "000");
        const QByteArray metaData = PackageFactory::readFile(folder + "/MetaData.plist");
        const QStringList filesBefore = filesIn(package);
        const auto project = Vorn::isProjectRecoverable(package);
        QVERIFY(project.has_value());
        QVERIFY(!project->informationReadable);

        int renames = 0;
        // The first two renames succeed and put both backup files in place; every later one fails,
        // including the undo's.
        const auto renameAt = [&renames](int directory, const char* from, const char* to) {
            if (++renames >= 3) {
                errno = EIO;
                return -1;
            }
            return ::renameat(directory, from, directory, to);
        };
        QString message;
        try {
            project->recover(renameAt);
        } catch (const Vorn::IOException& exception) {
            message = Vorn::describe(exception);
        }
        // More than three calls means the undo tried at least one rename after the third one
        // failed.
        QVERIFY2(renames > 3, "the undo never tried a rename");
        QVERIFY2(!message.contains("were put back"), qPrintable(message));
        QVERIFY2(message.contains("Alternatives/000/MetaData.plist holds the backup's data"),
                 qPrintable(message));
        QVERIFY2(message.contains("Alternatives/000/ProjectData holds the backup's data"),
                 qPrintable(message));
        const QString kept = dataFolderPath() + "/Repairs/";
        QVERIFY2(message.contains(kept), qPrintable(message));
        // The package holds the same file names as before the repair, so no staged file stayed.
        QCOMPARE(filesIn(package), filesBefore);
        const QStringList keptFolders = QDir(kept).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // One folder under Repairs must be named in the message and hold the alternative's
        // original MetaData.plist.
        QVERIFY(std::any_of(keptFolders.cbegin(), keptFolders.cend(), [&](const QString& name) {
            return message.contains(kept + name) &&
                   PackageFactory::readFile(kept + name + "/Alternatives/000/MetaData.plist") == metaData;
        }));
    }

    // A path without the package extension is refused with a warning and a false outcome, before
    // anything is touched.
    void recoverRefusesWhatItCannotDo()
    {
        RecoverableProject noPackage(m_folder.filePath("NotAPackage"));
        noPackage.restores.append(RecoverableProject::Restore{"000", "00", QDateTime()});
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Attempted to recover project with unsupported "
                                                "extension: "));
        QVERIFY(!noPackage.recover());

        const QString package = buildCase("damaged without backups", newRoot());
        RecoverableProject noBackup(package);
        noBackup.informationReadable = true;
        // "." as the backup resolves to the backups folder itself, which has no MetaData.plist.
        // The restore throws and leaves ProjectData empty.
        noBackup.restores.append(RecoverableProject::Restore{"000", ".", QDateTime()});
        try {
            noBackup.recover();
            QFAIL("A restore without a backup succeeded");
        } catch (const Vorn::IOException& exception) {
            QVERIFY(exception.message().startsWith(
                "Could not recover project from backup! Backup MetaData not found!"));
        }
        QCOMPARE(PackageFactory::readFile(alternativeOf(package, "000") + "/ProjectData"), QByteArray());
    }

    // linked is the path in the package that is replaced by a link, and pointsTo says whether it
    // goes to the outside file or folder. An empty linked means Resources is replaced by a plain
    // file instead.
    void recoverNeverReachesOutOfThePackage_data()
    {
        QTest::addColumn<QString>("linked");
        QTest::addColumn<QString>("pointsTo");
        QTest::newRow("information list links out") << "Resources/ProjectInformation.plist"
                                                    << "file";
        QTest::newRow("Resources links out") << "Resources"
                                             << "folder";
        QTest::newRow("Resources is a file") << ""
                                             << "";
        QTest::newRow("alternative file links out") << "Alternatives/000/MetaData.plist"
                                                    << "file";
        QTest::newRow("backup file links out") << "Alternatives/000/Project File Backups/01/ProjectData"
                                               << "file";
    }

    // A repair that would write (or copy from) a file elsewhere through a link in the package, or
    // cannot write its new information list, throws and reports no success.
    void recoverNeverReachesOutOfThePackage()
    {
        QFETCH(QString, linked);
        QFETCH(QString, pointsTo);
        const QString root = newRoot();
        const QString outside = root + "/outside";
        const QString precious = outside + "/precious";
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(PackageFactory::writeFile(precious, "precious"));

        PackageFactory factory = withBackups(root, "Reaching", {0, 1});
        // Rows under Alternatives empty ProjectData so that a restore runs; the others drop the
        // information list so that the repair must write one.
        const bool restoring = linked.startsWith("Alternatives");
        if (!restoring)
            factory.noInformationFile();
        const QString package = factory.build();
        const QString projectData = alternativeOf(package, "000") + "/ProjectData";
        if (restoring)
            QVERIFY(emptyFile(projectData));
        const QByteArray projectDataBefore = PackageFactory::readFile(projectData);
        if (!linked.isEmpty()) {
            // removeRecursively clears a folder and remove deletes a file, so either kind of entry
            // can be replaced by the link.
            QVERIFY(QDir(package + "/" + linked).removeRecursively());
            QFile::remove(package + "/" + linked);
            QVERIFY(QFile::link(pointsTo == "file" ? precious : outside, package + "/" + linked));
        } else {
            QVERIFY(QDir(package + "/Resources").removeRecursively());
            QVERIFY(PackageFactory::writeFile(package + "/Resources", "in the way"));
        }

        const auto project = Vorn::isProjectRecoverable(package);
        QVERIFY(project.has_value());
        QVERIFY_THROWS_EXCEPTION(Vorn::IOException, project->recover());
        QCOMPARE(PackageFactory::readFile(precious), QByteArray("precious"));
        // The outside folder holds only its one file afterwards, so nothing was created there
        // through a linked Resources.
        QCOMPARE(QDir(outside).entryList(QDir::Files | QDir::Hidden), QStringList{"precious"});
        // ProjectData is unchanged, whether it was emptied for the restore or left healthy.
        QCOMPARE(PackageFactory::readFile(projectData), projectDataBefore);
    }

    // Damaged packages that cannot be repaired used to be dropped without a word: they are
    // returned (and logged) apart from the repairable ones.
    void searchWalksRootsInNameOrderSkippingHiddenAndLinks()
    {
        const QString root = newRoot();
        // The package in the hidden folder is damaged but must not be reported at all, because
        // hidden folders are skipped.
        QVERIFY(QDir().mkpath(root + "/b/.hidden"));
        const QString second = buildCase("no information list", root + "/b");
        const QString first = buildCase("damaged non-active alternative", root + "/a");
        buildCase("healthy", root + "/a");
        buildCase("damaged without backups", root + "/b/.hidden");
        const QString lost = buildCase("damaged without backups", root + "/c");
        // Links to packages are skipped too, so neither the listed nor the lost package appears
        // twice.
        QVERIFY(QFile::link(second, root + "/Linked.logicx"));
        QVERIFY(QFile::link(lost, root + "/LinkedLost.logicx"));
        const QString otherRoot = newRoot();
        const QString third = buildCase("ignored names", otherRoot);
        const QString allDamaged = buildCase("damaged, every backup damaged", otherRoot);

        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(R"(^Damaged project cannot be recovered: ".*/c/Lost\.logicx")"));
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(R"(^Damaged project cannot be recovered: ".*/AllDamaged\.logicx")"));
        // Results follow the order of the roots and, within a root, the name order: a before b in
        // the first root, then the second root.
        const Vorn::RecoverySearchResult found = Vorn::findDamagedProjects({root, otherRoot});
        QStringList paths;
        for (const RecoverableProject& project : found.recoverable)
            paths << project.getPath();
        QCOMPARE(paths, (QStringList{first, second, third}));
        QStringList unrecoverable;
        for (const Vorn::RecoverySearchResult::Unrecoverable& package : found.unrecoverable)
            unrecoverable << package.path + ": " + package.reason;
        // Unrecoverable packages come with their reasons, in the same walk order.
        QCOMPARE(unrecoverable,
                 (QStringList{lost + ": Alternatives/000 is damaged and has no automatic backup",
                              allDamaged + ": Alternatives/000 is damaged and has no usable automatic "
                                           "backup (3 damaged backups)"}));
    }

    // A real package copy is healthy until its ProjectData is emptied. The search then picks 02,
    // the newest after restamping, and the repair copies both files and leaves a readable
    // information list.
    void realFixtureWithEmptiedProjectDataIsRepairedFromItsNewestBackup()
    {
        const QString root = newRoot();
        const QString package = PackageFactory::copyFixture("GlitterBalloons.logicx", root);
        QVERIFY(!package.isEmpty());
        // The fixture's backup times lie within one millisecond; give them a clear order.
        for (const QString& backup : {QString("00"), QString("01"), QString("02")})
            QVERIFY(PackageFactory::setModified(backupOf(package, "000", backup) + "/MetaData.plist",
                                                baseTime.addDays(backup.toInt())));
        // Before its ProjectData is emptied, the package is not listed.
        QVERIFY(!Vorn::isProjectRecoverable(package).has_value());
        QVERIFY(emptyFile(alternativeOf(package, "000") + "/ProjectData"));

        const QList<RecoverableProject> found = Vorn::findRecoverableProjects({root});
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().getPath(), package);
        QCOMPARE(found.first().alternative, QStringLiteral("000"));
        QCOMPARE(found.first().backup, QStringLiteral("02"));
        QVERIFY(found.first().recover());

        const QString backup = backupOf(package, "000", "02");
        QCOMPARE(PackageFactory::readFile(alternativeOf(package, "000") + "/ProjectData"),
                 PackageFactory::readFile(backup + "/ProjectData"));
        QCOMPARE(PackageFactory::readFile(alternativeOf(package, "000") + "/MetaData.plist"),
                 PackageFactory::readFile(backup + "/MetaData.plist"));
        QCOMPARE(Vorn::ProjectInformation(informationOf(package)).getLastSavedWithVersion(),
                 QStringLiteral("Logic Pro X 10.1.1 (3683.37)"));
        // Once repaired, the package is no longer found.
        QVERIFY(Vorn::findRecoverableProjects({root}).isEmpty());
    }
};

ORVELLE_TEST_MAIN(TestProjectRecovery)
#include "tst_projectrecovery.moc"
