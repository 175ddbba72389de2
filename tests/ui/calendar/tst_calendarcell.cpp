/*
 * Unit tests of one calendar cell and the parts inside it: the black-or-white text choice, the
 * round day label and the cell's style sheet. They also cover how a cell splits its slots into an
 * open zone, a blank part and sections, the labels that show events, and where an event may be
 * dropped. Most tests build a MonthlyCalendar for March 2024 and take a cell from it, so the cells
 * come with their real parent layout. Each test function builds its own objects.
 */
#include <memory>

#include <QApplication>
#include <QGridLayout>
#include <QSignalSpy>
#include <QTest>

#include "support/testenvironment.h"
#include "ui/calendar/calendarcell.h"
#include "ui/calendar/calendarevent.h"
#include "ui/calendar/calendareventnode.h"
#include "ui/calendar/cellsection.h"
#include "ui/calendar/circlelabel.h"
#include "ui/calendar/habitableevent.h"
#include "ui/calendar/habitableeventnode.h"
#include "ui/calendar/luminance.h"
#include "ui/calendar/monthlycalendar.h"

using namespace Vorn;

class TestCalendarCell : public QObject
{
    Q_OBJECT

private slots:
    void luminanceChoosesBlackOrWhite_data();
    void luminanceChoosesBlackOrWhite();
    void circleFadesForOtherMonthsWeekendsAndDisabled_data();
    void circleFadesForOtherMonthsWeekendsAndDisabled();
    void circleKeepsTwoCharacters();
    void styleSheetHasNoPlaceholderLeft();
    void slotCountsLayOutWithoutWrapping_data();
    void slotCountsLayOutWithoutWrapping();
    void cellWithoutSlotsHasASlotSize();
    void sectionWithDivisorZeroKeepsItsCapacity();
    void eventWithoutSharedOwnerHasNoNode();
    void nodeStyleFollowsEventColour_data();
    void nodeStyleFollowsEventColour();
    void habitableNodeDividesItsCell_data();
    void habitableNodeDividesItsCell();
    void dropOnPastDayIsRefusedOnTodayMovesOnce();
};

void TestCalendarCell::luminanceChoosesBlackOrWhite_data()
{
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("text");
    QTest::newRow("white") << QColor(Qt::white) << QColor(Qt::black);
    QTest::newRow("black") << QColor(Qt::black) << QColor(Qt::white);
    QTest::newRow("light grey") << QColor(0xF0F0F0) << QColor(Qt::black);
    QTest::newRow("blue") << QColor(0x3366CC) << QColor(Qt::white);
    QTest::newRow("yellow") << QColor(0xFFFF00) << QColor(Qt::black);
    // The two greys straddle the switch point: 0x808080 still gets black text, while 0x7F7F7F, one
    // step darker, already gets white.
    QTest::newRow("mid grey just above half") << QColor(0x808080) << QColor(Qt::black);
    QTest::newRow("mid grey just below half") << QColor(0x7F7F7F) << QColor(Qt::white);
}

void TestCalendarCell::luminanceChoosesBlackOrWhite()
{
    QFETCH(QColor, background);
    QFETCH(QColor, text);
    QCOMPARE(contrastingTextColor(background), text);
}

void TestCalendarCell::circleFadesForOtherMonthsWeekendsAndDisabled_data()
{
    QTest::addColumn<bool>("lastMonth");
    QTest::addColumn<bool>("weekend");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("alpha");
    // Each row gives the alpha that both the fill and the text must have for one mix of the
    // LastMonth and Weekend properties and the enabled state; the last row must bottom out at 0.
    QTest::newRow("plain day") << false << false << true << 255;
    QTest::newRow("weekend") << false << true << true << 191;
    QTest::newRow("other month on a weekend") << true << true << true << 91;
    QTest::newRow("disabled weekend") << false << true << false << 63;
    QTest::newRow("disabled other month never below 0") << true << false << false << 0;
}

