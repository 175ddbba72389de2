#include <functional>

#include <QSettings>
#include <QTest>

#include "core/constants.h"
#include "core/settings.h"
#include "support/testenvironment.h"

using Vorn::Settings;

namespace {

using Write = std::function<void()>;
// What the typed accessor reads, as a variant; invalid for "nothing stored".
using Read = std::function<QVariant()>;

template <typename T> QVariant orInvalid(const std::optional<T>& value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

QSettings rawFile()
{
    return QSettings(settingsFilePath(), QSettings::NativeFormat);
}

} // namespace

Q_DECLARE_METATYPE(Write)
Q_DECLARE_METATYPE(Read)

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init() { OrvelleTest::TestEnvironment::clearFolders(); }

    void eachSetterWritesTheKeyStoredFilesUse_data();
    void eachSetterWritesTheKeyStoredFilesUse();
    void eachGetterReadsTheKeyStoredFilesUse_data();
    void eachGetterReadsTheKeyStoredFilesUse();
    void nothingStoredReadsAsNothingOrOff();
    void sortOrderWritesItsThreeKeys();
};

void TestSettings::eachSetterWritesTheKeyStoredFilesUse_data()
{
    QTest::addColumn<Write>("write");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("completedWizard") << Write([] { Settings::setCompletedWizard(true); })
                                     << QStringLiteral("completedWizard") << QVariant(true);
    QTest::newRow("logLevel") << Write([] { Settings::setLogLevel(QtWarningMsg); })
                              << QStringLiteral("logLevel") << QVariant(int(QtWarningMsg));
    QTest::newRow("genreFromDir") << Write([] { Settings::setGenreFromDir(true); })
                                  << QStringLiteral("genreFromDir") << QVariant(true);
    QTest::newRow("launchARAInRosetta") << Write([] { Settings::setOpenAraProjectsAsIntel(true); })
                                        << QStringLiteral("launchARAInRosetta") << QVariant(true);
    QTest::newRow("lastSearchTerm") << Write([] { Settings::setLastSearchTerm(QStringLiteral("drums")); })
                                    << QStringLiteral("lastSearchTerm") << QVariant(QStringLiteral("drums"));
}

void TestSettings::eachSetterWritesTheKeyStoredFilesUse()
{
    QFETCH(Write, write);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    write();
    const QSettings settings = rawFile();
    QVERIFY(settings.contains(key));
    QCOMPARE(settings.value(key).toString(), expected.toString());
}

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
}

void TestSettings::eachGetterReadsTheKeyStoredFilesUse()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(Read, read);
    rawFile().setValue(key, stored);
    const QVariant value = read();
    QVERIFY(value.isValid());
    QCOMPARE(value.toString(), stored.toString());
}

void TestSettings::nothingStoredReadsAsNothingOrOff()
{
    QVERIFY(!Settings::completedWizard());
    QVERIFY(!Settings::logLevel());
    QVERIFY(!Settings::lastSearchTerm());
    QVERIFY(!Settings::genreFromDir());
    QVERIFY(!Settings::openAraProjectsAsIntel());
}

void TestSettings::sortOrderWritesItsThreeKeys()
{
    Settings::setLastSortOrder(QStringLiteral("tempo"), 4, Qt::DescendingOrder);
    const QSettings settings = rawFile();
    QCOMPARE(settings.value(QStringLiteral("lastSortOrderName")).toString(), QStringLiteral("tempo"));
    QCOMPARE(settings.value(QStringLiteral("lastSortOrderIndex")).toInt(), 4);
    QCOMPARE(settings.value(QStringLiteral("lastSortOrder")).toInt(), int(Qt::DescendingOrder));
}

ORVELLE_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
