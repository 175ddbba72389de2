/*
 * Tests how ProjectData and ProjectInformation read a project package. Values come from two real
 * fixture packages and from packages built by PackageFactory. The tests check conversion and range
 * checking of the active variant and the count of alternatives. They also check the exception and
 * message for a missing field, a wrong kind, an unreadable file, a named pipe, a list that is no
 * dictionary and a link inside the package. Each test builds a new package under one QTemporaryDir
 * through factory(). messageOf runs a step and returns the message of the Vorn::Exception it
 * throws, while Plist::Error is checked with QVERIFY_THROWS_EXCEPTION.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "core/exception.h"
#include "platform/nofollowopen.h"
#include "projects/packagefolder.h"
#include "projects/plist/plisterror.h"
#include "projects/projectdata.h"
#include "projects/projectinformation.h"
#include "support/packagefactory.h"
#include "support/testenvironment.h"

using OrvelleTest::PackageFactory;
using Vorn::ProjectData;
using Vorn::ProjectInformation;

namespace {

// Builds the path even when the package does not exist, as unreadableFilesThrowNamingTheFile
// needs.
QString informationOf(const QString& package)
{
    return package + QStringLiteral("/Resources/ProjectInformation.plist");
}

// Returns an empty string when the action throws nothing, so a comparison with an expected message
// also fails when no exception occurs. An exception of any other type passes through to the test.
QString messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Vorn::Exception& exception) {
        return exception.message();
    }
    return QString();
}

} // namespace

class TestProjectData : public QObject
{
    Q_OBJECT

private:
    // Holds every package built here, and is removed with the test object.
    QTemporaryDir m_folder;
    int m_packages = 0;

    // Increments the counter before use, so the first package is Song1.
    // linkInsidePackageIsNotReadThrough reads m_packages afterwards to name its elsewhere folder
    // after the package just built.
    PackageFactory factory()
    {
        return PackageFactory(m_folder.path(), QStringLiteral("Song%1").arg(++m_packages));
    }

private slots:
    // integerTempo records whether the fixture stores its tempo as an integer (GlitterBalloons,
    // 120) or as a real (cakes-of-pan, 100.0).
    void realFixturesReadTheirDocumentedValues_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("version");
        QTest::addColumn<double>("tempo");
        QTest::addColumn<bool>("integerTempo");
        QTest::addColumn<qint64>("tracks");

        QTest::newRow("GlitterBalloons") << "GlitterBalloons.logicx"
                                         << "Logic Pro X 10.1.1 (3683.37)" << 120.0 << true << qint64(31);
        QTest::newRow("cakes-of-pan") << "cakes-of-pan.logicx"
                                      << "GarageBand 10.3.4 (5187)" << 100.0 << false << qint64(14);
    }

    void realFixturesReadTheirDocumentedValues()
    {
        QFETCH(QString, package);
        QFETCH(QString, version);
        QFETCH(double, tempo);
        QFETCH(bool, integerTempo);
        QFETCH(qint64, tracks);

        // Fixture packages are read in place from the fixtures folder, not copied.
        const ProjectData data(QStringLiteral(ORVELLE_FIXTURES_DIR) + QLatin1Char('/') + package);
        QCOMPARE(data.logicVersion(), version);
        QCOMPARE(data.bpm(), tempo);
        // bpm() gives a double from either stored kind, while getMetaData returns only the stored
        // kind and throws Vorn::IOException when asked for the other.
        if (integerTempo) {
            QCOMPARE(data.getMetaData<qint64>("BeatsPerMinute"), qint64(tempo));
            QVERIFY_THROWS_EXCEPTION(Vorn::IOException, data.getMetaData<double>("BeatsPerMinute"));
        } else {
            QCOMPARE(data.getMetaData<double>("BeatsPerMinute"), tempo);
            QVERIFY_THROWS_EXCEPTION(Vorn::IOException, data.getMetaData<qint64>("BeatsPerMinute"));
        }
        QCOMPARE(data.songKey(), QStringLiteral("C"));
        QCOMPARE(data.songGenderKey(), QStringLiteral("major"));
        QCOMPARE(data.songSignatureNumerator(), qint64(4));
        QCOMPARE(data.songSignatureDenominator(), qint64(4));
        QCOMPARE(data.sampleRate(), qint64(44100));
        QCOMPARE(data.numberOfTracks(), tracks);
        QCOMPARE(data.alternativeCount(), qint64(1));
        QCOMPARE(data.projectExtension(), QStringLiteral("logicx"));
        QVERIFY(data.created().isValid());
        QVERIFY(data.lastModified().isValid());
    }

    void syntheticValuesReadBackInBothForms_data()
    {
        QTest::addColumn<bool>("xml");
        QTest::newRow("binary") << false;
        QTest::newRow("xml") << true;
    }

    void syntheticValuesReadBackInBothForms()
    {
        QFETCH(bool, xml);
        // Whole seconds only; it is set as the information list's modification time, and
        // lastModified must return it unchanged.
        const QDateTime modified(QDate(2022, 3, 4), QTime(5, 6, 7));
        const QString package =
            factory()
                .format(xml ? PackageFactory::Format::XML : PackageFactory::Format::BINARY)
                .tempo(92.5)
                .key("F#", "minor")
                .signature(7, 8)
                .sampleRate(96000)
                .trackCount(64)
                .lastSavedFrom("Logic Pro 11.0 (6000)")
                .build();
        QVERIFY(PackageFactory::setModified(informationOf(package), modified));

        const ProjectData data(package);
        QCOMPARE(data.bpm(), 92.5);
        QCOMPARE(data.songKey(), QStringLiteral("F#"));
        QCOMPARE(data.songGenderKey(), QStringLiteral("minor"));
        QCOMPARE(data.songSignatureNumerator(), qint64(7));
        QCOMPARE(data.songSignatureDenominator(), qint64(8));
        QCOMPARE(data.sampleRate(), qint64(96000));
        QCOMPARE(data.numberOfTracks(), qint64(64));
        QCOMPARE(data.logicVersion(), QStringLiteral("Logic Pro 11.0 (6000)"));
        QCOMPARE(data.lastModified(), modified);
    }

    // Values 0 to 999 name a three-digit, zero-padded folder, so 7 gives 007. 1000 and negative
    // values log a critical message and fall back to 000, while the text form keeps the stored
    // value. An absent ActiveVariant reads as 0.
    void activeVariantIsConvertedThenRangeChecked_data()
    {
        QTest::addColumn<QVariant>("variant");
        QTest::addColumn<QString>("activeVariant");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("outOfRange");

        QTest::newRow("absent") << QVariant() << "0"
                                << "000" << false;
        QTest::newRow("0") << QVariant(0) << "0"
                           << "000" << false;
        QTest::newRow("7") << QVariant(7) << "7"
                           << "007" << false;
        QTest::newRow("999") << QVariant(999) << "999"
                             << "999" << false;
        QTest::newRow("1000") << QVariant(1000) << "1000"
                              << "000" << true;
        QTest::newRow("-1") << QVariant(-1) << "-1"
                            << "000" << true;
        QTest::newRow("-99") << QVariant(-99) << "-99"
                             << "000" << true;
    }

    void activeVariantIsConvertedThenRangeChecked()
    {
        QFETCH(QVariant, variant);
        QFETCH(QString, activeVariant);
        QFETCH(QString, folder);
        QFETCH(bool, outOfRange);

        PackageFactory builder = factory();
        // An invalid QVariant leaves ActiveVariant out of the information list.
        if (variant.isValid())
            builder.activeVariant(variant.toLongLong());
        const QString package = builder.build();
        // The test fails unless this exact critical message is logged. The pattern keeps two
        // spaces before the quoted value, as the message is printed.
        if (outOfRange)
            QTest::ignoreMessage(
                QtCriticalMsg,
                QRegularExpression("^Improper alternative variant. Out of expected range 0-999. "
                                   "ActiveVariant:  \"" +
                                   activeVariant + "\"$"));
        const ProjectInformation information(informationOf(package));
        QCOMPARE(information.getActiveVariant(), activeVariant);
        QCOMPARE(information.getActiveAlternativeDir(), folder);
    }

    void activeVariantOfAnotherKindThrows()
    {
        // The text "1" is not converted to an integer; construction throws with a message naming
        // both kinds.
        const QString package = factory().information("ActiveVariant", "1").build();
        const QString message = messageOf([&] { ProjectInformation information(informationOf(package)); });
        QCOMPARE(message, QStringLiteral(
                              "Could not retrieve project information 'ActiveVariant'. Bad any cast to type: "
                              "integer from string"));
    }

    // An absent or empty VariantNamesV2 still counts one alternative; one or three names count one
    // or three.
    void alternativesCountFollowsVariantNamesV2_data()
    {
        QTest::addColumn<QVariant>("names");
        QTest::addColumn<qint64>("count");
        QTest::newRow("absent") << QVariant() << qint64(1);
        QTest::newRow("empty") << QVariant(QStringList()) << qint64(1);
        QTest::newRow("one") << QVariant(QStringList{"A"}) << qint64(1);
        QTest::newRow("three") << QVariant(QStringList{"A", "B", "C"}) << qint64(3);
    }

    void alternativesCountFollowsVariantNamesV2()
    {
        QFETCH(QVariant, names);
        QFETCH(qint64, count);
        PackageFactory builder = factory();
        if (names.isValid())
            builder.variantNamesV2(names.toStringList());
        const ProjectInformation information(informationOf(builder.build()));
        QCOMPARE(information.getAlternativesCount(), count);
    }

    void missingLastSavedFromThrowsAtConstruction()
    {
        // LastSavedFrom is read while ProjectData is built, so leaving it out throws at
        // construction, unlike the metadata fields in the next test.
        const QString package = factory().withoutInformation("LastSavedFrom").build();
        QCOMPARE(messageOf([&] { ProjectData data(package); }),
                 QStringLiteral("Could not find project meta data field named 'LastSavedFrom'"));
    }

    void missingSongKeyThrowsOnlyWhenRead()
    {
        // SongKey is left out and the tempo is stored as text. Construction still succeeds,
        // because both are read only when asked for.
        const QString package = factory().withoutMetaData("SongKey").tempo("fast").build();
        const ProjectData data(package);
        // Fields read on demand still work; 8 tracks is the factory's default, as the end of
        // linkInsidePackageIsNotReadThrough also expects.
        QCOMPARE(data.numberOfTracks(), qint64(8));
        QCOMPARE(messageOf([&] { data.songKey(); }),
                 QStringLiteral("Could not find project meta data field named 'SongKey'"));
        // The tempo stored as a string fails the cast to real only when bpm() reads it.
        QCOMPARE(messageOf([&] { data.bpm(); }),
                 QStringLiteral(
                     "Could not retrieve project meta data 'BeatsPerMinute'. Bad any cast to type: real "
                     "from string"));
    }

    void unreadableFilesThrowNamingTheFile()
    {
        const QString missing = m_folder.filePath("Missing.logicx");
        // A missing package reports the path of its information list.
        QCOMPARE(messageOf([&] { ProjectInformation information(informationOf(missing)); }),
                 "File not foundFile: " + informationOf(missing));

        // The active alternative 001 was never written.
        const QString package = factory().activeVariant(1).build();
        // The error names the metadata path under 001, which the active variant selects, not 000,
        // which exists.
        QCOMPARE(messageOf([&] { ProjectData data(package); }),
                 "Could not open file.File: " + package + "/Alternatives/001/MetaData.plist");
    }

    void namedPipeInPlaceOfAListThrowsInsteadOfBlocking_data()
    {
        QTest::addColumn<QString>("list");
        QTest::newRow("information") << "Resources/ProjectInformation.plist";
        QTest::newRow("metadata") << "Alternatives/000/MetaData.plist";
    }

    // Opening a pipe waits for a writer: one odd file would stall every reader of the package.
    void namedPipeInPlaceOfAListThrowsInsteadOfBlocking()
    {
        QFETCH(QString, list);
        const QString package = factory().build();
        const QString path = package + "/" + list;
        // The built list is replaced by a FIFO at the same path. ProjectData must throw and name
        // it, rather than wait in open.
        QVERIFY(QFile::remove(path));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        QCOMPARE(messageOf([&] { ProjectData data(package); }), "Could not open file.File: " + path);
    }

    // Garbage, a top-level array and an empty file must each raise Plist::Error, both from
    // ProjectInformation alone and from ProjectData.
    void informationThatIsNoDictionaryRaisesPlistError_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("garbage") << QByteArray("\x00\x01garbage", 9);
        QTest::newRow("top-level array") << QByteArray("<plist version=\"1.0\"><array/></plist>");
        QTest::newRow("empty") << QByteArray();
    }

    void informationThatIsNoDictionaryRaisesPlistError()
    {
        QFETCH(QByteArray, content);
        const QString package = factory().build();
        QVERIFY(PackageFactory::writeFile(informationOf(package), content));
        QVERIFY_THROWS_EXCEPTION(Plist::Error, ProjectInformation(informationOf(package)));
        QVERIFY_THROWS_EXCEPTION(Plist::Error, ProjectData{package});
    }

    void linkInsidePackageIsNotReadThrough_data()
    {
        QTest::addColumn<QString>("linked");
        QTest::addColumn<bool>("openat2");
        // Every path is made a link once with openat2 and once without, from each top folder down
        // to each list.
        for (const bool openat2 : {true, false}) {
            // Kernels without openat2 open one component at a time.
            const char* const way = openat2 ? "" : ", one component at a time";
            QTest::addRow("Resources folder%s", way) << "Resources" << openat2;
            QTest::addRow("information list%s", way) << "Resources/ProjectInformation.plist" << openat2;
            QTest::addRow("Alternatives folder%s", way) << "Alternatives" << openat2;
            QTest::addRow("alternative folder%s", way) << "Alternatives/000" << openat2;
            QTest::addRow("MetaData list%s", way) << "Alternatives/000/MetaData.plist" << openat2;
        }
    }

    // What a link in a package leads to is not the package's own: a record read through it would
    // describe another project (or a folder outside every monitored one).
    void linkInsidePackageIsNotReadThrough()
    {
        QFETCH(QString, linked);
        QFETCH(bool, openat2);
        const QString package = factory().build();
        const QString elsewhere = m_folder.filePath(QStringLiteral("elsewhere%1").arg(m_packages));
        // The real item moves out of the package and a link to it takes its place. The target is
        // valid, so only the link can make the read fail.
        QVERIFY(QDir().rename(package + QLatin1Char('/') + linked, elsewhere));
        QVERIFY(QFile::link(elsewhere, package + QLatin1Char('/') + linked));

        // The scope guard turns openat2 back on when the test leaves by any path, including a
        // failed check below.
        Vorn::NoFollowOpen::useOpenat2ForTesting(openat2);
        const auto restore = qScopeGuard([] { Vorn::NoFollowOpen::useOpenat2ForTesting(true); });
        // QVERIFY2 prints the actual message when it lacks the expected text.
        const QString message = messageOf([&package] { ProjectData{package}; });
        QVERIFY2(message.contains(QStringLiteral("Links inside a project package are not followed")),
                 qPrintable(message));
        // The package read whole again once the link is gone.
        QVERIFY(QFile::remove(package + QLatin1Char('/') + linked));
        // With the item back in place, the read succeeds, showing the earlier failure came from
        // the link alone.
        QVERIFY(QDir().rename(elsewhere, package + QLatin1Char('/') + linked));
        QCOMPARE(ProjectData(package).numberOfTracks(), qint64(8));
    }
};

ORVELLE_TEST_MAIN(TestProjectData)
#include "tst_projectdata.moc"
