#pragma once

#include <memory>

#include <QDate>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QPushButton>
#include <QVariant>

#include "ui/calendar/calendareventnode.h"

class QLabel;
class QGridLayout;

namespace Vorn {

class Calendar;
class CalendarDayLabel;
class CalendarEvent;
class CellSection;
class HabitableEvent;

// One visible day of a calendar view: a checkable button showing the day number in a round label
// above a column of slots that hold event nodes and sub-cells (sections). Every cell has two built-in
// nodes, the open zone (the free habitable slots) and the blank (the slots nobody may use).
class CalendarCell : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(QString class READ styleClass CONSTANT)

public:
    static CalendarCell* create(Calendar* calendar, const QDate& date);
    CalendarCell(Calendar* calendar, const QDate& date);
    ~CalendarCell() override;

    void setDate(const QDate& newDate);
    QDate getDate() const { return date; }
    // Gives the cell the selected look and keeps its checked state in step, without signals.
    void setSelected(bool selected);
    bool isSelected() const;
    // What a screen reader calls the cell: its date, whether it is today, and the calendar's word for
    // the selected day when it is selected.
    void updateAccessibleName();

    void setSlotCount(quint32 total, quint32 habitable);
    quint32 getTotalSlotCount() const { return totalSlotCount; }
    quint32 getHabitableSlotCount() const { return habitableSlotCount; }
    quint32 getUsedSlotCount() const;
    bool hasRoomForEventNode(CalendarEventNode* node) const;
    QSize getSlotSize() const;

    void addEventNode(CalendarEventNode* node, bool initialPlacement, bool relayout);
    void removeEventNode(CalendarEventNode* node);
    void removeAllEventNodes();
    QList<CalendarEventNode*> getEventNodes() const;
    QList<QWidget*> getSlottableWidgets(bool sorted) const;
    void layoutSlots();
    bool canDropEvent(const std::shared_ptr<CalendarEvent>& event) const;
    // What a drop of this node does: false (nothing moved) for a refused drop.
    bool dropEventNode(CalendarEventNode* node);

    CellSection* addSection(const QString& title, const QColor& color, quint32 slotCount,
                            const QVariant& userData);
    QList<CellSection*> getSections() const { return sections; }
    CellSection* getSectionWithUserData(const QVariant& userData) const;
    void removeAllSections();

    QLabel* getBottomLabel() const { return bottomLabel; }
    Calendar* getParentCalendar() const;
    CalendarDayLabel* getDayLabel() const { return dayLabel; }
    CalendarEventNode* getOpenZoneNode() const;
    CalendarEventNode* getBlankNode() const;

    virtual void setupStyleSheet();
    void refreshStyleSheet();
    virtual void layoutWasChanged();

    QString styleClass() const { return QStringLiteral("CalendarCell"); }

signals:
    void eventSelected(CalendarEventNode* eventNode);
    void eventStartedDrag(CalendarEventNode* eventNode);
    void eventStartedCellHover(CalendarCell* cell);
    void eventLeftCellHover(CalendarCell* cell);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

    void setOpenZone(std::shared_ptr<HabitableEvent> openZone);
    bool isBuiltIn(CalendarEventNode* node) const;
    void restyle(QWidget* widget);
    QGridLayout* slotGrid() const;
    bool dropAllowed(CalendarEventNode* node) const;
    void switchOffOutline();

    QDate date;
    quint32 totalSlotCount = 1;
    quint32 habitableSlotCount = 1;
    std::shared_ptr<HabitableEvent> openZoneEvent;
    std::shared_ptr<CalendarEvent> blankEvent;
    QPointer<Calendar> parentCalendar;
    QList<QPointer<CalendarEventNode>> eventNodes;
    QList<CellSection*> sections;
    QMutex styleMutex;

    QWidget* topContainer = nullptr;
    CalendarDayLabel* dayLabel = nullptr;
    QWidget* eventContainer = nullptr;
    QLabel* bottomLabel = nullptr;

private:
    void buildForm();
    void makeBuiltInNodes();
    void onToggled(bool checked);
};

} // namespace Vorn
