/*
 * Turns a header column and order into a sortBy call on the query builder, storing the header's
 * choice in the settings first.
 */
#include "projectsort.h"

#include <QDebug>
#include <QMetaEnum>

#include "core/settings.h"
#include "database/field.h"
#include "database/querybuilder.h"
#include "ui/widgets/uilogging.h"

namespace Vorn {

Qt::SortOrder ProjectSort::effectiveOrder(const Field& field, Qt::SortOrder reported)
{
    // Notes are matched by field name, every other inverted column by its format.
    const bool inverted = field.format == Format::DATETIME || field.format == Format::DATE ||
                          field.format == Format::PROGRESS_BAR || field.format == Format::STAR_RATING ||
                          field.format == Format::CHECKBOX || field.name == QLatin1String("notes");
    if (!inverted)
        return reported;
    // Example: the header reports AscendingOrder on a DATE column, so the builder gets
    // DescendingOrder.
    return reported == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
}

void ProjectSort::apply(QueryBuilder& builder, int index, Qt::SortOrder reported)
{
    if (index < 0) {
        builder.clearSorting();
        // Clearing stores an empty name and index -1 but still keeps the reported order.
        Settings::setLastSortOrder(QString(), -1, static_cast<int>(reported));
        return;
    }
    const Field field = builder.visibleFieldAt(static_cast<unsigned short>(index));
    Settings::setLastSortOrder(field.name, index, static_cast<int>(reported));
    const Qt::SortOrder order = effectiveOrder(field, reported);
    qCDebug(lcUi).nospace() << "Should sort '" << field.displayName << "' "
                            << QMetaEnum::fromType<Qt::SortOrder>().valueToKey(order);
    builder.sortBy(field.name, order);
}

} // namespace Vorn
