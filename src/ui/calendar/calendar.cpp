/*
 * A month-view calendar widget with a header (month and year labels, step buttons, Today), a row
 * of weekday names and a grid of checkable day cells in one exclusive button group. setDate either
 * selects a day already on the grid or, for any other day, moves the month, emits
 * visibleDatesWillChange, rewrites the labels and rebuilds the cells. selectDate marks one cell
 * and emits dateWasSelected. Events are placed in the cell of their node's day and kept in
 * `events`, which clearEvents empties except for the one marked special. The Tab chain stops at a
 * single day, and arrow keys past the grid's edge turn the month.
 */
#include "calendar.h"

#include <QButtonGroup>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>

#include "ui/calendar/calendarcell.h"
#include "ui/calendar/calendardaylabel.h"
#include "ui/calendar/calendarevent.h"
#include "ui/calendar/calendareventnode.h"
#include "ui/widgets/uilogging.h"

namespace Vorn {

// `date` is set to the 1st of the month while `selectedDate` keeps the exact day. No cell exists
// yet, and the button group must exist before makeCell adds any.
Calendar::Calendar(QWidget* parent, const QDate& initialDate)
    : QWidget(parent), date(QDate(initialDate.year(), initialDate.month(), 1)), selectedDate(initialDate)
{
    buildForm();
    buttonGroup = new QButtonGroup(this);
    buttonGroup->setExclusive(true);
    // Connected to pressed, not clicked, so the step happens as the button goes down.
    connect(m_previousMonthButton, &QPushButton::pressed, this, &Calendar::previousButtonPressed);
    connect(nextMonthButton, &QPushButton::pressed, this, &Calendar::nextButtonPressed);
    connect(m_todayPushButton, &QPushButton::pressed, this, &Calendar::showToday);
}

Calendar::~Calendar()
{
    // Hides the cells, takes them out of the button group, schedules their deletion and detaches
    // the events' nodes.
    cleanupCells();
}

void Calendar::buildForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Calendar"));
    resize(355, 360);
    setWindowTitle(QStringLiteral("Form"));
    setMinimumSize(0, 0);
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    const QMargins margins = verticalLayout->contentsMargins();
    // Only the style's top margin is kept, so the rows reach the widget's left, right and bottom
    // edges.
    verticalLayout->setContentsMargins(0, margins.top(), 0, 0);

