#pragma once

#include <memory>

#include <QColor>
#include <QDate>
#include <QLabel>
#include <QList>
#include <QPointer>

class QAction;

namespace Vorn {

class CalendarCell;
class CalendarEvent;

// The label that shows an event inside a day cell. It refers to its event weakly (the event owns
// it) and to the cell it occupies without owning it.
class CalendarEventNode : public QLabel
{
    Q_OBJECT

public:
    CalendarEventNode(std::weak_ptr<CalendarEvent> event, const QDate& date);
    ~CalendarEventNode() override;

    std::shared_ptr<CalendarEvent> getEvent() const { return event.lock(); }
    // The event's start date; invalid when the event is gone.
    QDate getDay() const;
    CalendarCell* getOccupiedCell() const;
    void setOccupiedCell(CalendarCell* cell, bool leavePreviousCell, bool quiet);

    void enableMove(bool enable) { movable = enable; }
    bool isMovable() const { return movable; }
    void setSelectable(bool enable) { selectable = enable; }
    bool isSelectable() const { return selectable; }
    void setMargin(int pixels);
    void setShouldRoundTop(bool round);
    void setShouldRoundBottom(bool round);
    void setPercentage(float percentage);
    void showOutline(bool show, const QColor& color);
    bool hasOutline() const { return outline; }
    QColor getOutlineColor() const { return outlineColor; }
    void hideDefaultBorder();
    void setCustomTextColor(const QColor& color);
    QColor getTextColor() const { return textColor; }
    void addContextMenuAction(QAction* action);
    QList<QAction*> getContextMenuActions() const { return contextMenuActions; }
    virtual void updateStyle();

signals:
    void dragEnded(CalendarEventNode* eventNode);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    // Drags the given node (this one, or the node an icon stands for), rendered at its current size.
    void runDrag(CalendarEventNode* dragged, const QPoint& hotSpot);

    std::weak_ptr<CalendarEvent> event;
    QPointer<CalendarCell> occupiedCell;
    QList<QAction*> contextMenuActions;
    bool movable = true;
    float percentage = 1.0F;
    bool defaultBorder = true;
    bool outline = false;
    QColor outlineColor;
    bool customTextColor = false;
    QColor textColor;
    bool selectable = true;
    int margin = 10;
    bool roundTop = true;
    bool roundBottom = true;

private:
    QString backgroundStyle(const QColor& color) const;
    QString borderStyle() const;
};

} // namespace Vorn
