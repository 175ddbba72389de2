/*
 * Tests of the calendar widgets as a whole: the six-week month grid and the seven-day week,
 * navigation, selection by code and by click, and keyboard defaults. They also cover a controller
 * calendar steering another one and the names that screen readers get. Expected dates are worked
 * out from the weekday of the month's first day. The accessibility test fixes the default locale
 * to British English so that names are predictable, and puts the earlier locale back at its end.
 */
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "support/testenvironment.h"
#include "ui/calendar/calendarcell.h"
#include "ui/calendar/calendardaylabel.h"
#include "ui/calendar/monthlycalendar.h"
#include "ui/calendar/monthlycontrollercalendar.h"
#include "ui/calendar/weeklycalendar.h"

using namespace Vorn;

class TestCalendarViews : public QObject
{
    Q_OBJECT

private slots:
    void monthShowsSixWeeksFromMonday_data();
    void monthShowsSixWeeksFromMonday();
    void nextFromDecemberShowsTheNewYear();
    void selectDateSignalsOnlyForANewVisibleDate_data();
    void selectDateSignalsOnlyForANewVisibleDate();
    void clickAfterCodeSelectionStillSelects();
    void clickAfterNavigationSelects();
    void enterNeverPressesACellOrAHeaderButton();
    void weekRunsMondayToSunday();
    void controllerOutlivesTheCalendarItSteers();
    void screenReaderHearsEachDaysDateAndWhatTheSelectedOneMeans();
    void stepButtonsAreNamedByWhereTheyGo();
};

namespace {

QString accessibleName(QObject* object)
{
    // An object without an accessible interface gives an empty name.
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(object);
    return interface ? interface->text(QAccessible::Name) : QString();
}

} // namespace

void TestCalendarViews::monthShowsSixWeeksFromMonday_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QDate>("first");
    QTest::addColumn<QDate>("last");
    QTest::addColumn<int>("lastMonthDays");
    // March 2024 starts on a Friday, so four cells from Monday 26 to Thursday 29 February come
    // first; 4 + 31 + 7 days fill the 42 cells up to 7 April.
    QTest::newRow("March 2024, the 1st a Friday")
        << QDate(2024, 3, 15) << QDate(2024, 2, 26) << QDate(2024, 4, 7) << 4;
    // A month that starts on a Monday has no earlier cells: 28 days of February plus 14 of March
    // fill the grid.
    QTest::newRow("February 2021, the 1st a Monday")
        << QDate(2021, 2, 10) << QDate(2021, 2, 1) << QDate(2021, 3, 14) << 0;
    // A Sunday start needs six earlier days, 26 to 31 August, and the grid then ends on 6 October.
    QTest::newRow("September 2024, the 1st a Sunday")
        << QDate(2024, 9, 1) << QDate(2024, 8, 26) << QDate(2024, 10, 6) << 6;
}

void TestCalendarViews::monthShowsSixWeeksFromMonday()
{
    QFETCH(QDate, date);
    QFETCH(QDate, first);
    QFETCH(QDate, last);
    QFETCH(int, lastMonthDays);

    MonthlyCalendar calendar(nullptr, date);
    const QList<QDate> visible = calendar.getVisibleDates();
    QCOMPARE(visible.size(), 42);
    QCOMPARE(calendar.getVisibleCells().size(), 42);
    QCOMPARE(visible.first(), first);
    QCOMPARE(visible.last(), last);
    QCOMPARE(visible.first().dayOfWeek(), 1);
    int lastMonth = 0;
    for (CalendarCell* cell : calendar.getVisibleCells()) {
        lastMonth += cell->property("LastMonth").toBool() ? 1 : 0;
        // NextMonth marks only cells later than the given date and outside its month, so the days
        // of the following month.
        QCOMPARE(cell->property("NextMonth").toBool(),
                 cell->getDate().month() != date.month() && cell->getDate() > date);
        // In a freshly built calendar the given date is both selected and checked, and no other
        // cell is.
        QCOMPARE(cell->isSelected(), cell->getDate() == date);
        QCOMPARE(cell->isChecked(), cell->getDate() == date);
    }
    QCOMPARE(lastMonth, lastMonthDays);
    QCOMPARE(calendar.getCellForDate(date)->getDayLabel()->getText(), QString::number(date.day()));
}

void TestCalendarViews::nextFromDecemberShowsTheNewYear()
{
    MonthlyCalendar calendar(nullptr, QDate(2024, 12, 10));
    QSignalSpy changed(&calendar, &Calendar::visibleDatesChanged);
    // One step forward from December: January 2025 starts on a Wednesday, so its grid begins on
    // Monday 30 December 2024, and the year label moves to 2025.
    QTest::mousePress(calendar.nextButton(), Qt::LeftButton);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(calendar.yearLabel()->text(), QStringLiteral("2025"));
    QCOMPARE(calendar.getDate().month(), 1);
    QCOMPARE(calendar.getVisibleDates().first(), QDate(2024, 12, 30));
}

