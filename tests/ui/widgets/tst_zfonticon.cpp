/*
 * Tests the icon font registry and the icons it draws from single glyphs: registration, matching
 * of family and style names, the pixel size a glyph is drawn at, its colour for each mode and
 * state, recolouring on palette changes and the ToolButton that uses these icons. The registry and
 * the global colours of ZFontIconOption are shared by the whole process, so the slots depend on
 * their declared order and on what earlier ones left behind. Drawn glyphs are compared pixel for
 * pixel with a reference painted directly with QPainter, and colours are read from the most opaque
 * pixel of a pixmap.
 */
#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>

#include "support/testenvironment.h"
#include "ui/widgets/accentcolor.h"
#include "ui/widgets/iconfont.h"
#include "ui/widgets/toolbutton.h"
#include "ui/widgets/zfonticon.h"
#include "ui/widgets/zfonticonoption.h"

using namespace Vorn;

namespace {

// The code point drawn by every test; data rows carry it as uint and convert it back to char32_t.
const char32_t glyph = 0xe000;
// The font registerFonts loads, so adding this path a second time must be refused.
const QString fontPath = QStringLiteral(":icons/Phosphor/Phosphor-Light.ttf");

// The colour of the most opaque pixel: the glyph's own ink, free of antialiasing.
QColor inkOf(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Strictly greater keeps the first pixel at the highest alpha; a pixmap with no ink
            // gives a transparent colour with alpha 0, which the colour test rejects.
            if (pixel.alpha() > best.alpha())
                best = pixel;
        }
    }
    return best;
}

// Painted straight with QPainter at the given pixel size, centred in the full rectangle, so it
// matches an icon only if the icon uses that same size and position.
QImage referenceGlyph(QSize size, int pixelSize)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font(iconFontFamily);
    font.setStyleName(iconFontStyle);
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, QString::fromUcs4(&glyph, 1));
    return pixmap.toImage();
}

// The Active colours are made invalid in every call, so the Active rows test falling back instead
// of a global Active colour.
void setGlobals(const QColor& color, const QColor& on, const QColor& disabled, const QColor& selected)
{
    ZFontIconOption::gColor = color;
    ZFontIconOption::gColorOn = on;
    ZFontIconOption::gColorActive = QColor();
    ZFontIconOption::gColorActiveOn = QColor();
    ZFontIconOption::gColorDisabled = disabled;
    ZFontIconOption::gColorSelected = selected;
}

} // namespace

// The registry is process-wide: the functions run in this order, the first one before registration.
class TestZFontIcon : public QObject
{
    Q_OBJECT

private slots:
    // Must run first: nothing has been registered yet.
    void iconBeforeRegistrationIsNull();
    void secondRegistrationWarnsAndKeepsRegistry();
    void unreadableFontFileIsRefused();
    void requestsResolveToRegisteredNames_data();
    void requestsResolveToRegisteredNames();
    void incompleteOrUnknownRequestGivesNullIcon_data();
    void incompleteOrUnknownRequestGivesNullIcon();
    void glyphIsDrawnAtScaledPixelSize_data();
    void glyphIsDrawnAtScaledPixelSize();
    void tinyIconNeverAsksForZeroPixelSize();
    void colourFollowsModeAndState_data();
    void colourFollowsModeAndState();
    void paletteUpdateRecoloursExistingIcon();
    void toolButtonStyleSheetSelectsItsClass();
    void checkedToolButtonGlyphTakesAccentColour();
};

void TestZFontIcon::iconBeforeRegistrationIsNull()
{
    QTest::ignoreMessage(QtWarningMsg, "ZFontIcon::icon: No font family added");
    QVERIFY(ZFontIcon::icon(iconFontFamily, iconFontStyle, glyph, QColor(), 0).isNull());
}

