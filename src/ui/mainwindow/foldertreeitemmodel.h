#pragma once

#include <array>
#include <memory>
#include <mutex>

#include <QAbstractItemModel>
#include <QList>
#include <QPair>
#include <QString>

#include "ui/widgets/filtertype.h"

class QSqlQueryModel;

namespace Vorn {

class QueryModelSlots;

// Guards the sidebar's folder models: the worker fills new ones under it, the GUI thread reads and
// swaps them under it.
extern std::recursive_mutex folderTreeModelMutex;

// The filter sidebar: ten fixed folders (row = FilterType), and under rows 2 to 9 one entry per row
// of the folder's table, filled through the task queue. Also the model of the four status combo
// boxes, each rooted at its status folder. GUI thread.
//
// A refill swaps all folders at once on the GUI thread inside one layout change and carries every
// persistent index over to the entry with the same id, so the current entry of a view or a combo
// box stays on its entry when others are added or removed before it.
class FolderTreeItemModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    using Entry = QPair<QString, long long>;

    explicit FolderTreeItemModel(QObject* parent = nullptr);
    ~FolderTreeItemModel() override;

    Q_INVOKABLE QModelIndex index(int row, int column,
                                  const QModelIndex& parent = QModelIndex()) const override;
    Q_INVOKABLE QModelIndex parent(const QModelIndex& child) const override;
    Q_INVOKABLE int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    Q_INVOKABLE int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    Q_INVOKABLE bool hasChildren(const QModelIndex& index = QModelIndex()) const override;
    Q_INVOKABLE QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The database id behind a sidebar entry; -1 when the index is no entry of that getter's folder.
    long long getSavedSearchID(const QModelIndex& index) const
    {
        return entryIdIn(index, FilterType::SAVED_SEARCH);
    }
    long long getCollectionID(const QModelIndex& index) const
    {
        return entryIdIn(index, FilterType::COLLECTIONS);
    }
    long long getGenreID(const QModelIndex& index) const { return entryIdIn(index, FilterType::GENRES); }
    long long getTagID(const QModelIndex& index) const { return entryIdIn(index, FilterType::TAGS); }
    long long getArrangementStatusID(const QModelIndex& index) const
    {
        return entryIdIn(index, FilterType::ARRANGEMENT_STATUS);
    }
    long long getLyricsStatusID(const QModelIndex& index) const
    {
        return entryIdIn(index, FilterType::LYRICS_STATUS);
    }
    long long getRecordingStatusID(const QModelIndex& index) const
    {
        return entryIdIn(index, FilterType::RECORDING_STATUS);
    }
    long long getMixMasterStatusID(const QModelIndex& index) const
    {
        return entryIdIn(index, FilterType::MIX_MASTER_STATUS);
    }
    // The id of an entry of the given folder (2 to 9); -1 for anything else.
    long long entryIdIn(const QModelIndex& index, FilterType folder) const;

    // The id of an entry of any list folder (2 to 9) by its folder's getter; -1 otherwise.
    long long entryID(const QModelIndex& index) const;

    // (name as stored, id) per entry of a collection, genre, tag or status folder, in model order.
    QList<Entry> getEntries(FilterType type) const;

    // The row of a status id in its folder; -1 when absent, not filled yet or not a status folder.
    int rowForStatusID(const FilterType& type, const long long& id) const;

    // Refills all eight folders through the task queue; layoutChanged() follows once they are in.
    void reload();

    // The icon-font code point of a folder row; 0 for any other row.
    static char32_t folderGlyph(int row);

private:
    static constexpr int folderCount = 8;

    static int slotOfFolder(int folderRow);
    QSqlQueryModel* folderModel(int folderRow) const;
    long long listEntryID(const QModelIndex& index, FilterType folder, const char* warning) const;
    long long statusEntryID(const QModelIndex& index, FilterType folder, const char* warning) const;
    QVariant folderData(int row, int role) const;
    QVariant entryData(const QModelIndex& index) const;
    void install(const std::shared_ptr<QueryModelSlots>& incoming);

    // In field order: collections, saved searches, genres, tags, then the four status kinds.
    std::array<QSqlQueryModel*, folderCount> m_models{};
    std::array<QString, folderCount> m_selects;
};

} // namespace Vorn