void TestCalendarViews::selectDateSignalsOnlyForANewVisibleDate_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("emitted");
    QTest::addColumn<QDate>("selected");
    QTest::newRow("same date") << QDate(2024, 3, 15) << 0 << QDate(2024, 3, 15);
    QTest::newRow("new visible date") << QDate(2024, 3, 20) << 1 << QDate(2024, 3, 20);
    // 2 April still lies inside March's grid, which runs to 7 April, so selecting it signals.
    QTest::newRow("date of the next month still visible") << QDate(2024, 4, 2) << 1 << QDate(2024, 4, 2);
    // 1 June is outside the grid, so there is no signal and the selected date stays 15 March.
    QTest::newRow("invisible date") << QDate(2024, 6, 1) << 0 << QDate(2024, 3, 15);
}

void TestCalendarViews::selectDateSignalsOnlyForANewVisibleDate()
{
    QFETCH(QDate, date);
    QFETCH(int, emitted);
    QFETCH(QDate, selected);

    MonthlyCalendar calendar(nullptr, QDate(2024, 3, 15));
    QSignalSpy spy(&calendar, &Calendar::dateWasSelected);
    calendar.selectDate(date);
    QCOMPARE(spy.count(), emitted);
    QCOMPARE(calendar.getSelectedDate(), selected);
    int selectedCells = 0;
    for (CalendarCell* cell : calendar.getVisibleCells())
        selectedCells += cell->isSelected() ? 1 : 0;
    // Exactly one cell ends up selected, except for the invisible date: there the selected date
    // stays 15 March, yet no visible cell is marked selected.
    QCOMPARE(selectedCells, emitted == 0 && date != selected ? 0 : 1);
}

void TestCalendarViews::clickAfterCodeSelectionStillSelects()
{
    MonthlyCalendar calendar(nullptr, QDate(2024, 3, 15));
    calendar.show();
    QTest::mouseClick(calendar.getCellForDate(QDate(2024, 3, 15)), Qt::LeftButton);
    // Code moves the selection after a click has checked 15 March; clicking that cell again must
    // still emit, with its date.
    calendar.selectDate(QDate(2024, 3, 20));
    QSignalSpy spy(&calendar, &Calendar::dateWasSelected);
    // The cell that was checked before the code moved the selection.
    QTest::mouseClick(calendar.getCellForDate(QDate(2024, 3, 15)), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().first().toDate(), QDate(2024, 3, 15));
}

void TestCalendarViews::clickAfterNavigationSelects()
{
    MonthlyCalendar calendar(nullptr, QDate(2024, 3, 15));
    calendar.show();
    // Forward and back returns to March; both clicks afterwards must select, giving two signals,
    // the last for 15 March.
    QTest::mousePress(calendar.nextButton(), Qt::LeftButton);
    QTest::mousePress(calendar.previousButton(), Qt::LeftButton);
    QSignalSpy spy(&calendar, &Calendar::dateWasSelected);
    QTest::mouseClick(calendar.getCellForDate(QDate(2024, 3, 22)), Qt::LeftButton);
    QTest::mouseClick(calendar.getCellForDate(QDate(2024, 3, 15)), Qt::LeftButton);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.last().first().toDate(), QDate(2024, 3, 15));
}

void TestCalendarViews::enterNeverPressesACellOrAHeaderButton()
{
    MonthlyCalendar calendar(nullptr, QDate(2024, 3, 15));
    // With autoDefault off, Enter in a dialog that holds the calendar presses none of these
    // buttons and no cell.
    QVERIFY(!calendar.previousButton()->autoDefault());
    QVERIFY(!calendar.nextButton()->autoDefault());
    QVERIFY(!calendar.todayButton()->autoDefault());
    for (CalendarCell* cell : calendar.getVisibleCells())
        QVERIFY(!cell->autoDefault());
}

void TestCalendarViews::weekRunsMondayToSunday()
{
    WeeklyCalendar calendar(nullptr, QDate(2024, 3, 13));
    const QList<QDate> visible = calendar.getVisibleDates();
    // 13 March 2024 is a Wednesday, so its week runs from Monday 11 to Sunday 17.
    QCOMPARE(visible.size(), 7);
    QCOMPARE(visible.first(), QDate(2024, 3, 11));
    QCOMPARE(visible.last(), QDate(2024, 3, 17));
    for (CalendarCell* cell : calendar.getVisibleCells())
        QVERIFY(cell->property("LastWeekVisible").toBool());
}

