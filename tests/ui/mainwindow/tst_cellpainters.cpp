/*
 * Paints star ratings, progress bars and dots into white images and checks exact pixels and
 * rectangles, then drives the star editor and the delegate with synthetic mouse events. Highlight,
 * highlighted text and base each get a distinct colour, so any pixel shows which palette role
 * painted it. The Fusion style and this palette are set once for the whole run. The event helpers
 * send events synchronously, so each check sees the state right after the event.
 */
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QTest>

#include "support/testenvironment.h"
#include "ui/mainwindow/booldot.h"
#include "ui/mainwindow/progressbar.h"
#include "ui/mainwindow/stardelegate.h"
#include "ui/mainwindow/stareditor.h"
#include "ui/mainwindow/starrating.h"

using namespace Vorn;

namespace {

// Blue is used as Highlight, so it is the colour of unselected drawings and of a selected cell's
// panel.
const QColor accent(Qt::blue);
// Red is used as HighlightedText, for drawings inside a selected cell.
const QColor highlightedText(Qt::red);
const QColor white(Qt::white);

QPalette cellPalette()
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, highlightedText);
    palette.setColor(QPalette::Base, white);
    return palette;
}

QImage canvas(const QSize& size)
{
    // ARGB32 lets pixel() values be compared directly with QColor::rgb().
    QImage image(size, QImage::Format_ARGB32);
    image.fill(white);
    return image;
}

// The smallest rectangle holding every pixel that is not the white background.
QRect paintedArea(const QImage& image)
{
    // A null QRect united with a pixel becomes that pixel, so an untouched image gives a null
    // rect, which compares equal to QRect().
    QRect area;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != white.rgb())
                area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

QStyleOptionViewItem cellOption(const QRect& rect, bool selected)
{
    QStyleOptionViewItem option;
    option.rect = rect;
    option.palette = cellPalette();
    option.state = QStyle::State_Enabled | QStyle::State_Active;
    if (selected)
        option.state |= QStyle::State_Selected;
    return option;
}