void TestCalendarCell::circleFadesForOtherMonthsWeekendsAndDisabled()
{
    QFETCH(bool, lastMonth);
    QFETCH(bool, weekend);
    QFETCH(bool, enabled);
    QFETCH(int, alpha);

    // The properties live on a parent widget, and setPropertyWidget makes the label read them from
    // there.
    QWidget cell;
    cell.setProperty("LastMonth", lastMonth);
    cell.setProperty("Weekend", weekend);
    CircleLabel label(&cell);
    // A black background is fixed by the style sheet and polished before the checks, so the fill
    // colour is known and the text must come out white.
    label.setStyleSheet(QStringLiteral("background-color: #000000;"));
    label.ensurePolished();
    label.setPropertyWidget(&cell);
    label.setEnabled(enabled);
    QCOMPARE(label.fillColor().alpha(), alpha);
    QCOMPARE(label.textColor().alpha(), alpha);
    // Only the alpha fades; the text's colour itself stays white.
    QCOMPARE(label.textColor().rgb(), QColor(Qt::white).rgb());
}

void TestCalendarCell::circleKeepsTwoCharacters()
{
    CircleLabel label;
    label.setText(QStringLiteral("123"));
    // A third character is dropped, and heightForWidth returns its argument, which keeps the label
    // square.
    QCOMPARE(label.getText(), QStringLiteral("12"));
    QCOMPARE(label.heightForWidth(40), 40);
}

void TestCalendarCell::styleSheetHasNoPlaceholderLeft()
{
    MonthlyCalendar calendar(nullptr, QDate(2024, 3, 15));
    CalendarCell* cell = calendar.getVisibleCells().first();
    cell->setupStyleSheet();
    // After setupStyleSheet every placeholder must be filled: no % remains, and the background
    // entry is followed by a colour entry.
    QVERIFY(!cell->styleSheet().isEmpty());
    QVERIFY2(!cell->styleSheet().contains(QLatin1Char('%')), qPrintable(cell->styleSheet()));
    QVERIFY(cell->styleSheet().contains(QStringLiteral("background-color: #000000;     color: ")));
}

void TestCalendarCell::slotCountsLayOutWithoutWrapping_data()
{
    QTest::addColumn<uint>("total");
    QTest::addColumn<uint>("habitable");
    QTest::addColumn<uint>("openZoneSpan");
    QTest::addColumn<uint>("blankSpan");
    // The open zone spans the habitable count and the blank part the rest; with more habitable
    // than total slots, the blank part is 0 rather than an unsigned wraparound.
    QTest::newRow("4 slots, 3 habitable") << 4U << 3U << 3U << 1U;
    QTest::newRow("no slots") << 0U << 0U << 0U << 0U;
    QTest::newRow("more habitable than total") << 2U << 3U << 3U << 0U;
}

void TestCalendarCell::slotCountsLayOutWithoutWrapping()
{
    QFETCH(uint, total);
    QFETCH(uint, habitable);
    QFETCH(uint, openZoneSpan);
    QFETCH(uint, blankSpan);

    MonthlyCalendar calendar(nullptr, QDate(2024, 3, 15));
    CalendarCell* cell = calendar.getCellForDate(QDate(2024, 3, 15));
    cell->setSlotCount(total, habitable);
    QCOMPARE(cell->getOpenZoneNode()->getEvent()->slotSpan, openZoneSpan);
    QCOMPARE(cell->getBlankNode()->getEvent()->slotSpan, blankSpan);
    // A part with span 0 is hidden instead of being laid out empty.
    QCOMPARE(cell->getOpenZoneNode()->isHidden(), openZoneSpan == 0);
    QCOMPARE(cell->getBlankNode()->isHidden(), blankSpan == 0);
    auto* grid = qobject_cast<QGridLayout*>(cell->getOpenZoneNode()->parentWidget()->layout());
    QVERIFY(grid);
    // Grid positions are checked only when both parts are shown.
    if (openZoneSpan > 0 && blankSpan > 0) {
        // Open zone above blank, each stretched by its span.
        int row = -1, column = -1, rowSpan = -1, columnSpan = -1;
        grid->getItemPosition(grid->indexOf(cell->getOpenZoneNode()), &row, &column, &rowSpan, &columnSpan);
        QCOMPARE(row, 0);
        QCOMPARE(grid->rowStretch(0), int(openZoneSpan));
        grid->getItemPosition(grid->indexOf(cell->getBlankNode()), &row, &column, &rowSpan, &columnSpan);
        QCOMPARE(row, 1);
        QCOMPARE(grid->rowStretch(1), int(blankSpan));
    }
}