void TestZFontIcon::secondRegistrationWarnsAndKeepsRegistry()
{
    // After registering, the registry holds one family, iconFontFamily, which has iconFontStyle.
    registerFonts();
    const auto registered = ZFontIcon::registeredFonts();
    QCOMPARE(registered.keys(), QStringList{iconFontFamily});
    QVERIFY(registered.value(iconFontFamily).contains(iconFontStyle));

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^ZFontIcon::addFont: Ignore already registered font: \".*\"$"));
    // Adding the same file again returns false and leaves the registry equal to the copy taken
    // before.
    QVERIFY(!ZFontIcon::addFont(fontPath));
    QCOMPARE(ZFontIcon::registeredFonts(), registered);
    // A name differing in case from the registered family is still found.
    QVERIFY(ZFontIcon::isRegistered(QStringLiteral("phosphor")));
}

void TestZFontIcon::unreadableFontFileIsRefused()
{
    const auto registered = ZFontIcon::registeredFonts();
    QTest::ignoreMessage(QtWarningMsg, "ZFontIcon::addFont: Cannot load font file: \":icons/none.ttf\"");
    // A path with no font behind it is refused with its own warning, and the registry is
    // unchanged.
    QVERIFY(!ZFontIcon::addFont(QStringLiteral(":icons/none.ttf")));
    QCOMPARE(ZFontIcon::registeredFonts(), registered);
}

void TestZFontIcon::requestsResolveToRegisteredNames_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("expectedFamily");
    QTest::addColumn<QString>("expectedStyle");

    QTest::newRow("exact") << iconFontFamily << iconFontStyle << iconFontFamily << iconFontStyle;
    // A partial name in another case with no style resolves to the registered family and to its
    // style.
    QTest::newRow("part in other case") << "phos"
                                        << "" << iconFontFamily << iconFontStyle;
    // A style the family does not have falls back to the family's registered style.
    QTest::newRow("style the family lacks") << iconFontFamily << "Bold" << iconFontFamily << iconFontStyle;
    // Nothing matches, so both names are empty; the style is looked up on the empty family.
    QTest::newRow("family nobody has") << "Sans"
                                       << ""
                                       << ""
                                       << "";
}

void TestZFontIcon::requestsResolveToRegisteredNames()
{
    QFETCH(QString, family);
    QFETCH(QString, style);
    QFETCH(QString, expectedFamily);
    QFETCH(QString, expectedStyle);

    const QString matched = ZFontIcon::familyMatching(family, style);
    QCOMPARE(matched, expectedFamily);
    // The style is resolved against the family that matched, not the one requested.
    QCOMPARE(ZFontIcon::styleMatching(matched, style), expectedStyle);
}

void TestZFontIcon::incompleteOrUnknownRequestGivesNullIcon_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<uint>("glyph");
    QTest::addColumn<QString>("warning");

    // The first two rows fail before any lookup, so they share one warning; only the unknown
    // family names what it searched for.
    QTest::newRow("no family") << "" << uint(glyph) << "ZFontIcon::icon: minimum requirements not set";
    QTest::newRow("no glyph") << iconFontFamily << 0u << "ZFontIcon::icon: minimum requirements not set";
    QTest::newRow("unknown family") << "Sans" << uint(glyph)
                                    << "ZFontIcon::icon: No font family match with: \"Sans\"";
}

void TestZFontIcon::incompleteOrUnknownRequestGivesNullIcon()
{
    QFETCH(QString, family);
    QFETCH(uint, glyph);
    QFETCH(QString, warning);

    QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
    QVERIFY(ZFontIcon::icon(family, static_cast<char32_t>(glyph), QColor(), 0).isNull());
}

void TestZFontIcon::glyphIsDrawnAtScaledPixelSize_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<double>("scaleOn");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("pixelSize");

    // The rows expect 13 px for a 16 px icon and 32 px for 40 px at the default scale, and 16 x
    // 0.5 = 8 px when On has its own scale.
    QTest::newRow("16 px at the default scale") << 16 << 0.0 << int(QIcon::Off) << 13;
    // A scaleOn of 0 leaves the On state at the default scale, so it also gives 13 px.
    QTest::newRow("On without its own scale") << 16 << 0.0 << int(QIcon::On) << 13;
    QTest::newRow("On with its own scale") << 16 << 0.5 << int(QIcon::On) << 8;
    QTest::newRow("40 px") << 40 << 0.0 << int(QIcon::Off) << 32;
}