void move(QWidget* widget, int x)
{
    // The y of 10 is the middle of the 20-pixel-high editors; x alone chooses the star.
    QMouseEvent event(QEvent::MouseMove, QPointF(x, 10), widget->mapToGlobal(QPointF(x, 10)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

void release(QWidget* widget, int x)
{
    QMouseEvent event(QEvent::MouseButtonRelease, QPointF(x, 10), widget->mapToGlobal(QPointF(x, 10)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

void leave(QWidget* widget)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
}

} // namespace

class TestCellPainters : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void starsShowCountModeAndSelection_data();
    void starsShowCountModeAndSelection();
    void progressBarGeometry_data();
    void progressBarGeometry();
    void dotOnlyWhenSet_data();
    void dotOnlyWhenSet();
    void selectedCellKeepsItsPanelUnderTheDrawing_data();
    void selectedCellKeepsItsPanelUnderTheDrawing();
    void sizeHintsFollowTheValue();
    void editorPreviewsOnHoverAndCommitsOnceOnRelease();
    void pointerOverANewRatingPicksTheStarUnderItBeforeAnyPaint();
    void delegateEditsStarCellsWithStarEditor();
};

void TestCellPainters::initTestCase()
{
    // A fixed style keeps the delegate's panel drawing the same on every platform.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(cellPalette());
}

void TestCellPainters::starsShowCountModeAndSelection_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<int>("stars");
    QTest::addColumn<int>("diamonds");
    QTest::addColumn<QColor>("color");

    // Read-only paints only the filled stars, while editable also paints diamonds in the empty
    // places. The count is clamped to 0..5. A selected read-only cell draws in highlightedText,
    // while a selected editable one keeps the accent.
    const int readOnly = StarRating::ReadOnly, editable = StarRating::Editable;
    QTest::newRow("read-only 3 of 5") << 3 << readOnly << false << 3 << 0 << accent;
    QTest::newRow("editable 2 of 5") << 2 << editable << false << 2 << 3 << accent;
    QTest::newRow("above the maximum") << 7 << readOnly << false << 5 << 0 << accent;
    QTest::newRow("negative, editable") << -1 << editable << false << 0 << 5 << accent;
    QTest::newRow("zero, read-only draws nothing") << 0 << readOnly << true << 0 << 0 << accent;
    QTest::newRow("selected read-only") << 2 << readOnly << true << 2 << 0 << highlightedText;
    QTest::newRow("selected editable keeps accent") << 2 << editable << true << 2 << 3 << accent;
}

void TestCellPainters::starsShowCountModeAndSelection()
{
    QFETCH(int, count);
    QFETCH(int, mode);
    QFETCH(bool, selected);
    QFETCH(int, stars);
    QFETCH(int, diamonds);
    QFETCH(QColor, color);

    // A wider cell: the five places are centred, 10 pixels in from the left.
    QImage image = canvas(QSize(120, 30));
    // Each place is 20 pixels square; 5 places take 100 of the 120 pixels, leaving 10 on each
    // side, and (30 - 20) / 2 = 5 from the top.
    StarRating rating(count, 5);
    {
        QPainter painter(&image);
        rating.paint(&painter, image.rect(), cellPalette(), static_cast<StarRating::EditMode>(mode),
                     selected);
    }
    QCOMPARE(rating.paintRect(), image.rect());
    for (int place = 0; place < 5; ++place) {
        // For example, place 2 starts at x 50, so its centre pixel is at (60, 15) and its spike
        // pixel is at (60, 8).
        const int left = 10 + place * 20;
        const QRgb centre = image.pixel(left + 10, 5 + 10); // star and diamond both cover it
        const QRgb spike = image.pixel(left + 10, 5 + 3);   // only a star's top point does
        const bool star = place < stars;
        const bool diamond = !star && place < stars + diamonds;
        QCOMPARE(spike, star ? color.rgb() : white.rgb());
        QCOMPARE(centre, star || diamond ? color.rgb() : white.rgb());
    }
}

void TestCellPainters::progressBarGeometry_data()
{
    QTest::addColumn<QRect>("cell");
    QTest::addColumn<float>("fraction");
    QTest::addColumn<QRect>("bar");

    // The bar is 40% of the cell's height and centred vertically: 25 gives 10 high at y 7, and the
    // 30-high offset cell gives 12 high at y 5 + 9 = 14. Its width is fraction times the cell
    // width, so 60 * 0.25 = 15.
    QTest::newRow("half of 100 x 25") << QRect(0, 0, 100, 25) << 0.5f << QRect(0, 7, 50, 10);
    QTest::newRow("full") << QRect(0, 0, 100, 25) << 1.0f << QRect(0, 7, 100, 10);
    QTest::newRow("none") << QRect(0, 0, 100, 25) << 0.0f << QRect();
    QTest::newRow("offset cell") << QRect(10, 5, 60, 30) << 0.25f << QRect(10, 14, 15, 12);
}

void TestCellPainters::progressBarGeometry()
{
    QFETCH(QRect, cell);
    QFETCH(float, fraction);
    QFETCH(QRect, bar);

    QImage image = canvas(QSize(120, 40));
    {
        QPainter painter(&image);
        ProgressBar(fraction).paint(&painter, cellPalette(), cell, false);
    }
    QCOMPARE(paintedArea(image), bar);
    // A zero fraction paints nothing, so there is no centre pixel to check.
    if (!bar.isEmpty())
        QCOMPARE(image.pixel(bar.center()), accent.rgb());
}

void TestCellPainters::dotOnlyWhenSet_data()
{
    QTest::addColumn<bool>("value");
    QTest::addColumn<QRect>("dot");

    // In the 100 x 25 cell the dot is 10 x 10 and sits at x 40 to 50, just left of the middle, at
    // y 7.
    QTest::newRow("set: left of centre") << true << QRect(40, 7, 10, 10);
    QTest::newRow("not set: nothing") << false << QRect();
}

void TestCellPainters::dotOnlyWhenSet()
{
    QFETCH(bool, value);
    QFETCH(QRect, dot);

    QImage image = canvas(QSize(100, 25));
    {
        QPainter painter(&image);
        BoolDot(value).paint(&painter, cellPalette(), image.rect(), false);
    }
    QCOMPARE(paintedArea(image), dot);
    if (value)
        QCOMPARE(image.pixel(dot.center()), accent.rgb());
}

void TestCellPainters::selectedCellKeepsItsPanelUnderTheDrawing_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QPoint>("ink");   // a pixel the value's drawing covers
    QTest::addColumn<QPoint>("panel"); // a pixel it leaves free

    // The ink points fall on the first star, inside the half-length bar and on the dot. The panel
    // points lie right of all three drawings.
    QTest::newRow("stars") << QVariant::fromValue(StarRating(2)) << QPoint(10, 10) << QPoint(90, 10);
    QTest::newRow("progress") << QVariant::fromValue(ProgressBar(0.5f)) << QPoint(25, 10) << QPoint(75, 10);
    QTest::newRow("dot") << QVariant::fromValue(BoolDot(true)) << QPoint(45, 10) << QPoint(90, 10);
}

void TestCellPainters::selectedCellKeepsItsPanelUnderTheDrawing()
{
    QFETCH(QVariant, value);
    QFETCH(QPoint, ink);
    QFETCH(QPoint, panel);

    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), value, Qt::DisplayRole);
    StarDelegate delegate;
    QImage image = canvas(QSize(100, 20));
    {
        QPainter painter(&image);
        // With the cell selected, the delegate fills the panel with Highlight and then draws the
        // value in HighlightedText over it.
        delegate.paint(&painter, cellOption(image.rect(), true), model.index(0, 0));
    }
    QCOMPARE(image.pixel(ink), highlightedText.rgb());
    QCOMPARE(image.pixel(panel), accent.rgb());
}

