#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "support/testenvironment.h"
#include "ui/dialogs/folderpicker.h"

namespace {

// Acts on the picker as a user would once it is on screen: types a name (or nothing) and presses
// the accept button, or cancels.
void answerPicker(const QString& typed, bool choose, bool& answered)
{
    QTimer::singleShot(0, [typed, choose, &answered] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        answered = true;
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (!name || !buttons) {
            dialog->reject();
            return;
        }
        if (!choose) {
            buttons->button(QDialogButtonBox::Cancel)->click();
            return;
        }
        name->setText(typed);
        QPushButton* accept = buttons->button(QDialogButtonBox::Open);
        if (!accept)
            accept = buttons->button(QDialogButtonBox::Save);
        accept->click();
        // A choice the dialog did not take must fail the test, not leave it waiting.
        if (dialog->isVisible())
            dialog->reject();
    });
}

} // namespace

class TestFolderPicker : public QObject
{
    Q_OBJECT

private slots:
    void pickerReturnsTheChosenFolderNotTheOneShown_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("choose");
        QTest::addColumn<QString>("picked");

        QTest::newRow("a subfolder selected in the start folder") << ""
                                                                  << "lib" << true << "lib";
        QTest::newRow("a name with blanks") << ""
                                            << "My Songs 2" << true << "My Songs 2";
        QTest::newRow("inside a folder, nothing selected") << "lib"
                                                           << "" << true << "lib";
        QTest::newRow("cancelled") << ""
                                   << "lib" << false << QString();
    }

    void pickerReturnsTheChosenFolderNotTheOneShown()
    {
        QFETCH(QString, shown);
        QFETCH(QString, typed);
        QFETCH(bool, choose);
        QFETCH(QString, picked);

        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("lib/deeper")));
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("My Songs 2")));
        const QString start = shown.isEmpty() ? home.path() : home.filePath(shown);

        bool answered = false;
        answerPicker(typed, choose, answered);
        const QString result = pickFolder(nullptr, start);
        QVERIFY(answered);
        QCOMPARE(result, picked.isNull() ? QString() : QDir::cleanPath(home.filePath(picked)));
    }
};

ORVELLE_TEST_MAIN(TestFolderPicker)
#include "tst_folderpicker.moc"
