/*
 * Writes a one-screen JSON description, LaptopScreen::size at 96 logical DPI, into the folder and
 * points the offscreen platform at it; returns false when the file cannot be opened or written.
 */
#include "laptopscreen.h"

#include <QFile>

namespace OrvelleTest {

bool LaptopScreen::configure(const QString& folder)
{
    const QString config = folder + QStringLiteral("/laptop-screen.json");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString screens =
        QStringLiteral("{\"screens\": [{\"name\": \"Laptop\", \"x\": 0, \"y\": 0, \"width\": %1, "
                       "\"height\": %2, \"logicalDpi\": 96}]}")
            .arg(QString::number(size.width()), QString::number(size.height()));
    if (file.write(screens.toUtf8()) < 0)
        return false;
    file.close();
    // Set only after the file is complete and closed, and it must be in place before any
    // application object reads the variable.
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen:configfile=") + QFile::encodeName(config));
    return true;
}

} // namespace OrvelleTest
