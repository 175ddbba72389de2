#pragma once

#include <QColor>
#include <QString>
#include <QVariant>

#include "ui/calendar/calendarcell.h"

namespace Vorn {

// A sub-cell stacked in its parent cell's slots, with a title shown in its own open zone.
class CellSection : public CalendarCell
{
    Q_OBJECT

public:
    CellSection(CalendarCell* parent, const QDate& date, const QString& title, const QVariant& userData);

    void showOutline(bool show, const QColor& color);
    QVariant getUserData() const { return userData; }
    CalendarCell* getCellParent() const { return cellParent; }
    quint32 getSlotCount() const { return getTotalSlotCount(); }
    quint32 getSlotsLeft() const;
    void setSlotDivisor(quint32 divisor);
    void updateStyle();

    void layoutWasChanged() override;
    void setupStyleSheet() override;

private:
    quint32 capacityForDivisor() const;

    QString title;
    bool outline = false;
    QColor outlineColor;
    QVariant userData;
    quint32 slotDivisor = 1;
    QPointer<CalendarCell> cellParent;
};

} // namespace Vorn
