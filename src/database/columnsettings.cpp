/*
 * Checks the page's rows against the field list, then reorders and shows or hides the fields and
 * gives the list to the builder, which drops its sorting and remembered sort keys before saving.
 */
#include "columnsettings.h"

#include <QDebug>

#include "core/corelogging.h"
#include "core/settings.h"
#include "database/querybuilder.h"

namespace Vorn {

bool ColumnSettings::save(QueryBuilder& builder, QList<Field> fields, const QList<Row>& rows)
{
    if (rows.isEmpty() || rows.size() != fields.size()) {
        qCCritical(lcSettings) << "Column list does not match the table's columns! Not saving it.";
        return false;
    }
    for (int row = 0; row < rows.size(); ++row) {
        bool readable = false;
        // `fields` is a copy, so a bad row found after earlier rows were applied still leaves the
        // builder untouched.
        const uint index = rows[row].fieldIndex.toUInt(&readable);
        if (!readable || index >= uint(rows.size())) {
            qCCritical(lcSettings) << "Column index could not be retreived from list!";
            return false;
        }
        fields[int(index)].visible = rows[row].checked ? 1 : 0;
        fields[int(index)].order = uint(row);
    }
    builder.setFields(fields);
    builder.clearSorting();
    Settings::setLastSortOrder(QString(), -1, 0);
    builder.saveSettings();
    return true;
}

} // namespace Vorn
