/*
 * Checks that the Settings accessors agree, key by key, with the settings file that rawFile opens
 * directly at settingsFilePath(). Each data-driven row pairs a setter with the key and value it
 * must leave in the file, or pairs a value put straight into the file with the getter that must
 * read it back. Both sides are compared as text. Further tests pin the values read when nothing is
 * stored, the bit array round trip, and how text that is no number is read. init runs before every
 * row, so each row starts from whatever clearFolders leaves.
 */
#include <functional>
#include <optional>

#include <QBitArray>
#include <QSettings>
#include <QTest>

#include "core/constants.h"
#include "core/settings.h"
#include "support/testenvironment.h"

using namespace Vorn;

namespace {

using Write = std::function<void()>;
// What the typed accessor reads, as a variant; invalid for "nothing stored".
using Read = std::function<QVariant()>;

// Turns the result of an optional-returning accessor into a QVariant, so an empty result becomes
// an invalid variant that the getter test rejects through isValid.
template <typename T> QVariant orInvalid(const std::optional<T>& value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

// Opens the same file the accessors use, bypassing them, in the platform's native format. Each
// call gives a fresh QSettings, and a temporary one writes its changes out when it is destroyed at
// the end of its statement.
QSettings rawFile()
{
    return QSettings(settingsFilePath(), QSettings::NativeFormat);
}

} // namespace

// Registering the two function types lets them be stored in QTest data columns, which only take
// registered metatypes.
Q_DECLARE_METATYPE(Write)
Q_DECLARE_METATYPE(Read)

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and before each data row, so no row sees values another one
    // left behind.
    void init() { OrvelleTest::TestEnvironment::clearFolders(); }

    void eachSetterWritesTheKeyStoredFilesUse_data();
    void eachSetterWritesTheKeyStoredFilesUse();
    void eachGetterReadsTheKeyStoredFilesUse_data();
    void eachGetterReadsTheKeyStoredFilesUse();
    void nothingStoredReadsAsNothingOrTheDefault();
    void openFoldersKeepTheirBits();
    void sidebarWidthThatIsNoNumberReadsAsZeroAndSaysSo();
    void numbersStoredAsTextReadAsZero();
    void sortOrderWritesItsThreeKeys();
};

// Each row holds a setter call, the key it must write, and the value expected there, which is
// compared later as text.
void TestSettings::eachSetterWritesTheKeyStoredFilesUse_data()
{
    QTest::addColumn<Write>("write");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("completedWizard") << Write([] { Settings::setCompletedWizard(true); })
                                     << QStringLiteral("completedWizard") << QVariant(true);
    // The log level is expected as its integer value, so QtWarningMsg is compared through the text
    // of that int.
    QTest::newRow("logLevel") << Write([] { Settings::setLogLevel(QtWarningMsg); })
                              << QStringLiteral("logLevel") << QVariant(int(QtWarningMsg));
    QTest::newRow("genreFromDir") << Write([] { Settings::setGenreFromDir(true); })
                                  << QStringLiteral("genreFromDir") << QVariant(true);
    QTest::newRow("launchARAInRosetta") << Write([] { Settings::setOpenAraProjectsAsIntel(true); })
                                        << QStringLiteral("launchARAInRosetta") << QVariant(true);
    QTest::newRow("lastSearchTerm") << Write([] { Settings::setLastSearchTerm(QStringLiteral("drums")); })
                                    << QStringLiteral("lastSearchTerm") << QVariant(QStringLiteral("drums"));
    QTest::newRow("hideCompleted") << Write([] { Settings::setHideCompleted(false); })
                                   << QStringLiteral("hideCompleted") << QVariant(false);
    QTest::newRow("hideIgnored") << Write([] { Settings::setHideIgnored(false); })
                                 << QStringLiteral("hideIgnored") << QVariant(false);
    // Byte arrays such as the window geometry and the splitter states must come back with the same
    // bytes.
    QTest::newRow("windowGeo") << Write([] { Settings::setWindowGeometry("geometry"); })
                               << QStringLiteral("windowGeo") << QVariant(QByteArray("geometry"));
    QTest::newRow("sidebarSplitterState")
        << Write([] { Settings::setSidebarSplitterState("sidebar"); })
        << QStringLiteral("sidebarSplitterState") << QVariant(QByteArray("sidebar"));
    QTest::newRow("projectDetailsSplitterState")
        << Write([] { Settings::setDetailsSplitterState("details"); })
        << QStringLiteral("projectDetailsSplitterState") << QVariant(QByteArray("details"));
    QTest::newRow("filterSliderPos") << Write([] { Settings::setFilterSliderPos(180); })
                                     << QStringLiteral("filterSliderPos") << QVariant(180);
    // This id is above the signed 64-bit maximum, so it is expected as its exact decimal text; a
    // signed or floating round trip would change the digits.
    QTest::newRow("lastEventId") << Write([] { Settings::setLastEventId(Q_UINT64_C(18446744073709551000)); })
                                 << QStringLiteral("lastEventId")
                                 << QVariant(QStringLiteral("18446744073709551000"));
    // The count is expected as an unsigned value, and its text "2" is what gets compared.
    QTest::newRow("eventCatchupAttempts") << Write([] { Settings::setEventCatchupAttempts(2); })
                                          << QStringLiteral("eventCatchupAttempts") << QVariant(2u);
    QTest::newRow("searchWasInProgress") << Write([] { Settings::setSearchWasInProgress(true); })
                                         << QStringLiteral("searchWasInProgress") << QVariant(true);
}