void TestCalendarViews::controllerOutlivesTheCalendarItSteers()
{
    MonthlyControllerCalendar controller(nullptr, QDate(2024, 3, 15));
    auto* steered = new MonthlyCalendar(nullptr, QDate(2024, 3, 15));
    controller.setCalendarToControl(steered);
    // A selection made on the steered calendar is mirrored by the controller.
    steered->selectDate(QDate(2024, 3, 18));
    QCOMPARE(controller.getSelectedDate(), QDate(2024, 3, 18));
    // Once the steered calendar is deleted, the controller reports none, and its own calls must
    // keep working; highlighting the week of 20 March selects that date.
    delete steered;
    QCOMPARE(controller.controlled(), nullptr);
    controller.selectDate(QDate(2024, 3, 19));
    controller.highlightWeek(QDate(2024, 3, 20));
    QCOMPARE(controller.getSelectedDate(), QDate(2024, 3, 20));
}

// The 42 days were unnamed check boxes: a screen reader said "check box, not checked" 42 times.
void TestCalendarViews::screenReaderHearsEachDaysDateAndWhatTheSelectedOneMeans()
{
    const QLocale before;
    // The British locale gives names such as Friday, 15 March 2024.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    MonthlyCalendar calendar(nullptr, QDate(2024, 3, 15));
    calendar.show();
    // The description is appended, after a comma, only to the name of the selected day.
    calendar.setSelectedDayDescription(QStringLiteral("release date"));
    QCOMPARE(accessibleName(calendar.getCellForDate(QDate(2024, 3, 15))),
             QStringLiteral("Friday, 15 March 2024, release date"));
    QCOMPARE(accessibleName(calendar.getCellForDate(QDate(2024, 3, 14))),
             QStringLiteral("Thursday, 14 March 2024"));
    QCOMPARE(accessibleName(calendar.getCellForDate(QDate(2024, 2, 26))),
             QStringLiteral("Monday, 26 February 2024"));

    // A click moves the meaning with the selection.
    QTest::mouseClick(calendar.getCellForDate(QDate(2024, 3, 22)), Qt::LeftButton);
    QCOMPARE(accessibleName(calendar.getCellForDate(QDate(2024, 3, 22))),
             QStringLiteral("Friday, 22 March 2024, release date"));
    QCOMPARE(accessibleName(calendar.getCellForDate(QDate(2024, 3, 15))),
             QStringLiteral("Friday, 15 March 2024"));

    // The cells are reused for the next month: their names follow their new dates.
    QTest::mousePress(calendar.nextButton(), Qt::LeftButton);
    QCOMPARE(calendar.getVisibleDates().first(), QDate(2024, 4, 1));
    // 1 April 2024 is a Monday, so April's grid starts on the 1st itself.
    QCOMPARE(accessibleName(calendar.getVisibleCells().first()), QStringLiteral("Monday, 1 April 2024"));
    calendar.selectDate(QDate(2024, 4, 9));
    int described = 0;
    for (CalendarCell* cell : calendar.getVisibleCells()) {
        const QString name = accessibleName(cell);
        // Every name starts with its cell's long-format date, and exactly one, 9 April after
        // selectDate, ends with the description.
        QVERIFY2(name.startsWith(QLocale().toString(cell->getDate(), QLocale::LongFormat)), qPrintable(name));
        described += name.endsWith(QLatin1String(", release date")) ? 1 : 0;
    }
    QCOMPARE(described, 1);
    QCOMPARE(accessibleName(calendar.getCellForDate(QDate(2024, 4, 9))),
             QStringLiteral("Tuesday, 9 April 2024, release date"));
    // No release date, no claim of one.
    calendar.setSelectedDayDescription(QString());
    QCOMPARE(accessibleName(calendar.getCellForDate(QDate(2024, 4, 9))),
             QStringLiteral("Tuesday, 9 April 2024"));

    MonthlyCalendar thisMonth(nullptr, QDate::currentDate());
    // This calendar has no description set, so today's cell gets only the long date and the today
    // suffix.
    QCOMPARE(accessibleName(thisMonth.getCellForDate(QDate::currentDate())),
             QLocale().toString(QDate::currentDate(), QLocale::LongFormat) + QStringLiteral(", today"));
    // This puts back the locale the function started with, for the test functions that follow.
    QLocale::setDefault(before);
}

// They were read as "<" and ">".
void TestCalendarViews::stepButtonsAreNamedByWhereTheyGo()
{
    MonthlyCalendar month(nullptr, QDate(2024, 3, 15));
    WeeklyCalendar week(nullptr, QDate(2024, 3, 15));
    // Each step button's accessible name and its tooltip must be the same text, naming month or
    // week to match its view.
    const std::pair<QPushButton*, const char*> buttons[] = {{month.previousButton(), "Previous month"},
                                                            {month.nextButton(), "Next month"},
                                                            {week.previousButton(), "Previous week"},
                                                            {week.nextButton(), "Next week"}};
    for (const auto& [button, name] : buttons) {
        QCOMPARE(accessibleName(button), QString::fromLatin1(name));
        QCOMPARE(button->toolTip(), QString::fromLatin1(name));
    }
}

ORVELLE_TEST_MAIN(TestCalendarViews)
#include "tst_calendarviews.moc"
