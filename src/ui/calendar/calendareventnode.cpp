/*
 * Shows an event as a styled QLabel inside a day cell and handles selection, dragging and its
 * context menu. Most visual setters store a value and rebuild the whole style sheet in
 * updateStyle, which fills nodeTemplate from the event's colour and description, the side margins,
 * the corner rounding and the border. setMargin and the two rounding setters only store their
 * value, which takes effect at the next updateStyle call. The event is read through a weak pointer
 * on every use, so a vanished event leaves a blank transparent label.
 */
#include "calendareventnode.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include "ui/calendar/calendarcell.h"
#include "ui/calendar/calendarevent.h"
#include "ui/calendar/luminance.h"

namespace Vorn {

namespace {

// Arguments %1 to %9 are background, text colour, left and right margin, the top-left,
// bottom-left, top-right and bottom-right radii, then the border; the QMenu rules style the
// context menu, which copies this sheet.
const QString nodeTemplate = QStringLiteral(
    "QLabel {%1%2margin: 0px;margin-left: %3px;margin-right: %4px;border-top-left-radius: %5px;"
    "border-bottom-left-radius: %6px;border-top-right-radius: %7px;border-bottom-right-radius: %8px;%9}"
    "QMenu {color: white;background-color: #1C1C1C;border:none;margin: 8px;border-radius: 10px;}"
    "QMenu::item {background-color: transparent;border-bottom: 1px solid #333333;margin-top: 5px;}"
    "QMenu::item:selected {background-color: #333333;}");

} // namespace

CalendarEventNode::CalendarEventNode(std::weak_ptr<CalendarEvent> nodeEvent, const QDate& date)
    : event(std::move(nodeEvent))
{
    Q_UNUSED(date) // a node's day is always its event's start date
    const std::shared_ptr<CalendarEvent> owner = event.lock();
    // Text starts black or white against the event colour; updateStyle recomputes it unless a
    // custom colour was set.
    textColor = owner ? contrastingTextColor(owner->getColor()) : QColor(Qt::black);
    // The Ignored policy lets the slot grid size the node whatever its text needs.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    updateStyle();
}

CalendarEventNode::~CalendarEventNode()
{
    // Leaves the cell's list on destruction; the QPointer is null if the cell is already gone.
    if (occupiedCell)
        occupiedCell->removeEventNode(this);
}

QDate CalendarEventNode::getDay() const
{
    const std::shared_ptr<CalendarEvent> owner = event.lock();
    return owner ? owner->getStartDate() : QDate();
}

CalendarCell* CalendarEventNode::getOccupiedCell() const
{
    return occupiedCell;
}

void CalendarEventNode::setOccupiedCell(CalendarCell* cell, bool leavePreviousCell, bool quiet)
{
    CalendarCell* previous = occupiedCell;
    occupiedCell = cell;
    // Nothing is removed when the cell is unchanged, or when the caller passes leavePreviousCell
    // false to handle the old cell itself.
    if (previous && previous != cell && leavePreviousCell)
        previous->removeEventNode(this);
    // Unless quiet, the event takes the new cell's date and emits eventWasMoved; clearing the cell
    // with null never notifies.
    if (cell && !quiet) {
        if (const std::shared_ptr<CalendarEvent> owner = event.lock())
            owner->eventNodeMoved(cell);
    }
}

void CalendarEventNode::setMargin(int pixels)
{
    margin = pixels;
}

void CalendarEventNode::setShouldRoundTop(bool round)
{
    roundTop = round;
}

void CalendarEventNode::setShouldRoundBottom(bool round)
{
    roundBottom = round;
}

void CalendarEventNode::setPercentage(float newPercentage)
{
    percentage = newPercentage;
    updateStyle();
}

void CalendarEventNode::showOutline(bool show, const QColor& color)
{
    outline = show;
    outlineColor = color;
    updateStyle();
}

void CalendarEventNode::hideDefaultBorder()
{
    defaultBorder = false;
    updateStyle();
}

void CalendarEventNode::setCustomTextColor(const QColor& color)
{
    customTextColor = true;
    textColor = color;
    updateStyle();
}

void CalendarEventNode::addContextMenuAction(QAction* action)
{
    // Null and repeated actions are ignored; the node becomes the action's Qt parent, so the
    // action is deleted with the node.
    if (!action || contextMenuActions.contains(action))
        return;
    contextMenuActions.append(action);
    action->setParent(this);
}

QString CalendarEventNode::backgroundStyle(const QColor& color) const
{
    // A transparent event gets a flat fill unless a percentage below 1 is set: 0.3 gives the event
    // colour up to 0.3 and the darkened colour from 0.301 to the right edge.
    if (color == QColor(Qt::transparent)) {
        if (percentage < 1.0F) {
            // A transparent event may show a horizontal split at its percentage.
            return QStringLiteral(
                       "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %1, stop:%2 %1, "
                       "stop:%3 %4, stop:1 %4);")
                .arg(color.name(), QString::number(percentage), QString::number(percentage + 0.001F),
                     color.darker(200).name());
        }
        // HexArgb keeps the zero alpha, which the default name() would drop.
        return QStringLiteral("background-color: %1;").arg(color.name(QColor::HexArgb));
    }
    // Opaque colours get a vertical gradient: lighter(120) at the top, the colour itself at the
    // middle and darker(150) at the bottom.
    return QStringLiteral(
               "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:0.5 %2, stop:1 %3);")
        .arg(color.lighter(120).name(), color.name(), color.darker(150).name());
}

QString CalendarEventNode::borderStyle() const
{
    // An outline takes precedence over the default 1px border; after hideDefaultBorder there is no
    // border unless an outline is shown.
    if (outline)
        return QStringLiteral("border: 2px solid %1;").arg(outlineColor.name(QColor::HexArgb));
    if (defaultBorder)
        return QStringLiteral("border: 1px solid #1F1F1F;");
    return QStringLiteral("border: none;");
}

void CalendarEventNode::updateStyle()
{
    const std::shared_ptr<CalendarEvent> owner = event.lock();
    if (!owner) {
        setText(QStringLiteral(" "));
        setStyleSheet(QStringLiteral("background-color: transparent; margin: 0px;"));
        return;
    }
    if (!customTextColor)
        textColor = contrastingTextColor(owner->getColor());
    setText(owner->getDescription());
    // Rounded ends use a 4px radius and square ends 0; each value sets both the left and right
    // corner of its end.
    const QString top = QString::number(roundTop ? 4 : 0);
    const QString bottom = QString::number(roundBottom ? 4 : 0);
    const QString sides = QString::number(margin);
    setStyleSheet(nodeTemplate.arg(backgroundStyle(owner->getColor()),
                                   QStringLiteral("color: %1;").arg(textColor.name()), sides, sides, top,
                                   bottom, top, bottom, borderStyle()));
}

void CalendarEventNode::mousePressEvent(QMouseEvent* mouseEvent)
{
    // Selection fires for any button, before the drag check, and goes out through the occupied
    // cell's signal.
    if (selectable && occupiedCell)
        emit occupiedCell->eventSelected(this);
    if (mouseEvent->button() != Qt::LeftButton || !movable)
        return;
    if (occupiedCell)
        emit occupiedCell->eventStartedDrag(this);
    // QDrag::exec blocks until the drop ends, so dragEnded is emitted only after the drag is over.
    runDrag(this, mouseEvent->position().toPoint());
    emit dragEnded(this);
}

void CalendarEventNode::runDrag(CalendarEventNode* dragged, const QPoint& hotSpot)
{
    // The node is rendered into a transparent pixmap of its current size, which becomes the drag
    // image.
    QPixmap pixmap(dragged->size());
    pixmap.fill(Qt::transparent);
    dragged->render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    // The QDrag is parented to the dragged node and carries empty mime data.
    auto* drag = new QDrag(dragged);
    drag->setMimeData(new QMimeData);
    drag->setPixmap(pixmap);
    drag->setHotSpot(hotSpot);
    drag->exec(Qt::MoveAction);
}

void CalendarEventNode::contextMenuEvent(QContextMenuEvent* menuEvent)
{
    // No menu appears when no actions were added.
    if (contextMenuActions.isEmpty())
        return;
    // The menu deletes itself when closed and takes the node's style sheet, whose QMenu rules
    // style it; the actions stay owned by the node.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(styleSheet());
    menu->addActions(contextMenuActions);
    menu->popup(menuEvent->globalPos());
}

} // namespace Vorn
