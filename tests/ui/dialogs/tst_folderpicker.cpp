#include <QAbstractItemView>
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

using namespace Vorn;

namespace {

// The row called `name` under the folder the view shows; invalid until the file system model has
// listed it.
QModelIndex rowNamed(QAbstractItemView* view, const QString& name)
{
    QAbstractItemModel* model = view->model();
    for (int row = 0; model && row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        if (index.data().toString() == name)
            return index;
    }
    return {};
}

// Acts on the picker as a user would once it is on screen: clicks the folder `name` in the list
// (or types it in the name field), then presses the accept button; or cancels.
void answerPicker(const QString& name, bool click, bool choose, bool& answered)
{
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, name, click, choose, &answered] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (!field || !buttons) {
            dialog->reject();
            poll->deleteLater();
            return;
        }
        if (!choose) {
            answered = true;
            buttons->button(QDialogButtonBox::Cancel)->click();
            poll->deleteLater();
            return;
        }
        if (click) {
            QAbstractItemView* shown = nullptr;
            for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>()) {
                if (view->isVisible() && view->objectName() != QLatin1String("sidebar"))
                    shown = view;
            }
            const QModelIndex row = shown ? rowNamed(shown, name) : QModelIndex();
            if (!row.isValid())
                return; // not listed yet
            // What a click on the row does; a synthetic click does not reach an inactive window.
            shown->setCurrentIndex(row);
            shown->selectionModel()->select(row,
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        } else {
            field->setText(name);
        }
        answered = true;
        poll->deleteLater();
        QPushButton* accept = buttons->button(QDialogButtonBox::Open);
        if (!accept)
            accept = buttons->button(QDialogButtonBox::Save);
        accept->click();
        // A choice the dialog did not take must fail the test, not leave it waiting.
        if (dialog->isVisible())
            dialog->reject();
    });
    poll->start();
}

} // namespace

class TestFolderPicker : public QObject
{
    Q_OBJECT

private slots:
    void pickerReturnsTheChosenFolderNotTheOneShown_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("click");
        QTest::addColumn<bool>("choose");
        QTest::addColumn<QString>("picked");

        // Clicking the folder in the list is how "lib" got its parent monitored.
        QTest::newRow("a subfolder clicked in the start folder") << ""
                                                                 << "lib" << true << true << "lib";
        QTest::newRow("a subfolder typed in the start folder") << ""
                                                               << "lib" << false << true << "lib";
        QTest::newRow("a name with blanks") << ""
                                            << "My Songs 2" << true << true << "My Songs 2";
        QTest::newRow("inside a folder, nothing selected") << "lib"
                                                           << "" << false << true << "lib";
        QTest::newRow("cancelled") << ""
                                   << "lib" << true << false << QString();
    }

    void pickerReturnsTheChosenFolderNotTheOneShown()
    {
        QFETCH(QString, shown);
        QFETCH(QString, name);
        QFETCH(bool, click);
        QFETCH(bool, choose);
        QFETCH(QString, picked);

        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("lib/deeper")));
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("My Songs 2")));
        const QString start = shown.isEmpty() ? home.path() : home.filePath(shown);

        bool answered = false;
        answerPicker(name, click, choose, answered);
        const QString result = pickFolder(nullptr, start);
        QVERIFY(answered);
        QCOMPARE(result, picked.isNull() ? QString() : QDir::cleanPath(home.filePath(picked)));
    }
};

ORVELLE_TEST_MAIN(TestFolderPicker)
#include "tst_folderpicker.moc"
