/*
 * Implements one day of the calendar grid: a checkable button whose event container stacks event
 * nodes and sections as rows, each sized in proportion to its slot span. setSlotCount must run
 * once (create does it) to build the two built-in nodes; their spans take up the habitable slots
 * the events and sections leave free and the slots outside the habitable count. layoutSlots
 * rebuilds the row grid from scratch after nodes, sections or counts change. setSelected keeps the
 * Selected style property, the checked state and the accessible name in step. dragEnterEvent
 * judges a dragged event node, and dropEventNode places it in this cell, a matching section or
 * through the parent calendar.
 */
#include "calendarcell.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <QApplication>
#include <QButtonGroup>
#include <QDebug>
#include <QDragEnterEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPen>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>

#include "core/logcaught.h"
#include "ui/calendar/calendar.h"
#include "ui/calendar/calendarcelllayout.h"
#include "ui/calendar/calendardaylabel.h"
#include "ui/calendar/calendarevent.h"
#include "ui/calendar/calendareventnode.h"
#include "ui/calendar/cellsection.h"
#include "ui/calendar/habitableevent.h"
#include "ui/calendar/luminance.h"
#include "ui/widgets/accentcolor.h"
#include "ui/widgets/uilogging.h"

namespace Vorn {

namespace {

// Order keys of the built-in nodes: ascending sorting puts the open zone after every event with a
// smaller key, and the blank after the open zone, so both fill the bottom of the column.
constexpr quint32 openZoneOrderKey = 0x7ffffffe;
constexpr quint32 blankOrderKey = 0x7fffffff;

// Placeholders are filled by setupStyleSheet. The window colour fills %1 to %4 (cell background,
// border, other-month and weekend backgrounds), %8 and %9. The text colour fills %5, %6 and %12,
// black fills %7 (today's label background), and the accent and its contrasting text fill %10 and
// %11 for the selected label.
const QString cellTemplate = QStringLiteral(
    "QWidget > .CalendarCell {     background-color: %1;     color: %12;     border:1px solid %2;     "
    "border-width: 1px 1px 0px 0px;}QWidget > .CalendarCell[Monday=true] {     border-left-width: 1px;}"
    "QWidget > .CalendarCell[LastWeekVisible=true] {     border-bottom-width: 1px;}"
    "QWidget > .CalendarCell[LastMonth=true] {     background-color: %3;}"
    "QWidget > .CalendarCell[Weekend=true] {     background-color: %4}"
    "QWidget > .CalendarCell[NextMonth=true] {     background-color: %3;}"
    "QWidget > .CalendarDayLabel {     background-color:transparent;     color: %12;     font-weight:bold;}"
    "QWidget > .CalendarCell[Weekend=true] .CalendarDayLabel {     color: %5;}"
    ".CalendarCell[LastMonth=true] .CalendarDayLabel, .CalendarCell[NextMonth=true] .CalendarDayLabel {     "
    "background-color: transparent;     color: %6;}"
    "QWidget > .CalendarCell[Today=true] .CalendarDayLabel {     background-color: %7;     color: %8;     "
    "font-weight:bold;}QWidget > .CalendarCell[Selected=true] {     background-color: %9;}"
    "QWidget > .CalendarCell[Selected=true] .CalendarDayLabel {     background-color:%10;     color:%11;}");

// Number of grid slots a widget takes. For a node it is its event's slotSpan, and for a section
// its whole total count. A node without an event, or any other widget, counts 0, and layoutSlots
// hides such widgets.
quint32 spanOf(QWidget* widget)
{
    if (auto* node = qobject_cast<CalendarEventNode*>(widget)) {
        const std::shared_ptr<CalendarEvent> event = node->getEvent();
        return event ? event->slotSpan : 0;
    }
    if (auto* section = qobject_cast<CellSection*>(widget))
        return section->getTotalSlotCount();
    return 0;
}

// Sort key for layoutSlots. Sections, other widgets and nodes without an event all get 0, so they
// come before events with positive keys.
quint32 orderKeyOf(QWidget* widget)
{
    if (auto* node = qobject_cast<CalendarEventNode*>(widget)) {
        const std::shared_ptr<CalendarEvent> event = node->getEvent();
        return event ? event->orderKey : 0;
    }
    return 0;
}

} // namespace

// The constructor alone builds no built-in nodes; setSlotCount(0, 0) creates them with spans of 0,
// so both stay hidden until real counts arrive.
CalendarCell* CalendarCell::create(Calendar* calendar, const QDate& date)
{
    auto* cell = new CalendarCell(calendar, date);
    cell->setSlotCount(0, 0);
    return cell;
}

// buildForm must run first, because dayLabel and the containers used below are created there.
CalendarCell::CalendarCell(Calendar* calendar, const QDate& cellDate)
    : QPushButton(calendar), date(cellDate), parentCalendar(calendar)
{
    buildForm();
    dayLabel->setDate(date);
    dayLabel->setPropertyWidget(this);
    updateAccessibleName();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setCheckable(true);
    setChecked(false);
    // Enter in a dialog must never press a day.
    setAutoDefault(false);
    setDefault(false);
    setMinimumSize(dayLabel->size());
    connect(this, &QPushButton::toggled, this, &CalendarCell::onToggled);
    setAcceptDrops(true);
}

// Foreign nodes are unparented so that deleting this cell's children does not delete them, and
// each is told it no longer occupies a cell.
CalendarCell::~CalendarCell()
{
    for (const QPointer<CalendarEventNode>& node : std::as_const(eventNodes)) {
        if (!node || isBuiltIn(node))
            continue;
        node->setParent(nullptr);
        node->setOccupiedCell(nullptr, false, true);
    }
    // The built-in nodes die with their events, here, while this cell is still whole.
    for (CalendarEventNode* node : {getOpenZoneNode(), getBlankNode()})
        if (node)
            node->setOccupiedCell(nullptr, false, true);
    eventNodes.clear();
    openZoneEvent.reset();
    blankEvent.reset();
    // The list is emptied before the sections are deleted, so nothing reached during deletion can
    // walk a list of dying sections.
    qDeleteAll(std::exchange(sections, {}));
}

// Top row centres the 35×35 day label between two spacers, the first at least 26 wide. The event
// container's starting grid holds only a hidden placeholder, and layoutSlots replaces that grid.
void CalendarCell::buildForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CalendarCell"));
    resize(93, 102);
    setStyleSheet(QStringLiteral("color: #DEDEDE;"));
    setWindowTitle(QStringLiteral("Form"));
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    topContainer = new QWidget(this);
    topContainer->setObjectName(QStringLiteral("topContainer"));
    topContainer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    topContainer->setMinimumSize(40, 40);
    topContainer->setMaximumHeight(40);
    auto* horizontalLayout = new QHBoxLayout(topContainer);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    horizontalLayout->addItem(new QSpacerItem(26, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    dayLabel = new CalendarDayLabel(topContainer);
    dayLabel->setObjectName(QStringLiteral("dayLabel"));
    dayLabel->setFixedSize(35, 35);
    horizontalLayout->addWidget(dayLabel);
    horizontalLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    verticalLayout->addWidget(topContainer);

    eventContainer = new QWidget(this);
    eventContainer->setObjectName(QStringLiteral("eventContainer"));
    eventContainer->setMinimumSize(0, 0);
    auto* gridLayout = new QGridLayout(eventContainer);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(0, 2, 0, 5);
    auto* emptyEvent = new QWidget(eventContainer);
    emptyEvent->setObjectName(QStringLiteral("emptyEvent"));
    gridLayout->addWidget(emptyEvent, 0, 0);
    emptyEvent->hide();
    verticalLayout->addWidget(eventContainer);

    bottomLabel = new QLabel(this);
    bottomLabel->setObjectName(QStringLiteral("bottomLabel"));
    bottomLabel->setMaximumHeight(35);
    bottomLabel->setStyleSheet(QStringLiteral("color: #F0F0F0"));
    bottomLabel->setAlignment(Qt::AlignCenter);
    verticalLayout->addWidget(bottomLabel);
}

// Only a check announces the date; an uncheck, such as an exclusive group unchecking the previous
// day, emits nothing.
void CalendarCell::onToggled(bool checked)
{
    setSelected(checked);
    if (checked && parentCalendar)
        emit parentCalendar->dateWasSelected(date);
}

void CalendarCell::restyle(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// The property is set before restyling so the style sheet's [Selected=true] rules see the new
// value.
void CalendarCell::setSelected(bool selected)
{
    setProperty("Selected", selected);
    if (isChecked() != selected) {
        // Keep the button's checked state with the look, or a click on a cell that an exclusive group
        // still holds checked would do nothing.
        const QSignalBlocker blocker(this);
        QButtonGroup* buttonGroup = group();
        const bool exclusive = buttonGroup && buttonGroup->exclusive();
        if (exclusive && !selected)
            buttonGroup->setExclusive(false);
        setChecked(selected);
        if (exclusive && !selected)
            buttonGroup->setExclusive(true);
    }
    restyle(this);
    restyle(dayLabel);
    updateAccessibleName();
}

bool CalendarCell::isSelected() const
{
    return property("Selected").toBool();
}

void CalendarCell::updateAccessibleName()
{
    // Long locale date, "today" when the date matches the current date at call time, then the
    // calendar's description for a selected cell, joined by ", ".
    QStringList parts{QLocale().toString(date, QLocale::LongFormat)};
    if (date == QDate::currentDate())
        parts << tr("today");
    if (isSelected() && parentCalendar && !parentCalendar->getSelectedDayDescription().isEmpty())
        parts << parentCalendar->getSelectedDayDescription();
    setAccessibleName(parts.join(QStringLiteral(", ")));
}

void CalendarCell::refreshStyleSheet()
{
    restyle(this);
}

// The same date returns early and keeps all nodes. A new date clears the selection and every node
// except the built-ins, and moves each section to the date.
void CalendarCell::setDate(const QDate& newDate)
{
    if (newDate == date)
        return;
    date = newDate;
    setSelected(false);
    dayLabel->setDate(date);
    removeAllEventNodes();
    for (CellSection* section : std::as_const(sections))
        section->setDate(date);
}

Calendar* CalendarCell::getParentCalendar() const
{
    return parentCalendar;
}

CalendarEventNode* CalendarCell::getOpenZoneNode() const
{
    return openZoneEvent ? openZoneEvent->getEventNode() : nullptr;
}

CalendarEventNode* CalendarCell::getBlankNode() const
{
    return blankEvent ? blankEvent->getEventNode() : nullptr;
}

bool CalendarCell::isBuiltIn(CalendarEventNode* node) const
{
    return node && (node == getOpenZoneNode() || node == getBlankNode());
}

void CalendarCell::setOpenZone(std::shared_ptr<HabitableEvent> openZone)
{
    openZoneEvent = std::move(openZone);
}

// Example: total 10, habitable 8, with events and sections using 3, gives an open zone of 5 and a
// blank of 2. With 9 used, the open zone gets 0 and is hidden.
void CalendarCell::setSlotCount(quint32 total, quint32 habitable)
{
    totalSlotCount = total;
    habitableSlotCount = habitable;
    if (!blankEvent)
        makeBuiltInNodes();
    const quint32 used = getUsedSlotCount();
    // Counts that do not add up leave no room rather than wrapping around.
    openZoneEvent->slotSpan = habitable > used ? habitable - used : 0;
    openZoneEvent->orderKey = openZoneOrderKey;
    blankEvent->slotSpan = total > habitable ? total - habitable : 0;
    blankEvent->orderKey = blankOrderKey;
    getOpenZoneNode()->setSelectable(false);
    getBlankNode()->setSelectable(false);
    layoutSlots();
}

// A subclass may have set its own open zone through setOpenZone before this runs; otherwise a
// default one with no title is made. Both built-ins are fixed in place and laid out at once.
void CalendarCell::makeBuiltInNodes()
{
    if (!openZoneEvent)
        setOpenZone(std::make_shared<HabitableEvent>(date, QColor(0x383838), QString(), 0));
    CalendarEventNode* openZone = openZoneEvent->getEventNode();
    openZone->setProperty("OpenZone", true);
    openZone->setParent(eventContainer);
    openZone->enableMove(false);
    addEventNode(openZone, true, true);

    blankEvent = std::make_shared<CalendarEvent>(date, QColor(Qt::transparent), QString());
    CalendarEventNode* blank = blankEvent->getEventNode();
    blank->setProperty("Blank", true);
    blank->setParent(eventContainer);
    blank->enableMove(false);
    blank->hideDefaultBorder();
    addEventNode(blank, true, true);
}

// Built-in nodes are left out, since their spans are derived from this sum; each section counts
// its whole total, not its used slots.
quint32 CalendarCell::getUsedSlotCount() const
{
    quint32 used = 0;
    for (const QPointer<CalendarEventNode>& node : eventNodes)
        if (node && !isBuiltIn(node))
            used += spanOf(node);
    for (CellSection* section : sections)
        used += section->getTotalSlotCount();
    return used;
}

bool CalendarCell::hasRoomForEventNode(CalendarEventNode* node) const
{
    if (!node)
        return false;
    // The sum is widened to 64 bits so a large span cannot wrap past the limit. Example: 6 used
    // plus a span of 3 exceeds 8 habitable slots, so there is no room.
    return quint64(getUsedSlotCount()) + spanOf(node) <= habitableSlotCount;
}

// Width is the container's less 4. Height is the first section's height if there are sections,
// else the container's height per slot; e.g. 100 over 4 slots gives 25, returned as 24.
QSize CalendarCell::getSlotSize() const
{
    const int width = eventContainer->width() - 4;
    int height = 0;
    if (!sections.isEmpty())
        height = sections.first()->height();
    else if (totalSlotCount > 0)
        height = eventContainer->height() / static_cast<int>(totalSlotCount);
    // A cell without slots has no slot height to divide.
    return QSize(width, std::max(0, height - 1));
}

QList<CalendarEventNode*> CalendarCell::getEventNodes() const
{
    QList<CalendarEventNode*> nodes;
    for (const QPointer<CalendarEventNode>& node : eventNodes)
        if (node)
            nodes.append(node);
    return nodes;
}

// The sort is stable, so widgets with equal keys keep their order: nodes in the order they were
// added, then sections.
QList<QWidget*> CalendarCell::getSlottableWidgets(bool sorted) const
{
    QList<QWidget*> widgets;
    for (CalendarEventNode* node : getEventNodes())
        widgets.append(node);
    for (CellSection* section : sections)
        widgets.append(section);
    if (sorted)
        std::stable_sort(widgets.begin(), widgets.end(),
                         [](QWidget* a, QWidget* b) { return orderKeyOf(a) < orderKeyOf(b); });
    return widgets;
}

QGridLayout* CalendarCell::slotGrid() const
{
    return qobject_cast<QGridLayout*>(eventContainer->layout());
}

// The open zone span is recomputed first, so the free space reflects the nodes and sections
// present now.
void CalendarCell::layoutSlots()
{
    if (openZoneEvent) {
        const quint32 used = getUsedSlotCount();
        openZoneEvent->slotSpan = habitableSlotCount > used ? habitableSlotCount - used : 0;
    }
    auto* grid = new CalendarCellLayout;
    int row = 0;
    // Each widget with a span gets its own row, and the row's stretch is its span. Example: events
    // of spans 2 and 1, open zone 5 and blank 2 give rows stretched 2:1:5:2.
    for (QWidget* widget : getSlottableWidgets(true)) {
        if (widget->parentWidget() != eventContainer)
            widget->setParent(eventContainer);
        const quint32 span = spanOf(widget);
        if (span == 0) {
            widget->hide();
            continue;
        }
        widget->show();
        grid->addWidget(widget, row, 0);
        // Stretch is capped at 0xffffff so a huge span still fits the int the layout takes.
        grid->setRowStretch(row, static_cast<int>(std::min<quint32>(span, 0xffffff)));
        ++row;
    }
    // A widget accepts a new layout only after its old one is gone. Deleting the layout leaves the
    // widgets, which stay children of the container.
    delete eventContainer->layout();
    eventContainer->setLayout(grid);
    layoutWasChanged();
}

// Runs after each relayout and may be overridden. It fixes the grid's margins and spacing, and
// gives every node rounded top and bottom corners.
void CalendarCell::layoutWasChanged()
{
    QGridLayout* grid = slotGrid();
    grid->setContentsMargins(0, 0, 0, 10);
    grid->setSpacing(8);
    for (CalendarEventNode* node : getEventNodes()) {
        node->setShouldRoundTop(true);
        node->setShouldRoundBottom(true);
        node->updateStyle();
    }
}

// Nodes already listed are ignored. relayout false lets a caller add several nodes and lay out
// once.
void CalendarCell::addEventNode(CalendarEventNode* node, bool initialPlacement, bool relayout)
{
    if (!node || eventNodes.contains(node))
        return;
    eventNodes.append(node);
    node->setOccupiedCell(this, !initialPlacement, initialPlacement);
    node->setParent(eventContainer);
    if (!relayout)
        return;
    layoutSlots();
    for (CellSection* section : std::as_const(sections))
        section->layoutSlots();
}

// Built-in nodes are never removed. The node is taken out of the grid and unparented only if it
// sits in this container.
void CalendarCell::removeEventNode(CalendarEventNode* node)
{
    if (!node || isBuiltIn(node))
        return;
    if (node->parentWidget() == eventContainer) {
        if (QGridLayout* grid = slotGrid())
            grid->removeWidget(node);
        node->hide();
        node->setParent(nullptr);
    }
    const std::shared_ptr<CalendarEvent> event = node->getEvent();
    // The node of the calendar's special event keeps its occupied cell even as it leaves this one.
    const bool special = parentCalendar && event && event == parentCalendar->getSpecialEvent();
    if (node->getOccupiedCell() == this && !special)
        node->setOccupiedCell(nullptr, false, true);
    for (CellSection* section : std::as_const(sections))
        section->removeEventNode(node);
    eventNodes.removeAll(QPointer<CalendarEventNode>(node));
    layoutSlots();
}

void CalendarCell::removeAllEventNodes()
{
    // Works on a copy, because removeEventNode edits eventNodes while the loop runs.
    const QList<CalendarEventNode*> nodes = getEventNodes();
    for (CalendarEventNode* node : nodes)
        removeEventNode(node);
    // The list is rebuilt with only the built-ins, which drops pointers to deleted nodes and keeps
    // the built-ins.
    eventNodes.clear();
    for (CalendarEventNode* node : {getOpenZoneNode(), getBlankNode()})
        if (node)
            eventNodes.append(node);
    for (CellSection* section : std::as_const(sections))
        section->removeAllEventNodes();
    layoutSlots();
}

// Past days refuse every drop. A null event is allowed, and any other event decides for itself.
bool CalendarCell::canDropEvent(const std::shared_ptr<CalendarEvent>& event) const
{
    if (date < QDate::currentDate())
        return false;
    return event ? event->canDropOnCell(const_cast<CalendarCell*>(this)) : true;
}

// The section starts hidden; layoutSlots shows it as a row of span slotCount when that is above 0.
// Drags that start in it reach the calendar's markSpecialEvent.
CellSection* CalendarCell::addSection(const QString& title, const QColor& color, quint32 slotCount,
                                      const QVariant& userData)
{
    auto* section = new CellSection(this, date, title, userData);
    section->setSlotCount(slotCount, slotCount);
    section->showOutline(true, color);
    section->updateStyle();
    section->setParent(eventContainer);
    section->hide();
    sections.append(section);
    if (parentCalendar)
        connect(section, &CalendarCell::eventStartedDrag, parentCalendar.data(), &Calendar::markSpecialEvent);
    layoutSlots();
    return section;
}

// Returns the first section whose user data equals the given value, or nullptr.
CellSection* CalendarCell::getSectionWithUserData(const QVariant& userData) const
{
    for (CellSection* section : sections)
        if (section->getUserData() == userData)
            return section;
    return nullptr;
}

void CalendarCell::removeAllSections()
{
    qDeleteAll(std::exchange(sections, {}));
}

void CalendarCell::setupStyleSheet()
{
    // Text and accent-text colours are chosen to contrast with the window colour and the accent
    // colour they sit on.
    const QColor window = QApplication::palette().color(QPalette::Current, QPalette::Window);
    const QColor text = contrastingTextColor(window);
    const QColor accent = getAccentColor();
    const QColor accentText = contrastingTextColor(accent);
    const QString w = window.name();
    setStyleSheet(cellTemplate.arg(w, w, w, w, text.name(), text.name(), QColor(Qt::black).name(), w, w,
                                   accent.name(), accentText.name(), text.name()));
    restyle(this);
}

// Draws only the style sheet's background, not the usual button bevel and text, then a focus ring.
void CalendarCell::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event)
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    if (!hasFocus())
        return;
    // The day the arrow keys stand on: the style sheet's look has no focus of its own. Inside the
    // grid lines, over the cell's background, which the parts above it leave clear.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 3, 3);
}

// Repaints so the focus ring appears.
void CalendarCell::focusInEvent(QFocusEvent* event)
{
    QPushButton::focusInEvent(event);
    update();
}

// Repaints so the focus ring goes away.
void CalendarCell::focusOutEvent(QFocusEvent* event)
{
    QPushButton::focusOutEvent(event);
    update();
}

void CalendarCell::changeEvent(QEvent* event)
{
    // A style-sheet change can raise another palette change: that one is not handled again.
    const std::unique_lock<QMutex> lock(styleMutex, std::try_to_lock);
    // The re-entrant call is also kept from the base handler. Exceptions are logged here rather
    // than left to leave a Qt event handler.
    if (!lock.owns_lock()) {
        event->ignore();
        return;
    }
    try {
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
            setupStyleSheet();
        QPushButton::changeEvent(event);
    } catch (...) {
        logCaughtException(lcUi(), "Error occurred in calendar cell change event!");
    }
}

bool CalendarCell::dropAllowed(CalendarEventNode* node) const
{
    return canDropEvent(node->getEvent());
}

void CalendarCell::switchOffOutline()
{
    if (CalendarEventNode* openZone = getOpenZoneNode())
        openZone->showOutline(false, QColor(Qt::white));
}

// Only drags of event nodes are handled. The hovered cell is selected even when the drop is
// refused.
void CalendarCell::dragEnterEvent(QDragEnterEvent* event)
{
    auto* node = qobject_cast<CalendarEventNode*>(event->source());
    if (!node)
        return;
    if (!isChecked())
        setChecked(true);
    setSelected(true);
    // A node already in this cell is not accepted again, so dropping it back changes nothing.
    if (node->getOccupiedCell() == this)
        return;
    // A full cell reports the hover but does not accept, so no drop follows.
    if (!hasRoomForEventNode(node)) {
        emit eventStartedCellHover(this);
        return;
    }
    event->acceptProposedAction();
    // The outline is green when dropAllowed passes and red when it fails; the drop is accepted
    // either way, and dropEventNode checks again.
    if (CalendarEventNode* openZone = getOpenZoneNode())
        openZone->showOutline(true, dropAllowed(node) ? QColor(0xA2FF91) : QColor(0xFF5E45));
    emit eventStartedCellHover(this);
}

void CalendarCell::dragLeaveEvent(QDragLeaveEvent* event)
{
    Q_UNUSED(event)
    switchOffOutline();
    emit eventLeftCellHover(this);
}

// The outline is cleared first, whether or not the drop succeeds.
void CalendarCell::dropEvent(QDropEvent* event)
{
    switchOffOutline();
    if (dropEventNode(qobject_cast<CalendarEventNode*>(event->source())))
        event->acceptProposedAction();
    else
        event->ignore();
}

bool CalendarCell::dropEventNode(CalendarEventNode* node)
{
    if (!node || !dropAllowed(node))
        return false;
    const std::shared_ptr<CalendarEvent> calendarEvent = node->getEvent();
    const QVariant wanted = calendarEvent ? calendarEvent->getDesiredSectionUserData() : QVariant();
    // Target choice: a section of this cell with the event's wanted user data, or, when this is a
    // section, a matching section of its parent cell. With no match, or a match without room, the
    // drop falls back to this cell, whose own room is not checked here.
    CalendarCell* target = getSectionWithUserData(wanted);
    auto* asSection = qobject_cast<CellSection*>(this);
    if (!target && asSection && asSection->getCellParent())
        target = asSection->getCellParent()->getSectionWithUserData(wanted);
    if (!target || (target != this && !target->hasRoomForEventNode(node)))
        target = this;
    // A node already in a cell moves directly. A node in no cell goes through the calendar's
    // addEvent without relayout, provided there is a calendar.
    if (node->getOccupiedCell() || !parentCalendar)
        target->addEventNode(node, false, true);
    else
        parentCalendar->addEvent(calendarEvent, target, true, false);
    return true;
}

} // namespace Vorn