void TestCalendarCell::cellWithoutSlotsHasASlotSize()
{
    MonthlyCalendar calendar(nullptr, QDate(2024, 3, 15));
    CalendarCell* cell = calendar.getVisibleCells().first();
    QCOMPARE(cell->getTotalSlotCount(), 0U);
    // A cell with no slots must still report a height of zero or more.
    QVERIFY(cell->getSlotSize().height() >= 0);
}

void TestCalendarCell::sectionWithDivisorZeroKeepsItsCapacity()
{
    MonthlyCalendar calendar(nullptr, QDate(2024, 3, 15));
    CalendarCell* cell = calendar.getCellForDate(QDate(2024, 3, 15));
    // There are six slots, all habitable, and the section asks for 4 of them.
    cell->setSlotCount(6, 6);
    CellSection* section = cell->addSection(QStringLiteral("Morning"), Qt::red, 4, QStringLiteral("am"));
    // A divisor of 0 must leave the section's capacity at the 4 it was made with, and after the
    // layout change the cell still counts those 4 as used.
    section->setSlotDivisor(0);
    section->layoutWasChanged();
    auto openZone = std::static_pointer_cast<HabitableEvent>(section->getOpenZoneNode()->getEvent());
    QCOMPARE(openZone->getCapacity(), 4U);
    QCOMPARE(cell->getUsedSlotCount(), 4U);
    // The section is found again by the user data string it was added with.
    QCOMPARE(cell->getSectionWithUserData(QStringLiteral("am")), section);
}

void TestCalendarCell::eventWithoutSharedOwnerHasNoNode()
{
    CalendarEvent event(QDate(2024, 3, 15), Qt::blue, QStringLiteral("unowned"));
    // An event that is not owned by a shared pointer gives no node; the warning must appear, and
    // it is kept out of the output.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("without a shared owner"));
    QCOMPARE(event.getEventNode(), nullptr);
}

void TestCalendarCell::nodeStyleFollowsEventColour_data()
{
    QTest::addColumn<QColor>("color");
    QTest::addColumn<QString>("textPart");
    QTest::addColumn<QString>("backgroundStart");
    QTest::newRow("blue: gradient, white text")
        << QColor(0x3366CC) << QStringLiteral("color: #ffffff;")
        << QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:0, y2:1");
    QTest::newRow("light grey: black text")
        << QColor(0xF0F0F0) << QStringLiteral("color: #000000;")
        << QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:0, y2:1");
    // A fully transparent colour gets a flat background written with all eight hex digits, so its
    // zero alpha is kept.
    QTest::newRow("transparent: eight-digit name")
        << QColor(Qt::transparent) << QStringLiteral("color: #ffffff;")
        << QStringLiteral("background-color: #00000000;");
}

void TestCalendarCell::nodeStyleFollowsEventColour()
{
    QFETCH(QColor, color);
    QFETCH(QString, textPart);
    QFETCH(QString, backgroundStart);

    auto event = std::make_shared<CalendarEvent>(QDate(2024, 3, 15), color, QStringLiteral("Mix %2"));
    CalendarEventNode* node = event->getEventNode();
    QVERIFY(node);
    // A title holding %2 must reach the label unchanged.
    QCOMPARE(node->text(), QStringLiteral("Mix %2"));
    QVERIFY(node->styleSheet().startsWith(QStringLiteral("QLabel {") + backgroundStart));
    QVERIFY(node->styleSheet().contains(textPart));
    // The top corners are squared and a 2 px outline is added; the colour 0xFF5E45 appears as
    // #ffff5e45, full alpha first, after the four radius entries.
    node->setShouldRoundTop(false);
    node->showOutline(true, QColor(0xFF5E45));
    QVERIFY(node->styleSheet().contains(QStringLiteral(
        "border-top-left-radius: 0px;border-bottom-left-radius: 4px;border-top-right-radius: 0px;"
        "border-bottom-right-radius: 4px;border: 2px solid #ffff5e45;}")));
}

