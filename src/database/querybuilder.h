#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "database/field.h"
#include "database/filtertable.h"

class QSettings;

namespace Vorn {

// Builds the one SELECT that fills the projects table from the column list, the active filter,
// the search text, the hide switches and the sort order. Keeps the column list in the settings
// group "fields". GUI thread only; takes no lock.
//
// Nothing read from the settings store reaches the statement unchecked: column names must be
// columns of `projects`, and display names are escaped inside their quoted aliases.
class QueryBuilder : public QObject
{
    Q_OBJECT

public:
    explicit QueryBuilder(QObject* parent = nullptr);

    // A parentless builder filled by loadSettings(); the caller owns it.
    static QueryBuilder* defaultProjectsTableBuilder();

    // The 23 columns installed when the stored list is missing or too short.
    static QList<Field> defaultFields();

    void loadSettings();
    void saveSettings() const;

    // Replaces the column list; fields whose name is no column of `projects` are dropped. The list
    // is sorted by `order`, equal orders keeping the given sequence.
    void setFields(const QList<Field>& newFields);
    QList<Field> getFields() const;

    // Keeps only the projects filed into the entry `id` of the table; replaces any other filter.
    // Saved searches filter by their term, not here: their table clears the filter.
    void setFilter(FilterTableId table, long long id);
    void setCollectionID(long long id) { setFilter(FilterTableId::COLLECTIONS, id); }
    void setGenreID(long long id) { setFilter(FilterTableId::GENRES, id); }
    void setTagID(long long id) { setFilter(FilterTableId::TAGS, id); }
    void setArrangementStatusID(long long id) { setFilter(FilterTableId::ARRANGEMENT_STATUS, id); }
    void setLyricsStatusID(long long id) { setFilter(FilterTableId::LYRICS_STATUS, id); }
    void setRecordingStatusID(long long id) { setFilter(FilterTableId::RECORDING_STATUS, id); }
    void setMixMasterStatusID(long long id) { setFilter(FilterTableId::MIX_MASTER_STATUS, id); }
    void clearFilter();

    // Whether the selection leaves out the projects marked completed, or ignored (both by default).
    // They hide whole projects, whatever the names say: callers know them by these names.
    void hideCompletedTracks(bool hide);
    void hideIgnoredTracks(bool hide);

    // `text` must already be passed through Vorn::escape(): it is put into the LIKE patterns as
    // given, so its percent signs and underscores act as wildcards.
    void search(const QString& text);
    void clearSearch();
    // The search text as stored (escaped); Vorn::unescape() gives what the user typed.
    QString escapedSearchText() const { return searchText; }

    // A field that is no column of `projects` clears the sorting instead.
    void sortBy(const QString& field, Qt::SortOrder order);
    void clearSorting();

    QString select();

    Field visibleFieldAt(unsigned short n) const;
    Format visibleFieldFormat(unsigned short n) const;
    Field fieldAt(unsigned short i) const;
    bool fieldHasFormat(unsigned short i, Format format) const;
    int fieldIndexByName(const QString& name) const;

private:
    const Field* nthVisibleField(unsigned short n) const;
    QString buildSelect() const;
    QString searchClause() const;
    QList<Field> readStoredFields(QSettings& settings) const;

    QList<Field> fields;
    QStringList searchableFieldNames;
    QString searchText;
    QString sortField;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
    QString cachedQuery;
    bool dirty = true;
    // The table of the active filter, null while none is set.
    const FilterTable* m_filter = nullptr;
    long long m_filterID = -1;
    bool completedHidden = true;
    bool ignoredHidden = true;
};

} // namespace Vorn
