/*
 * Collects the set-up shared by laptop-screen window tests: setUpCase() opens the catalogue,
 * installs the alert sink and registers the icon font; setUpTest() empties the settings and
 * catalogue and forgets alerts; tearDownCase() shuts the process monitor down.
 */
#include "laptopwindowfixture.h"

#include <QApplication>
#include <QSize>

#include "core/settings.h"
#include "support/alertsink.h"
#include "support/catalogueprobe.h"
#include "support/monitorshutdown.h"
#include "support/windowuse.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/widgets/iconfont.h"

using namespace Vorn;

namespace OrvelleTest {

bool LaptopWindowFixture::setUpCase()
{
    if (!CatalogueProbe::initialise())
        return false;
    // setUpTest() and alertTitles() use this sink, so setUpCase() must have run first.
    m_alerts = AlertSink::install();
    // As start-up does: the glyph buttons are drawn, and measured, in the icon font.
    registerFonts();
    updateIconFontPalette(QApplication::palette());
    return true;
}

bool LaptopWindowFixture::setUpTest(const QStringList& statements)
{
    Vorn::Settings::file().clear();
    // The clearing statements run before the test's own; the first statement that fails stops the
    // rest and leaves the alerts as they were.
    for (const QString& statement : CatalogueProbe::clearingStatements() + statements) {
        if (!CatalogueProbe::exec(statement))
            return false;
    }
    m_alerts->clear();
    return true;
}

QStringList LaptopWindowFixture::alertTitles() const
{
    return m_alerts->titles();
}

bool LaptopWindowFixture::tearDownCase()
{
    return shutDownProcessMonitor();
}

QSharedPointer<MainWindow> LaptopWindowFixture::openWindow()
{
    return WindowUse::open(QSize(), true);
}

} // namespace OrvelleTest