void TestSettings::eachSetterWritesTheKeyStoredFilesUse()
{
    QFETCH(Write, write);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    write();
    const QSettings settings = rawFile();
    // The key must exist, not merely read back as an empty value.
    QVERIFY(settings.contains(key));
    // Both sides are turned into text, so the check holds whether the file gives back the original
    // type or a string; for example, true reads as "true" on either side.
    QCOMPARE(settings.value(key).toString(), expected.toString());
}

// Each row stores a value under a key directly and pairs it with the accessor that must read it.
// Optional accessors go through orInvalid, so an empty result is caught.
void TestSettings::eachGetterReadsTheKeyStoredFilesUse_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<Read>("read");
    QTest::newRow("completedWizard") << QStringLiteral("completedWizard") << QVariant(false)
                                     << Read([] { return orInvalid(Settings::completedWizard()); });
    QTest::newRow("logLevel") << QStringLiteral("logLevel") << QVariant(int(QtCriticalMsg))
                              << Read([] { return orInvalid(Settings::logLevel()); });
    QTest::newRow("genreFromDir") << QStringLiteral("genreFromDir") << QVariant(true)
                                  << Read([] { return QVariant(Settings::genreFromDir()); });
    QTest::newRow("launchARAInRosetta") << QStringLiteral("launchARAInRosetta") << QVariant(true)
                                        << Read([] { return QVariant(Settings::openAraProjectsAsIntel()); });
    QTest::newRow("lastSearchTerm") << QStringLiteral("lastSearchTerm")
                                    << QVariant(QStringLiteral("vocal take"))
                                    << Read([] { return orInvalid(Settings::lastSearchTerm()); });
    // The sort index and sort order accessors return plain values rather than optionals, so an
    // empty result cannot happen here.
    QTest::newRow("lastSortOrderIndex") << QStringLiteral("lastSortOrderIndex") << QVariant(3)
                                        << Read([] { return QVariant(Settings::lastSortOrderIndex()); });
    QTest::newRow("lastSortOrder") << QStringLiteral("lastSortOrder") << QVariant(int(Qt::DescendingOrder))
                                   << Read([] { return QVariant(Settings::lastSortOrder()); });
    QTest::newRow("hideCompleted") << QStringLiteral("hideCompleted") << QVariant(false)
                                   << Read([] { return QVariant(Settings::hideCompleted()); });
    QTest::newRow("hideIgnored") << QStringLiteral("hideIgnored") << QVariant(false)
                                 << Read([] { return QVariant(Settings::hideIgnored()); });
    QTest::newRow("windowGeo") << QStringLiteral("windowGeo") << QVariant(QByteArray("geometry"))
                               << Read([] { return orInvalid(Settings::windowGeometry()); });
    QTest::newRow("sidebarSplitterState")
        << QStringLiteral("sidebarSplitterState") << QVariant(QByteArray("sidebar"))
        << Read([] { return orInvalid(Settings::sidebarSplitterState()); });
    QTest::newRow("projectDetailsSplitterState")
        << QStringLiteral("projectDetailsSplitterState") << QVariant(QByteArray("details"))
        << Read([] { return orInvalid(Settings::detailsSplitterState()); });
    QTest::newRow("filterSliderPos") << QStringLiteral("filterSliderPos") << QVariant(180)
                                     << Read([] { return orInvalid(Settings::filterSliderPos()); });
    // This id is above the 32-bit range, so a read that narrows it would change its text.
    QTest::newRow("lastEventId") << QStringLiteral("lastEventId") << QVariant(Q_UINT64_C(4294967296123))
                                 << Read([] { return orInvalid(Settings::lastEventId()); });
    QTest::newRow("eventCatchupAttempts") << QStringLiteral("eventCatchupAttempts") << QVariant(3u)
                                          << Read([] { return QVariant(Settings::eventCatchupAttempts()); });
    QTest::newRow("searchWasInProgress") << QStringLiteral("searchWasInProgress") << QVariant(true)
                                         << Read([] { return QVariant(Settings::searchWasInProgress()); });
}

