#pragma once

#include <QDebug>
#include <QString>
#include <QtGlobal>

#include "database/filtertable.h"

// The ten folders of the filter sidebar; the value is the folder's top-level row. Shared by the
// sidebar model, the window and the filter dialogs. Folders 2 to 9 list the entries of the catalogue
// tables of Vorn::FilterTableId, in the same order.
enum class FilterType : qint32
{
    ALL = 0,
    LAST_SEARCH = 1,
    SAVED_SEARCH = 2,
    COLLECTIONS = 3,
    GENRES = 4,
    TAGS = 5,
    ARRANGEMENT_STATUS = 6,
    LYRICS_STATUS = 7,
    RECORDING_STATUS = 8,
    MIX_MASTER_STATUS = 9,
};

// The catalogue table behind a folder (values 2 to 9); null for any other value.
const Vorn::FilterTable* filterTableOf(FilterType type);
// The folder that lists a table's entries.
FilterType filterTypeOf(Vorn::FilterTableId table);

// The name of the table behind a folder (values 2 to 9); empty for any other value.
QString filterTypeTable(FilterType type);

// True for the folders whose entries the user adds, renames and removes from the sidebar.
bool filterTypeIsModifyable(FilterType type);

// True for the four status folders.
bool filterTypeIsStatus(FilterType type);

QDebug operator<<(QDebug debug, const FilterType& type);

Q_DECLARE_METATYPE(FilterType)