void TestZFontIcon::glyphIsDrawnAtScaledPixelSize()
{
    QFETCH(int, side);
    QFETCH(double, scaleOn);
    QFETCH(int, state);
    QFETCH(int, pixelSize);

    ZFontIconOption option;
    option.family = iconFontFamily;
    option.style = iconFontStyle;
    option.glyph = glyph;
    option.color = Qt::black;
    option.colorOn = Qt::black;
    option.scaleOn = scaleOn;
    const QIcon icon = ZFontIcon::icon(option);
    const QSize size(side, side);
    const QImage drawn = icon.pixmap(size, QIcon::Normal, static_cast<QIcon::State>(state)).toImage();
    // Both sides are converted to one format, so only a difference in pixels fails the test.
    QCOMPARE(drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied),
             referenceGlyph(size, pixelSize).convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

void TestZFontIcon::tinyIconNeverAsksForZeroPixelSize()
{
    // Any warning mentioning a pixel size fails the test: a scale of 0.1 on a 2 px icon gives 0.2
    // px, which must not be asked of the font as zero.
    QTest::failOnWarning(QRegularExpression("Pixel size"));
    const QIcon icon = ZFontIcon::icon(iconFontFamily, iconFontStyle, glyph, Qt::black, 0.1);
    QCOMPARE(icon.pixmap(QSize(2, 2)).size(), QSize(2, 2));
    // A zero size gives a null pixmap rather than a drawing.
    QVERIFY(icon.pixmap(QSize(0, 0)).isNull());
}

void TestZFontIcon::colourFollowsModeAndState_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QColor>("colorOn");
    QTest::addColumn<QColor>("globalColor");
    QTest::addColumn<QColor>("globalOn");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("state");
    QTest::addColumn<QColor>("expected");

    // An invalid colour stands for a colour not set; e.g. own On blue beats global On green, while
    // with no On colour at all the On state falls back to own red, and Disabled and Selected take
    // the global grey and magenta whatever the own colour.
    const QColor none;
    const QColor red(Qt::red), green(Qt::green), blue(Qt::blue);
    const int off = QIcon::Off, on = QIcon::On;
    QTest::newRow("own colour") << red << none << blue << green << int(QIcon::Normal) << off << red;
    QTest::newRow("global colour") << none << none << blue << green << int(QIcon::Normal) << off << blue;
    QTest::newRow("On takes global On") << red << none << blue << green << int(QIcon::Normal) << on << green;
    QTest::newRow("own On beats global On")
        << red << blue << none << green << int(QIcon::Normal) << on << blue;
    QTest::newRow("On without On colours") << red << none << none << none << int(QIcon::Normal) << on << red;
    QTest::newRow("Active falls back to start")
        << red << none << blue << green << int(QIcon::Active) << off << red;
    QTest::newRow("Active On falls back to Normal On")
        << red << blue << none << none << int(QIcon::Active) << on << blue;
    QTest::newRow("Disabled ignores own colour")
        << red << none << blue << green << int(QIcon::Disabled) << on << QColor(Qt::gray);
    QTest::newRow("Selected ignores own colour")
        << red << none << blue << green << int(QIcon::Selected) << off << QColor(Qt::magenta);
}

void TestZFontIcon::colourFollowsModeAndState()
{
    QFETCH(QColor, color);
    QFETCH(QColor, colorOn);
    QFETCH(QColor, globalColor);
    QFETCH(QColor, globalOn);
    QFETCH(int, mode);
    QFETCH(int, state);
    QFETCH(QColor, expected);

    // Disabled and Selected globals are the same in every row; only the normal and On globals
    // vary.
    setGlobals(globalColor, globalOn, Qt::gray, Qt::magenta);
    ZFontIconOption option;
    option.family = iconFontFamily;
    option.glyph = glyph;
    option.color = color;
    option.colorOn = colorOn;
    const QIcon icon = ZFontIcon::icon(option);
    const QColor ink =
        inkOf(icon.pixmap(QSize(96, 96), static_cast<QIcon::Mode>(mode), static_cast<QIcon::State>(state)));
    // Full alpha shows a pixel fully covered by the glyph was found, so its RGB is the ink and not
    // an antialiased blend.
    QCOMPARE(ink.alpha(), 255);
    QCOMPARE(ink.rgb(), expected.rgb());
}

