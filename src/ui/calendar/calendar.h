#pragma once

#include <memory>

#include <QDate>
#include <QList>
#include <QWidget>

class QButtonGroup;
class QGridLayout;
class QLabel;
class QPushButton;

namespace Vorn {

class CalendarCell;
class CalendarEvent;
class CalendarEventNode;

// A calendar view: a header with the month, the year and previous / "Today" / next buttons, a row
// of weekday names from Monday, and a grid of day cells. Subclasses choose which days the grid shows.
class Calendar : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString class READ styleClass CONSTANT)

public:
    Calendar(QWidget* parent, const QDate& date);
    ~Calendar() override;

    void setDate(const QDate& newDate);
    void selectDate(const QDate& newDate);
    // Called after the cells change.
    void updateTabStop();
    void updateLabels();
    virtual void createCells() = 0;

    QDate getDate() const { return date; }
    QDate getSelectedDate() const { return selectedDate; }
    // What the selected day means where the calendar is used ("release date"), added to the name a
    // screen reader gives the selected cell; empty at first.
    void setSelectedDayDescription(const QString& description);
    QString getSelectedDayDescription() const { return m_selectedDayDescription; }
    CalendarCell* getCellForDate(const QDate& cellDate) const;
    QList<QDate> getVisibleDates() const { return visibleDates; }
    QList<CalendarCell*> getVisibleCells() const { return cells; }
    QList<std::shared_ptr<CalendarEvent>> getEvents() const { return events; }
    std::shared_ptr<CalendarEvent> getSpecialEvent() const { return specialEvent; }

    CalendarCell* addEvent(const std::shared_ptr<CalendarEvent>& event, CalendarCell* cell,
                           bool initialPlacement, bool relayout);
    void clearEvents();
    void markSpecialEvent(CalendarEventNode* node);
    void clearSpecialEvent();
    void cellSelected(CalendarCell* cell);
    void layoutCells();
    void cleanupCells();

    QLabel* monthLabel() const { return m_monthNameLabel; }
    QLabel* yearLabel() const { return m_yearNumberLabel; }
    QPushButton* previousButton() const { return m_previousMonthButton; }
    QPushButton* nextButton() const { return nextMonthButton; }
    QPushButton* todayButton() const { return m_todayPushButton; }
    QList<QLabel*> dayNameLabels() const { return m_dayLabels; }

    QString styleClass() const { return QStringLiteral("Calendar"); }

signals:
    void dateWasSelected(QDate date);
    void visibleDatesWillChange();
    void visibleDatesChanged(QList<QDate> visibleDates);
    void wasResized();

protected slots:
    virtual void nextButtonPressed() = 0;
    virtual void previousButtonPressed() = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // A new cell for the grid: no slots, checkable, styled, in the exclusive group.
    CalendarCell* makeCell(const QDate& cellDate, int row, int column);
    // Names the previous and next buttons, which show only an arrow, by where they go.
    void nameStepButtons(const QString& previous, const QString& next);
    static void restyle(QWidget* widget);
    void showToday();

    bool useShortMonthNames = false;
    bool useNarrowDayNames = false;
    bool centreDayLabels = true;
    QDate date;
    QDate selectedDate;
    QList<QDate> visibleDates;
    QList<CalendarCell*> cells;
    QString m_selectedDayDescription;
    std::shared_ptr<CalendarEvent> specialEvent;
    QList<std::shared_ptr<CalendarEvent>> events;
    QButtonGroup* buttonGroup = nullptr;
    QGridLayout* gridLayout = nullptr;

private:
    void buildForm();

    QLabel* m_monthNameLabel = nullptr;
    QLabel* m_yearNumberLabel = nullptr;
    QPushButton* m_previousMonthButton = nullptr;
    QPushButton* m_todayPushButton = nullptr;
    QPushButton* nextMonthButton = nullptr;
    QList<QLabel*> m_dayLabels;
};

} // namespace Vorn
