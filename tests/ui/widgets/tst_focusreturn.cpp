// The focus given back to a control that lost it by being disabled: after the program's own moves
// meanwhile (which Qt makes with the reason of a Tab key), and not after the user's.

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "support/testenvironment.h"
#include "ui/widgets/focusreturn.h"

using namespace Vorn;

namespace {

constexpr int waitMs = 5000;

// Find, then the controls Qt hands its focus to, in Tab order.
struct Window
{
    QWidget window;
    QPushButton* find = new QPushButton(QStringLiteral("Find"));
    QPushButton* next = new QPushButton(QStringLiteral("Next"));
    QListWidget* list = new QListWidget;
    QPushButton* last = new QPushButton(QStringLiteral("Last"));

    Window()
    {
        auto* layout = new QVBoxLayout(&window);
        for (QWidget* control : {static_cast<QWidget*>(find), static_cast<QWidget*>(next),
                                 static_cast<QWidget*>(list), static_cast<QWidget*>(last)})
            layout->addWidget(control);
        list->addItems({QStringLiteral("a"), QStringLiteral("b")});
        new FocusReturn(&window);
    }
};

enum class Meanwhile
{
    Nothing,
    ProgramHidesTheHolder,
    ProgramDisablesTheHolder,
    Tab,
    Backtab,
    Click
};

} // namespace

Q_DECLARE_METATYPE(Meanwhile)

class TestFocusReturn : public QObject
{
    Q_OBJECT

private slots:
    void focusComesBackUnlessTheUserMovedIt_data()
    {
        QTest::addColumn<Meanwhile>("meanwhile");
        QTest::addColumn<bool>("comesBack");

        QTest::newRow("nothing") << Meanwhile::Nothing << true;
        // Qt moves the focus on from a hidden control with the Tab reason: taken for the user's
        // choice, the focus stayed in the list.
        QTest::newRow("program hides the control holding it") << Meanwhile::ProgramHidesTheHolder << true;
        QTest::newRow("program disables the control holding it")
            << Meanwhile::ProgramDisablesTheHolder << true;
        QTest::newRow("user presses Tab") << Meanwhile::Tab << false;
        QTest::newRow("user presses Shift+Tab") << Meanwhile::Backtab << false;
        // The click's focus comes before its press reaches any event filter.
        QTest::newRow("user clicks another control") << Meanwhile::Click << false;
    }

    void focusComesBackUnlessTheUserMovedIt()
    {
        QFETCH(Meanwhile, meanwhile);
        QFETCH(bool, comesBack);

        Window w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        w.find->setFocus(Qt::OtherFocusReason);
        w.find->setEnabled(false);
        QCOMPARE(QApplication::focusWidget(), w.next);
        switch (meanwhile) {
        case Meanwhile::Nothing:
            break;
        case Meanwhile::ProgramHidesTheHolder:
            w.next->hide();
            break;
        case Meanwhile::ProgramDisablesTheHolder:
            w.next->setEnabled(false);
            break;
        case Meanwhile::Tab:
            QTest::keyClick(w.next, Qt::Key_Tab);
            break;
        case Meanwhile::Backtab:
            QTest::keyClick(w.next, Qt::Key_Backtab, Qt::ShiftModifier);
            break;
        case Meanwhile::Click:
            QTest::mouseClick(w.last, Qt::LeftButton);
            break;
        }
        QWidget* movedTo = QApplication::focusWidget();
        QVERIFY(movedTo);
        QCOMPARE(movedTo == w.next, meanwhile == Meanwhile::Nothing);

        w.find->setEnabled(true);
        w.next->setEnabled(true);
        if (comesBack) {
            QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), w.find, waitMs);
        } else {
            // The return is queued: let it run.
            QCoreApplication::processEvents();
            QCOMPARE(QApplication::focusWidget(), movedTo);
        }
    }

    // A dialog whose only control is off while it works (Done of the backup): Qt sends the dialog
    // itself a focus event with the Tab reason as it shows, without giving it the focus. Taken for a
    // move of the focus, it ended the wait: Done never got the focus, and Space did nothing.
    void controlOfADialogShownWithoutFocusTakesItOnceEnabled()
    {
        QDialog dialog;
        auto* done = new QPushButton(QStringLiteral("Done"), &dialog);
        done->setEnabled(false);
        (new FocusReturn(&dialog))->focusWhenEnabled(done);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(QApplication::focusWidget(), nullptr);

        done->setEnabled(true);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), done, waitMs);
    }
};

ORVELLE_TEST_MAIN(TestFocusReturn)
#include "tst_focusreturn.moc"
