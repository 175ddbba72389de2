#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "database/field.h"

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

    void setCollectionID(long long id);
    void setGenreID(long long id);
    void setTagID(long long id);
    void setArrangementStatusID(long long id);
    void setLyricsStatusID(long long id);
    void setRecordingStatusID(long long id);
    void setMixMasterStatusID(long long id);
    void clearFilter();

    void hideCompletedTracks(bool hide);
    void hideIgnoredTracks(bool hide);

    // `text` must already be passed through Vorn::escape(): it is put into the LIKE patterns as
    // given, so its percent signs and underscores act as wildcards.
    void search(const QString& text);
    void clearSearch();
    // The search text as stored (escaped); Vorn::unescape() gives what the user typed.
    QString searchText() const { return m_searchText; }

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
    enum FilterKind : qint16
    {
        NO_FILTER = 0,
        COLLECTION = 1,
        GENRE = 2,
        TAG = 3,
        ARRANGEMENT_STATUS = 4,
        LYRICS_STATUS = 5,
        RECORDING_STATUS = 6,
        MIX_MASTER_STATUS = 7,
    };

    void resetFilter();
    void setFilter(FilterKind kind, long long& filterID, long long id);
    const Field* nthVisibleField(unsigned short n) const;
    QString buildSelect() const;
    QString filterClause() const;
    QString searchClause() const;
    QList<Field> readStoredFields(QSettings& settings) const;

    QList<Field> m_fields;
    QStringList m_searchableFieldNames;
    QString m_searchText;
    QString m_sortField;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    QString m_cachedQuery;
    bool m_dirty = true;
    FilterKind m_filterKind = NO_FILTER;
    long long m_collectionID = -1;
    long long m_tagID = -1;
    long long m_genreID = -1;
    long long m_arrangementStatusID = 0;
    long long m_lyricsStatusID = 0;
    long long m_recordingStatusID = 0;
    long long m_mixMasterStatusID = 0;
    bool m_completedHidden = true;
    bool m_ignoredHidden = true;
};

} // namespace Vorn