void TestZFontIcon::paletteUpdateRecoloursExistingIcon()
{
    const QPalette saved = QApplication::palette();
    QPalette palette = saved;
    palette.setColor(QPalette::Text, Qt::red);
    palette.setColor(QPalette::Highlight, Qt::darkCyan);
    QApplication::setPalette(palette);
    // The rows below expect the palette's Text to become the normal ink and its Highlight the
    // accent used for On.
    updateIconFontPalette(QApplication::palette());
    // Created with no colour of its own, so it follows the global colours set from the palette.
    const QIcon icon = ZFontIcon::icon(iconFontFamily, iconFontStyle, glyph, QColor(), 0);
    QCOMPARE(inkOf(icon.pixmap(QSize(96, 96))).rgb(), QColor(Qt::red).rgb());
    QCOMPARE(getAccentColor(), QColor(Qt::darkCyan));
    QCOMPARE(inkOf(icon.pixmap(QSize(96, 96), QIcon::Normal, QIcon::On)).rgb(), QColor(Qt::darkCyan).rgb());

    // The same icon, made before this change, must redraw in the new Text colour without being
    // created again.
    palette.setColor(QPalette::Text, Qt::blue);
    QApplication::setPalette(palette);
    updateIconFontPalette(QApplication::palette());
    QCOMPARE(inkOf(icon.pixmap(QSize(96, 96))).rgb(), QColor(Qt::blue).rgb());
    QApplication::setPalette(saved);
}

void TestZFontIcon::toolButtonStyleSheetSelectsItsClass()
{
    QWidget parent;
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, Qt::yellow);
    parent.setPalette(palette);
    parent.setAutoFillBackground(true);
    parent.resize(60, 60);
    auto* button = new ToolButton(&parent);
    button->setGeometry(10, 10, 40, 40);

    // Transparent when neither hovered nor checked: the parent shows through.
    const QImage image = parent.grab().toImage();
    // Three pixels into the button at half height, away from any glyph, so only its background is
    // sampled.
    QCOMPARE(image.pixelColor(10 + 3, 10 + 20).rgb(), QColor(Qt::yellow).rgb());

    // Checked: a light grey panel over the parent.
    button->setCheckable(true);
    button->setChecked(true);
    const QImage checked = parent.grab().toImage();
    QVERIFY(checked.pixelColor(10 + 3, 10 + 20).rgb() != QColor(Qt::yellow).rgb());
    // The class property is the name the style sheet selects on.
    QCOMPARE(button->property("class").toString(), QStringLiteral("ToolButton"));
}

void TestZFontIcon::checkedToolButtonGlyphTakesAccentColour()
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Highlight, Qt::darkMagenta);
    updateIconFontPalette(palette);
    QApplication::setPalette(palette);
    updateIconFontPalette(QApplication::palette());

    ToolButton button;
    // Off must take the palette's Text colour, black here, and On the Highlight accent.
    button.setGlyphIcon(int(glyph));
    QVERIFY(!button.icon().isNull());
    QCOMPARE(inkOf(button.icon().pixmap(QSize(96, 96), QIcon::Normal, QIcon::Off)).rgb(),
             QColor(Qt::black).rgb());
    QCOMPARE(inkOf(button.icon().pixmap(QSize(96, 96), QIcon::Normal, QIcon::On)).rgb(),
             QColor(Qt::darkMagenta).rgb());
}

ORVELLE_TEST_MAIN(TestZFontIcon)
#include "tst_zfonticon.moc"
