#pragma once

#include <memory>

#include <QSharedPointer>
#include <QStringList>

namespace Vorn {
class MainWindow;
} // namespace Vorn

namespace OrvelleTest {

class AlertSink;

// What the window tests on the laptop screen (ORVELLE_LAPTOP_TEST_MAIN) set up alike: for the whole
// case the catalogue opened, the alerts caught and the icon font registered as start-up registers
// it; before each test no settings, no alert remembered and a catalogue that holds only the test's
// own projects and names. GUI thread.
class LaptopWindowFixture
{
public:
    // For initTestCase; false when the catalogue does not open.
    bool setUpCase();
    // For init: the settings and the alerts cleared, the catalogue's projects, filings and sidebar
    // names taken out (CatalogueProbe::clearingStatements), then `statements` run; false when a
    // statement fails.
    bool setUpTest(const QStringList& statements);
    // The alerts shown since the test began.
    QStringList alertTitles() const;
    // For cleanupTestCase: the process-wide monitor that the windows started shut down
    // (shutDownProcessMonitor); false when the task queue did not go idle first.
    bool tearDownCase();

    // The window made as start-up makes it, at the size start-up gives it on this screen, and
    // active, so that its shortcuts and focus work; null when it did not get there in time.
    static QSharedPointer<Vorn::MainWindow> openWindow();

private:
    std::shared_ptr<AlertSink> m_alerts;
};

} // namespace OrvelleTest
