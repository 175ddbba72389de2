/*
 * Checks that MessageBoxAlertPresenter shows an alert as a modal QMessageBox: the title as the
 * main text, the details as informative text, a single button, and an icon chosen by message type.
 * present() blocks inside the box's loop, so a 10 ms timer started beforehand finds the active
 * modal widget, copies what it shows into a local struct, and clicks Ok to end the loop.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "support/testenvironment.h"
#include "ui/dialogs/messageboxalertpresenter.h"

using namespace Vorn;

class TestMessageBoxAlertPresenter : public QObject
{
    Q_OBJECT

private slots:
    void boxShowsTitleDetailsAndStyle_data();
    void boxShowsTitleDetailsAndStyle();
};

void TestMessageBoxAlertPresenter::boxShowsTitleDetailsAndStyle_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("icon");

    QTest::newRow("warning") << int(QtWarningMsg) << int(QMessageBox::Warning);
    QTest::newRow("critical") << int(QtCriticalMsg) << int(QMessageBox::Critical);
    // A fatal message has no icon of its own and is expected to use Critical.
    QTest::newRow("fatal looks critical") << int(QtFatalMsg) << int(QMessageBox::Critical);
}

void TestMessageBoxAlertPresenter::boxShowsTitleDetailsAndStyle()
{
    QFETCH(int, type);
    QFETCH(int, icon);

    // found stays false if no message box ever became modal, which makes the first check fail.
    struct Seen
    {
        bool found = false;
        int icon = -1;
        QString text;
        QString informativeText;
        int buttonCount = 0;
    } seen;
    // Inspect and close the box from inside its modal loop.
    QTimer inspector;
    inspector.setInterval(10);
    QObject::connect(&inspector, &QTimer::timeout, [&seen, &inspector] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped before clicking Ok, so the timer cannot fire again and act on some later modal
        // widget.
        inspector.stop();
        seen = {true, int(box->icon()), box->text(), box->informativeText(), int(box->buttons().size())};
        box->button(QMessageBox::Ok)->click();
    });
    inspector.start();

    MessageBoxAlertPresenter presenter;
    presenter.present({QStringLiteral("Could not save"), QStringLiteral("Database Error: x"),
                       static_cast<QtMsgType>(type)});

    QVERIFY(seen.found);
    QCOMPARE(seen.icon, icon);
    QCOMPARE(seen.text, QStringLiteral("Could not save"));
    QCOMPARE(seen.informativeText, QStringLiteral("Database Error: x"));
    QCOMPARE(seen.buttonCount, 1);
}

ORVELLE_TEST_MAIN(TestMessageBoxAlertPresenter)
#include "tst_messageboxalertpresenter.moc"
