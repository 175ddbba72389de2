/*
 * Tests that Updater keeps a QAction's enabled and visible state in step with whether its backend
 * can check for updates, and that triggering the action runs one check. A fake backend counts
 * checks and lets each test switch availability. Built without a backend, the action ends both
 * disabled and hidden. A change after the action is destroyed must start no check.
 */
#include <memory>

#include <QAction>
#include <QTest>

#include "support/fakeupdaterbackend.h"
#include "support/testenvironment.h"
#include "ui/mainwindow/updater.h"

using namespace Vorn;

class UpdaterTest : public QObject
{
    Q_OBJECT

private slots:
    void actionFollowsWhetherACheckIsPossible();
    void triggerRunsOneCheck();
    void linuxDefaultKeepsTheActionDisabled();
    void changeAfterTheActionIsGoneIsIgnored();
};

void UpdaterTest::actionFollowsWhetherACheckIsPossible()
{
    auto backend = std::make_shared<Vorn::FakeUpdaterBackend>(true);
    QAction action;
    // Starts disabled, so the constructor alone must enable it.
    action.setEnabled(false);
    Updater updater(&action, backend);
    QVERIFY(action.isEnabled());
    QVERIFY(action.isVisible());
    backend->setCanCheckForUpdates(false);
    QVERIFY(!action.isEnabled());
    backend->setCanCheckForUpdates(true);
    QVERIFY(action.isEnabled());
}

void UpdaterTest::triggerRunsOneCheck()
{
    auto backend = std::make_shared<Vorn::FakeUpdaterBackend>(true);
    QAction action;
    Updater updater(&action, backend);
    action.trigger();
    QCOMPARE(backend->checkCount(), 1);
}

// The entry used to stay in the menu, greyed for good.
void UpdaterTest::linuxDefaultKeepsTheActionDisabled()
{
    QAction action;
    // No backend argument: the action must end both disabled and hidden.
    Updater updater(&action);
    QVERIFY(!action.isEnabled());
    QVERIFY(!action.isVisible());
}

void UpdaterTest::changeAfterTheActionIsGoneIsIgnored()
{
    auto backend = std::make_shared<Vorn::FakeUpdaterBackend>(false);
    auto action = std::make_unique<QAction>();
    Updater updater(action.get(), backend);
    // The action goes before the updater does; a later availability change must neither touch it
    // nor start a check.
    action.reset();
    backend->setCanCheckForUpdates(true);
    QCOMPARE(backend->checkCount(), 0);
}

ORVELLE_TEST_MAIN(UpdaterTest)
#include "tst_updater.moc"
