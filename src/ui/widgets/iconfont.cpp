#include "iconfont.h"

#include <QtGlobal>

#include "ui/widgets/accentcolor.h"
#include "ui/widgets/zfonticon.h"
#include "ui/widgets/zfonticonoption.h"

// The resource object sits in a static library; naming it keeps the linker from dropping it. The
// macro declares a global function, so it must be used outside any namespace.
static void initIconResources()
{
    Q_INIT_RESOURCE(icons);
}

namespace Vorn {

void registerFonts()
{
    initIconResources();
    ZFontIcon::addFont(QStringLiteral(":icons/Phosphor/") + iconFontFile);
}

void updateIconFontPalette(const QPalette& palette)
{
    const QColor text = palette.color(QPalette::Current, QPalette::Text);
    ZFontIconOption::gColor = text;
    ZFontIconOption::gColorActive = text;
    ZFontIconOption::gColorSelected = text;
    ZFontIconOption::gColorDisabled = palette.color(QPalette::Disabled, QPalette::Text);
    ZFontIconOption::gColorOn = getAccentColor();
    ZFontIconOption::gColorActiveOn = getAccentColor();
}

} // namespace Vorn
