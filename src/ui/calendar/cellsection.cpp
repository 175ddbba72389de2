/*
 * Builds a sub-cell inside a parent cell: it hides the day header and footer, forwards event
 * selection to the parent, and fills itself with a grey open-zone habitable event titled with the
 * section title. The open zone's capacity is the habitable slot count divided by the slot divisor,
 * refreshed whenever the divisor or the layout changes. After each layout change only the first
 * and last visible nodes get rounded ends, and every node restyles.
 */
#include "cellsection.h"

#include <QGridLayout>
#include <QLabel>

#include "ui/calendar/calendardaylabel.h"
#include "ui/calendar/calendareventnode.h"
#include "ui/calendar/habitableevent.h"

namespace Vorn {

CellSection::CellSection(CalendarCell* parent, const QDate& sectionDate, const QString& sectionTitle,
                         const QVariant& sectionData)
    : CalendarCell(parent ? parent->getParentCalendar() : nullptr, sectionDate), title(sectionTitle),
      userData(sectionData), cellParent(parent)
{
    topContainer->hide();
    dayLabel->hide();
    bottomLabel->hide();
    if (parent)
        connect(this, &CalendarCell::eventSelected, parent, &CalendarCell::eventSelected);
    // The open zone starts with capacity 0, which is raised when the divisor or the layout
    // changes.
    auto openZone = std::make_shared<HabitableEvent>(date, QColor(0x383838), title, 0);
    CalendarEventNode* node = openZone->getEventNode();
    // The open zone is flagged with the OpenZone property and cannot be dragged; its title sits at
    // the bottom centre in grey.
    node->setProperty("OpenZone", true);
    node->enableMove(false);
    node->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
    node->setCustomTextColor(QColor(0x707070));
    setOpenZone(std::move(openZone));
    updateStyle();
    setMinimumHeight(0);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

quint32 CellSection::getSlotsLeft() const
{
    // The result is clamped to 0 when habitable slots exceed the total, instead of letting the
    // unsigned subtraction wrap.
    return getTotalSlotCount() > getHabitableSlotCount() ? getTotalSlotCount() - getHabitableSlotCount() : 0;
}

quint32 CellSection::capacityForDivisor() const
{
    // A divisor of 0 would divide by zero: it counts as 1.
    return getHabitableSlotCount() / std::max<quint32>(slotDivisor, 1);
}

void CellSection::setSlotDivisor(quint32 divisor)
{
    slotDivisor = divisor;
    if (openZoneEvent)
        openZoneEvent->setCapacity(capacityForDivisor());
}

void CellSection::showOutline(bool show, const QColor& color)
{
    outline = show;
    outlineColor = color;
    updateStyle();
}

void CellSection::updateStyle()
{
    const QString border =
        outline ? QStringLiteral("border: 2px solid %1;").arg(outlineColor.name(QColor::HexArgb))
                : QStringLiteral("border: 1px solid black;");
    // %5 sets both left corners and %6 both right corners to 7px; each side has a 10px margin.
    setStyleSheet(
        QStringLiteral("%1%2margin: 0px;margin-left: %3px;margin-right: %4px;border-top-left-radius: "
                       "%5px;border-bottom-left-radius: %5px;border-top-right-radius: %6px;"
                       "border-bottom-right-radius: %6px;%7")
            .arg(QStringLiteral("background-color: %1;").arg(QColor(Qt::white).name(QColor::HexArgb)),
                 QStringLiteral("color: %1;").arg(QColor(0x808080).name()), QStringLiteral("10"),
                 QStringLiteral("10"), QStringLiteral("7"), QStringLiteral("7"), border));
    if (CalendarEventNode* node = getOpenZoneNode())
        node->setStyleSheet(node->styleSheet() + QStringLiteral("color: #404040;"));
}

void CellSection::setupStyleSheet()
{
    updateStyle();
}

void CellSection::layoutWasChanged()
{
    QGridLayout* grid = slotGrid();
    // Margins of 2px and zero spacing stack the section's nodes edge to edge.
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setSpacing(0);
    if (openZoneEvent)
        openZoneEvent->setCapacity(capacityForDivisor());
    QList<CalendarEventNode*> visible;
    for (CalendarEventNode* node : getEventNodes())
        if (!node->isHidden())
            visible.append(node);
    // Hidden nodes never round, so the visible run reads as one block with rounded ends; a single
    // visible node rounds at both ends.
    for (CalendarEventNode* node : getEventNodes()) {
        node->setShouldRoundTop(!visible.isEmpty() && node == visible.first());
        node->setShouldRoundBottom(!visible.isEmpty() && node == visible.last());
        node->updateStyle();
    }
}

} // namespace Vorn