void TestCellPainters::sizeHintsFollowTheValue()
{
    QStandardItemModel model(4, 1);
    model.setData(model.index(0, 0), QVariant::fromValue(StarRating(2)));
    model.setData(model.index(1, 0), QVariant::fromValue(ProgressBar(0.5f)));
    model.setData(model.index(2, 0), QVariant::fromValue(BoolDot(true)));
    model.setData(model.index(3, 0), QStringLiteral("text"));
    StarDelegate delegate;
    QStyledItemDelegate plain;
    const QStyleOptionViewItem option = cellOption(QRect(0, 0, 100, 20), false);
    QCOMPARE(delegate.sizeHint(option, model.index(0, 0)), QSize(100, 20));
    // Star cells hint five 20-pixel places, progress cells hint a fixed 40 x 10, and dots and text
    // use the plain delegate's hint.
    QCOMPARE(delegate.sizeHint(option, model.index(1, 0)), QSize(40, 10));
    QCOMPARE(delegate.sizeHint(option, model.index(2, 0)), plain.sizeHint(option, model.index(2, 0)));
    QCOMPARE(delegate.sizeHint(option, model.index(3, 0)), plain.sizeHint(option, model.index(3, 0)));
}

void TestCellPainters::editorPreviewsOnHoverAndCommitsOnceOnRelease()
{
    StarEditor editor;
    editor.resize(100, 20);
    editor.setStarRating(StarRating(1));
    QCOMPARE(editor.sizeHint(), QSize(100, 20));
    QSignalSpy finished(&editor, &StarEditor::editingFinished);

    // With places starting at x 0, x 50 falls in place 2, so the preview shows 3 stars.
    move(&editor, 50);
    QCOMPARE(editor.starRating().starCount(), 3);
    move(&editor, 150); // right of the last star: keeps the preview
    QCOMPARE(editor.starRating().starCount(), 3);
    // Leaving without a release drops the preview and restores the committed rating of 1.
    leave(&editor);
    QCOMPARE(editor.starRating().starCount(), 1);
    QCOMPARE(finished.count(), 0);

    move(&editor, 50);
    // The release commits the previewed 3 and emits editingFinished once; a later leave neither
    // reverts it nor emits again.
    release(&editor, 50);
    QCOMPARE(finished.count(), 1);
    leave(&editor);
    QCOMPARE(editor.starRating().starCount(), 3);
    QCOMPARE(finished.count(), 1);
}

// A pane filled again sets a new rating; the pointer moved before the editor painted it used to pick
// a star as if the editor had no width, and a click then rated 1 or nothing.
void TestCellPainters::pointerOverANewRatingPicksTheStarUnderItBeforeAnyPaint()
{
    StarEditor editor;
    editor.resize(140, 20); // the places centred, 20 pixels in
    // grab() lays out and paints the editor at its final width before the new rating is set.
    editor.grab();
    editor.setStarRating(StarRating(0));
    // Places start at x 20, so x 90 is (90 - 20) / 20 = 3.5, which falls in place 3 and rates 4.
    QCOMPARE(editor.starAtPosition(20 + 3 * 20 + 10), 4);
    // Left of the first place: none (a division rounded it into the first).
    QCOMPARE(editor.starAtPosition(10), -1);
    QSignalSpy finished(&editor, &StarEditor::editingFinished);
    move(&editor, 20 + 3 * 20 + 10);
    release(&editor, 20 + 3 * 20 + 10);
    QCOMPARE(editor.starRating().starCount(), 4);
    QCOMPARE(finished.count(), 1);
}

void TestCellPainters::delegateEditsStarCellsWithStarEditor()
{
    QStandardItemModel model(2, 1);
    model.setData(model.index(0, 0), QVariant::fromValue(StarRating(2)));
    model.setData(model.index(1, 0), QStringLiteral("text"));
    StarDelegate delegate;
    QWidget parent;
    const QStyleOptionViewItem option = cellOption(QRect(0, 0, 100, 20), false);

    QWidget* textEditor = delegate.createEditor(&parent, option, model.index(1, 0));
    // Cells that do not hold a StarRating get the default editor.
    QVERIFY(!qobject_cast<StarEditor*>(textEditor));

    auto* editor = qobject_cast<StarEditor*>(delegate.createEditor(&parent, option, model.index(0, 0)));
    QVERIFY(editor);
    delegate.setEditorData(editor, model.index(0, 0));
    QCOMPARE(editor->starRating().starCount(), 2);
    QSignalSpy committed(&delegate, &QAbstractItemDelegate::commitData);
    QSignalSpy closed(&delegate, &QAbstractItemDelegate::closeEditor);
    // Writing the editor's rating back on commitData stands in for what a view would do.
    connect(&delegate, &QAbstractItemDelegate::commitData, this,
            [&](QWidget* widget) { delegate.setModelData(widget, &model, model.index(0, 0)); });

    editor->resize(100, 20);
    editor->grab();
    // At width 100, x 90 lies in the last place, so releasing there rates 5; the commit and the
    // close each fire once.
    move(editor, 90);
    release(editor, 90);
    QCOMPARE(committed.count(), 1);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(model.data(model.index(0, 0), Qt::EditRole).value<StarRating>().starCount(), 5);
}

ORVELLE_TEST_MAIN(TestCellPainters)
#include "tst_cellpainters.moc"