    auto* headerContainer = new QWidget(this);
    headerContainer->setObjectName(QStringLiteral("headerContainer"));
    QSizePolicy headerPolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    headerPolicy.setVerticalStretch(1);
    headerContainer->setSizePolicy(headerPolicy);
    auto* header = new QHBoxLayout(headerContainer);
    header->setObjectName(QStringLiteral("horizontalLayout_2"));
    header->setSpacing(4);
    const QMargins headerMargins = header->contentsMargins();
    // Indents the month name from the left; the other margins keep the style's values.
    header->setContentsMargins(18, headerMargins.top(), headerMargins.right(), headerMargins.bottom());
    QFont big = font();
    big.setPointSize(20);
    big.setKerning(true);
    // "September" and "2015" are placeholders; updateLabels writes the month and year actually
    // shown.
    m_monthNameLabel = new QLabel(QStringLiteral("September"), headerContainer);
    m_monthNameLabel->setObjectName(QStringLiteral("monthLabel"));
    QFont bold = big;
    bold.setBold(true);
    m_monthNameLabel->setFont(bold);
    m_yearNumberLabel = new QLabel(QStringLiteral("2015"), headerContainer);
    m_yearNumberLabel->setObjectName(QStringLiteral("yearLabel"));
    m_yearNumberLabel->setFont(big);
    header->addWidget(m_monthNameLabel);
    header->addWidget(m_yearNumberLabel);
    // The expanding spacer pushes the three buttons to the right end of the header.
    header->addItem(new QSpacerItem(92, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_previousMonthButton = new QPushButton(QStringLiteral("<"), headerContainer);
    m_previousMonthButton->setObjectName(QStringLiteral("previuosMonthButton"));
    m_previousMonthButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_previousMonthButton->setFixedWidth(30);
    m_todayPushButton = new QPushButton(tr("Today"), headerContainer);
    m_todayPushButton->setObjectName(QStringLiteral("todayButton"));
    nextMonthButton = new QPushButton(QStringLiteral(">"), headerContainer);
    nextMonthButton->setObjectName(QStringLiteral("nextMonthButton"));
    nextMonthButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    nextMonthButton->setFixedWidth(30);
    // Enter in a dialog belongs to the dialog's own default button, never to the calendar's.
    for (QPushButton* button : {m_previousMonthButton, m_todayPushButton, nextMonthButton}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        header->addWidget(button);
    }
    verticalLayout->addWidget(headerContainer);

    auto* dayOfWeekContainer = new QWidget(this);
    dayOfWeekContainer->setObjectName(QStringLiteral("dayOfWeekContainer"));
    dayOfWeekContainer->setSizePolicy(headerPolicy);
    auto* days = new QHBoxLayout(dayOfWeekContainer);
    days->setObjectName(QStringLiteral("horizontalLayout"));
    const QMargins dayMargins = days->contentsMargins();
    days->setContentsMargins(0, dayMargins.top(), 0, dayMargins.bottom());
    // Labels are made in Monday-to-Sunday order, which is the order updateLabels relies on when it
    // writes days 1 to 7 into m_dayLabels.
    const QStringList names = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
    const QStringList placeholders = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
    for (int i = 0; i < 7; ++i) {
        auto* label = new QLabel(placeholders.at(i), dayOfWeekContainer);
        label->setObjectName(names.at(i) + QStringLiteral("Label"));
        label->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
        days->addWidget(label);
        m_dayLabels.append(label);
    }
    verticalLayout->addWidget(dayOfWeekContainer);

    auto* grid = new QWidget(this);
    grid->setObjectName(QStringLiteral("calendar"));
    QSizePolicy gridPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    gridPolicy.setVerticalStretch(7);
    // The header rows have a fixed height, so any extra height goes to the grid.
    grid->setSizePolicy(gridPolicy);
    gridLayout = new QGridLayout(grid);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(0);
    // Keeps grid position (0, 0) filled before any day cell exists.
    auto* placeholder = new QWidget(grid);
    placeholder->setObjectName(QStringLiteral("placeholder"));
    gridLayout->addWidget(placeholder, 0, 0);
    verticalLayout->addWidget(grid);
}

void Calendar::restyle(QWidget* widget)
{
    // Unpolishing and then polishing again makes the style reapply its rules, as needed after a
    // property that a style sheet selects on has changed.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

CalendarCell* Calendar::makeCell(const QDate& cellDate, int row, int column)
{
    // Cells start unchecked, and the exclusive group lets at most one be checked at a time. Only
    // cells in `cells` are found by getCellForDate and removed by cleanupCells.
    CalendarCell* cell = CalendarCell::create(this, cellDate);
    cell->setCheckable(true);
    cell->setChecked(false);
    cell->setupStyleSheet();
    gridLayout->addWidget(cell, row, column);
    buttonGroup->addButton(cell);
    cells.append(cell);
    return cell;
}

void Calendar::nameStepButtons(const QString& previous, const QString& next)
{
    m_previousMonthButton->setAccessibleName(previous);
    m_previousMonthButton->setToolTip(previous);
    nextMonthButton->setAccessibleName(next);
    nextMonthButton->setToolTip(next);
}

void Calendar::setSelectedDayDescription(const QString& description)
{
    m_selectedDayDescription = description;
    // Every cell rebuilds its accessible name once the description has changed.
    for (CalendarCell* cell : std::as_const(cells))
        cell->updateAccessibleName();
}

void Calendar::showToday()
{
    setDate(QDate::currentDate());
}

void Calendar::setDate(const QDate& newDate)
{
    // A day already on the grid only changes the selection; the month stays and no cell is
    // rebuilt.
    if (visibleDates.contains(newDate)) {
        selectDate(newDate);
        return;
    }
    date = newDate;
    // Emitted before the labels and cells change, so directly connected listeners run while the
    // old cells still exist.
    emit visibleDatesWillChange();
    updateLabels();
    createCells();
    // Runs after the new cells exist, so the Tab stop can fall on one of them.
    updateTabStop();
}

void Calendar::selectDate(const QDate& newDate)
{
    // Selecting the current day again does nothing and emits nothing.
    if (newDate == selectedDate)
        return;
    // Every cell is cleared first; when `newDate` has no cell, the grid is left with none selected
    // and selectedDate keeps its old value.
    for (CalendarCell* cell : std::as_const(cells))
        cell->setSelected(false);
    CalendarCell* cell = getCellForDate(newDate);
    if (!cell)
        return;
    cell->setSelected(true);
    selectedDate = newDate;
    updateTabStop();
    emit dateWasSelected(newDate);
}

// The grid is one stop of the Tab chain, as a tab bar is: the day that has the focus, else the
// selected day when it shows, else the 1st of the month; the arrows go from day to day.
void Calendar::updateTabStop()
{
    // focusWidget can name a cell that no longer holds the focus, for example when the window is
    // inactive, hence the hasFocus check.
    CalendarCell* stop = qobject_cast<CalendarCell*>(focusWidget());
    if (!stop || !stop->hasFocus())
        stop = getCellForDate(selectedDate);
    if (!stop)
        stop = getCellForDate(QDate(date.year(), date.month(), 1));
    for (CalendarCell* cell : std::as_const(cells))
        cell->setFocusPolicy(cell == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

void Calendar::updateLabels()
{
    const QLocale locale;
    // arg without %L gives the year as plain digits, never grouped.
    m_yearNumberLabel->setText(tr("%1").arg(date.year()));
    m_monthNameLabel->setText(locale.standaloneMonthName(
        date.month(), useShortMonthNames ? QLocale::ShortFormat : QLocale::LongFormat));
    // QLocale numbers days from 1 (Monday) to 7 (Sunday), which matches the label order built in
    // buildForm.
    for (int day = 1; day <= 7; ++day) {
        QLabel* label = m_dayLabels.at(day - 1);
        label->setText(
            locale.standaloneDayName(day, useNarrowDayNames ? QLocale::NarrowFormat : QLocale::ShortFormat));
        // The flags choose narrow or short day names and centred or right-aligned labels; each
        // call rewrites all seven labels.
        label->setAlignment(Qt::AlignBottom | (centreDayLabels ? Qt::AlignHCenter : Qt::AlignRight));
    }
}

CalendarCell* Calendar::getCellForDate(const QDate& cellDate) const
{
    // Linear search over the cells; returns nullptr when the day is not shown.
    for (CalendarCell* cell : cells)
        if (cell->getDate() == cellDate)
            return cell;
    return nullptr;
}

CalendarCell* Calendar::addEvent(const std::shared_ptr<CalendarEvent>& event, CalendarCell* cell,
                                 bool initialPlacement, bool relayout)
{
    // Returns nullptr and records nothing when the event has no node or no cell can take it.
    if (!event)
        return nullptr;
    CalendarEventNode* node = event->getEventNode();
    if (!node)
        return nullptr;
    // An explicit cell takes precedence over the node's own day, so a node can be placed in a cell
    // of another date.
    CalendarCell* target = cell ? cell : getCellForDate(node->getDay());
    if (!target) {
        qCDebug(lcUi) << "Calendar: Could not find cell to place event node at!\n";
        return nullptr;
    }
    // The event is recorded only once it has a cell, so clearEvents later detaches the node from
    // that cell.
    events.append(event);
    target->addEventNode(node, initialPlacement, relayout);
    return target;
}

void Calendar::clearEvents()
{
    // Each node is unparented from its cell, the special event's node included; the special event
    // alone goes back into the list, so it survives the clear.
    for (const std::shared_ptr<CalendarEvent>& event : std::as_const(events))
        if (CalendarEventNode* node = event->getEventNode())
            node->setParent(nullptr);
    events.clear();
    if (specialEvent)
        events.append(specialEvent);
}

void Calendar::markSpecialEvent(CalendarEventNode* node)
{
    if (!node)
        return;
    // The node's event becomes the one that clearEvents keeps; a null node leaves the mark as it
    // was.
    const std::shared_ptr<CalendarEvent> event = node->getEvent();
    if (event != specialEvent)
        specialEvent = event;
}

void Calendar::clearSpecialEvent()
{
    // The next clearEvents then drops this event like any other.
    specialEvent.reset();
}

void Calendar::cellSelected(CalendarCell* cell)
{
    // Only forwards the cell's date; selectedDate and the cells' selection stay as they are.
    if (cell)
        emit dateWasSelected(cell->getDate());
}

void Calendar::layoutCells()
{
    for (CalendarCell* cell : std::as_const(cells))
        cell->layoutSlots();
}

void Calendar::cleanupCells()
{
    // deleteLater defers deletion to the event loop, so a cell whose own handler led here is not
    // destroyed under it. Hiding the cell and leaving the group take it out of view and out of the
    // exclusive checking at once.
    for (CalendarCell* cell : std::as_const(cells)) {
        cell->hide();
        buttonGroup->removeButton(cell);
        cell->deleteLater();
    }
    // The events go with their cells, except the special one.
    clearEvents();
    visibleDates.clear();
    cells.clear();
}

void Calendar::paintEvent(QPaintEvent* event)
{
    // Lets a style sheet paint the widget's background, which a plain QWidget subclass otherwise
    // skips.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    QWidget::paintEvent(event);
}

// An arrow key on a day at the edge of the grid, which the days' own moves leave unhandled: the
// view turns to the month of the day beyond, so the keys never leave the days shown. The day is
// selected when the one left was.
void Calendar::keyPressEvent(QKeyEvent* event)
{
    auto* cell = qobject_cast<CalendarCell*>(focusWidget());
    // Up and Down step a whole week, Left and Right a single day.
    int days = 0;
    switch (event->key()) {
    case Qt::Key_Left:
        days = -1;
        break;
    case Qt::Key_Right:
        days = 1;
        break;
    case Qt::Key_Up:
        days = -7;
        break;
    case Qt::Key_Down:
        days = 7;
        break;
    default:
        break;
    }
    // Other keys, keys with a modifier, and any key while no day holds the focus go to the default
    // handling.
    if (!cell || !cell->hasFocus() || days == 0 || event->modifiers() != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    const bool wasSelected = cell->isSelected();
    const QDate target = cell->getDate().addDays(days);
    // Example: a focused 3 March in the first row with Up gives 24 February. setDate turns the
    // grid to February, or only selects the day if it is still shown. The day is then selected if
    // 3 March was, and the new cell takes the focus with the Backtab reason for backward moves and
    // the Tab reason for forward ones.
    setDate(target);
    if (wasSelected)
        selectDate(target);
    if (CalendarCell* next = getCellForDate(target))
        next->setFocus(days < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
}

void Calendar::resizeEvent(QResizeEvent* event)
{
    // Only announces the new size; the layouts place the children.
    Q_UNUSED(event)
    emit wasResized();
}

} // namespace Vorn
