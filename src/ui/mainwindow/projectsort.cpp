#include "projectsort.h"

#include <QDebug>
#include <QMetaEnum>

#include "core/settings.h"
#include "database/field.h"
#include "database/querybuilder.h"
#include "ui/widgets/uilogging.h"

Qt::SortOrder ProjectSort::effectiveOrder(const Vorn::Field& field, Qt::SortOrder reported)
{
    const bool inverted = field.format == Vorn::Format::DATETIME || field.format == Vorn::Format::DATE ||
                          field.format == Vorn::Format::PROGRESS_BAR ||
                          field.format == Vorn::Format::STAR_RATING ||
                          field.format == Vorn::Format::CHECKBOX || field.name == QLatin1String("notes");
    if (!inverted)
        return reported;
    return reported == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
}

void ProjectSort::apply(Vorn::QueryBuilder& builder, int index, Qt::SortOrder reported)
{
    if (index < 0) {
        builder.clearSorting();
        Vorn::Settings::setLastSortOrder(QString(), -1, static_cast<int>(reported));
        return;
    }
    const Vorn::Field field = builder.visibleFieldAt(static_cast<unsigned short>(index));
    Vorn::Settings::setLastSortOrder(field.name, index, static_cast<int>(reported));
    const Qt::SortOrder order = effectiveOrder(field, reported);
    qCDebug(Vorn::lcUi).nospace() << "Should sort '" << field.displayName << "' "
                                  << QMetaEnum::fromType<Qt::SortOrder>().valueToKey(order);
    builder.sortBy(field.name, order);
}