void TestSettings::eachGetterReadsTheKeyStoredFilesUse()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(Read, read);
    // The temporary QSettings is destroyed at the end of this statement, which writes the value
    // out before the accessor reads it.
    rawFile().setValue(key, stored);
    const QVariant value = read();
    // An invalid variant means an optional accessor returned nothing although a value was stored.
    QVERIFY(value.isValid());
    QCOMPARE(value.toString(), stored.toString());
}

// With nothing stored, optional accessors return empty and plain flags read false. The two hide
// flags read true, the sort index reads -1, the sort order reads ascending, and the catch-up count
// reads 0.
void TestSettings::nothingStoredReadsAsNothingOrTheDefault()
{
    QVERIFY(!Settings::completedWizard());
    QVERIFY(!Settings::logLevel());
    QVERIFY(!Settings::lastSearchTerm());
    QVERIFY(!Settings::genreFromDir());
    QVERIFY(!Settings::openAraProjectsAsIntel());
    QVERIFY(Settings::hideCompleted());
    QVERIFY(Settings::hideIgnored());
    QCOMPARE(Settings::lastSortOrderIndex(), -1);
    QCOMPARE(Settings::lastSortOrder(), int(Qt::AscendingOrder));
    QVERIFY(!Settings::windowGeometry());
    QVERIFY(!Settings::filterFoldersExpanded());
    QVERIFY(!Settings::sidebarSplitterState());
    QVERIFY(!Settings::detailsSplitterState());
    QVERIFY(!Settings::filterSliderPos());
    QVERIFY(!Settings::lastEventId());
    QCOMPARE(Settings::eventCatchupAttempts(), 0u);
    QVERIFY(!Settings::searchWasInProgress());
}

// The sidebar's open folders go out and come back bit for bit under "filtersCollapseState".
void TestSettings::openFoldersKeepTheirBits()
{
    // Ten bits with only bits 1 and 9 set, so a lost length or a shifted bit both show.
    QBitArray open(10);
    open.setBit(1);
    open.setBit(9);
    Settings::setFilterFoldersExpanded(open);
    QCOMPARE(rawFile().value(QStringLiteral("filtersCollapseState")).toBitArray(), open);
    // value_or maps an empty result to an empty QBitArray, which can never equal the ten-bit one,
    // so a missing read fails as well.
    QCOMPARE(Settings::filterFoldersExpanded().value_or(QBitArray()), open);
}

// A width that is no number is told apart from one never stored: the sidebar keeps its splitter
// for the one and opens at its default for the other.
void TestSettings::sidebarWidthThatIsNoNumberReadsAsZeroAndSaysSo()
{
    rawFile().setValue(QStringLiteral("filterSliderPos"), QStringLiteral("wide"));
    // Starts true, so a false afterwards proves that the accessor wrote to the flag.
    bool isNumber = true;
    // For text that is no number, a present zero is expected rather than an empty optional.
    QCOMPARE(Settings::filterSliderPos(&isNumber), std::optional<int>(0));
    QVERIFY(!isNumber);
}

// A stored id or count that is no number must neither pass for a resume point nor stop the count.
void TestSettings::numbersStoredAsTextReadAsZero()
{
    rawFile().setValue(QStringLiteral("lastEventId"), QStringLiteral("not a number"));
    // "-1" is the text of a negative number, which the unsigned count must not accept.
    rawFile().setValue(QStringLiteral("eventCatchupAttempts"), QStringLiteral("-1"));
    QCOMPARE(Settings::lastEventId(), std::optional<quint64>(0));
    // The message must be announced before the call that logs it. QTest fails the test if an
    // announced message never arrives.
    QTest::ignoreMessage(QtCriticalMsg,
                         "Failed to read and convert 'eventCatchupAttempts' settings! Defaulting to 0");
    QCOMPARE(Settings::eventCatchupAttempts(), 0u);
}

void TestSettings::sortOrderWritesItsThreeKeys()
{
    // One call must write the name, the index and the order, each under its own key.
    Settings::setLastSortOrder(QStringLiteral("tempo"), 4, Qt::DescendingOrder);
    const QSettings settings = rawFile();
    QCOMPARE(settings.value(QStringLiteral("lastSortOrderName")).toString(), QStringLiteral("tempo"));
    QCOMPARE(settings.value(QStringLiteral("lastSortOrderIndex")).toInt(), 4);
    QCOMPARE(settings.value(QStringLiteral("lastSortOrder")).toInt(), int(Qt::DescendingOrder));
}

ORVELLE_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
