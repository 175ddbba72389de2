#pragma once

#include <QDebug>
#include <QString>
#include <QtGlobal>

#include "database/filtertable.h"

namespace Vorn {

// FilterType, the ten folders of the filter sidebar, is declared with the filter tables it maps
// onto (database/filtertable.h). Shared by the sidebar model, the window and the filter dialogs.

// The catalogue table behind a folder (values 2 to 9); null for any other value.
const FilterTable* filterTableOf(FilterType type);
// The folder that lists a table's entries.
FilterType filterTypeOf(FilterTableId table);

// The name of the table behind a folder (values 2 to 9); empty for any other value.
QString filterTypeTable(FilterType type);

// True for the folders whose entries the user adds, renames and removes from the sidebar.
bool filterTypeIsModifyable(FilterType type);

// True for the four status folders.
bool filterTypeIsStatus(FilterType type);

QDebug operator<<(QDebug debug, const FilterType& type);

} // namespace Vorn

Q_DECLARE_METATYPE(Vorn::FilterType)
