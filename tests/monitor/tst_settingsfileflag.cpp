#include <QFile>
#include <QSettings>
#include <QTest>

#include "core/constants.h"
#include "monitor/settingsfileflag.h"
#include "support/testenvironment.h"

using namespace Vorn;

class TestSettingsFileFlag : public QObject
{
    Q_OBJECT

private slots:
    void flagFollowsEveryChangeOfTheSettingsFile();
};

// Read once and kept, the flag would miss a preference turned on, or a restored settings file.
void TestSettingsFileFlag::flagFollowsEveryChangeOfTheSettingsFile()
{
    QFile::remove(settingsFilePath());
    SettingsFileFlag flag(QStringLiteral("genreFromDir"), false);
    QCOMPARE(flag.value(), false);

    QSettings(settingsFilePath(), QSettings::NativeFormat).setValue(QStringLiteral("genreFromDir"), true);
    QCOMPARE(flag.value(), true);
    QCOMPARE(flag.value(), true);

    // Replaced by another file, as a restored backup replaces it.
    const QString restored = settingsFilePath() + QStringLiteral(".restored");
    {
        QSettings other(restored, QSettings::IniFormat);
        other.setValue(QStringLiteral("genreFromDir"), false);
        other.setValue(QStringLiteral("x"), 1);
    }
    QFile::remove(settingsFilePath());
    QVERIFY(QFile::rename(restored, settingsFilePath()));
    QCOMPARE(flag.value(), false);

    QVERIFY(QFile::remove(settingsFilePath()));
    SettingsFileFlag fallingBack(QStringLiteral("genreFromDir"), true);
    QCOMPARE(fallingBack.value(), true);
}

ORVELLE_TEST_MAIN(TestSettingsFileFlag)
#include "tst_settingsfileflag.moc"