void TestCalendarCell::habitableNodeDividesItsCell_data()
{
    QTest::addColumn<uint>("capacity");
    QTest::addColumn<QList<int>>("lines");
    // Capacity 3 over a 300 px height gives lines at 100 and 200 px, the boundaries between three
    // equal parts; capacity 1 needs no line.
    QTest::newRow("capacity 3 over a full cell") << 3U << QList<int>{100, 200};
    QTest::newRow("capacity 1") << 1U << QList<int>{};
}

void TestCalendarCell::habitableNodeDividesItsCell()
{
    QFETCH(uint, capacity);
    QFETCH(QList<int>, lines);

    auto event = std::make_shared<HabitableEvent>(QDate(2024, 3, 15), QColor(0x383838), QString(), capacity);
    auto* node = qobject_cast<HabitableEventNode*>(event->getEventNode());
    QVERIFY(node);
    QCOMPARE(node->getCapacity(), capacity);
    // The node is given the same 300 px height that divisionLines is then asked about.
    node->resize(80, 300);
    QCOMPARE(node->divisionLines(300), lines);
}

void TestCalendarCell::dropOnPastDayIsRefusedOnTodayMovesOnce()
{
    // The test is built around the real current date, so yesterday's cell is in the past.
    const QDate today = QDate::currentDate();
    MonthlyCalendar calendar(nullptr, today);
    CalendarCell* yesterday = calendar.getCellForDate(today.addDays(-1));
    CalendarCell* todayCell = calendar.getCellForDate(today);
    CalendarCell* tomorrow = calendar.getCellForDate(today.addDays(1));
    // All three cells must lie in today's month grid before they are used.
    QVERIFY(yesterday && todayCell && tomorrow);
    for (CalendarCell* cell : {yesterday, todayCell, tomorrow})
        cell->setSlotCount(3, 3);

    auto event = std::make_shared<CalendarEvent>(today.addDays(1), Qt::blue, QStringLiteral("Session"));
    // addEvent returns the cell that took the event, here tomorrow's.
    QCOMPARE(calendar.addEvent(event, nullptr, true, true), tomorrow);
    QSignalSpy moved(event.get(), &CalendarEvent::eventWasMoved);

    // A refused drop changes nothing: no move signal is sent, and the node stays in tomorrow's
    // cell.
    QVERIFY(!yesterday->canDropEvent(event));
    QVERIFY(!yesterday->dropEventNode(event->getEventNode()));
    QCOMPARE(moved.count(), 0);
    QCOMPARE(event->getEventNode()->getOccupiedCell(), tomorrow);

    // A drop on today moves the event exactly once: one signal, the new start date, the node
    // listed only in today's cell, and the used slot counts move with it.
    QVERIFY(todayCell->dropEventNode(event->getEventNode()));
    QCOMPARE(moved.count(), 1);
    QCOMPARE(event->getStartDate(), today);
    QCOMPARE(event->getEventNode()->getOccupiedCell(), todayCell);
    QVERIFY(todayCell->getEventNodes().contains(event->getEventNode()));
    QVERIFY(!tomorrow->getEventNodes().contains(event->getEventNode()));
    QCOMPARE(todayCell->getUsedSlotCount(), 1U);
    QCOMPARE(tomorrow->getUsedSlotCount(), 0U);
}

ORVELLE_TEST_MAIN(TestCalendarCell)
#include "tst_calendarcell.moc"
