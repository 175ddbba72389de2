/*
 * Serves a two-level tree: ten fixed folder rows, and under the eight folders that have a table,
 * the rows of one QSqlQueryModel per folder. Internal ids tell the levels apart: 0 for a folder,
 * and the parent folder's row for an entry. reload() queues one SELECT task per folder into a
 * shared QueryModelSlots, and the last task's callback calls install(). install() swaps the new
 * models in, moves persistent indexes by id and hands the replaced models to a worker. Reads of
 * the models lock folderTreeModelMutex, which the tasks are given too.
 */
#include "foldertreeitemmodel.h"

#include <utility>
#include <vector>

#include <QAccessible>
#include <QCoreApplication>
#include <QDebug>
#include <QIcon>
#include <QPointer>
#include <QSqlQueryModel>

#include "core/exception.h"
#include "database/filterstatements.h"
#include "database/querymodelslots.h"
#include "database/sqlquerymodeltask.h"
#include "database/taskmanager.h"
#include "ui/widgets/iconfont.h"
#include "ui/widgets/uilogging.h"
#include "ui/widgets/zfonticon.h"

namespace Vorn {

std::recursive_mutex folderTreeModelMutex;

namespace {

// Folder rows 0 to 9, one per FilterType value; folders[] is indexed by that row.
constexpr int topLevelRows = 10;
constexpr int firstListFolder = 2;

struct Folder
{
    const char* title;
    char32_t glyph;
    // Logged when an entry's id cannot be read: it does not convert (the first four) or lies beyond
    // the folder (the status folders).
    const char* idWarning;
};

// Indexed by folder row, the FilterType value, as folderData() and entryIdIn() use it; rows 0 and
// 1 have no entries and no id warning.
const Folder folders[topLevelRows] = {
    {QT_TRANSLATE_NOOP("FolderTreeItemModel", "All"), 0xE6AA, nullptr},
    {QT_TRANSLATE_NOOP("FolderTreeItemModel", "Last Search"), 0xE30C, nullptr},
    {QT_TRANSLATE_NOOP("FolderTreeItemModel", "Saved Searches"), 0xE310,
     "Could not convert Saved Search model data to long long for saved_search_id! Ignoring..."},
    {QT_TRANSLATE_NOOP("FolderTreeItemModel", "Collections"), 0xEC2E,
     "Could not convert Collections model data to long long for collection_id! Ignoring..."},
    {QT_TRANSLATE_NOOP("FolderTreeItemModel", "Genres"), 0xEA8A,
     "Could not convert Genres model data to long long for genre_id! Ignoring..."},
    {QT_TRANSLATE_NOOP("FolderTreeItemModel", "Tags"), 0xE2A2,
     "Could not convert Tags model data to long long for tag_id! Ignoring..."},
    {QT_TRANSLATE_NOOP("FolderTreeItemModel", "Arrangement Status"), 0xE340,
     "Arrangement status index is out of range! Received: "},
    {QT_TRANSLATE_NOOP("FolderTreeItemModel", "Lyrics Status"), 0xE34E,
     "Lyrics status index is out of range! Received: "},
    {QT_TRANSLATE_NOOP("FolderTreeItemModel", "Recording Status"), 0xE75C,
     "Recording status index is out of range! Received: "},
    {QT_TRANSLATE_NOOP("FolderTreeItemModel", "Mix/Master Status"), 0xE2A6,
     "Mix/Master status index is out of range! Received: "},
};

// The folder rows in slot order.
constexpr int folderOfSlot[] = {3, 2, 4, 5, 6, 7, 8, 9};

// Entries carry their folder's row, which is at least 2 because only slotted folders have models,
// so internal id 0 is free to mark folders.
bool isFolderIndex(const QModelIndex& index)
{
    return index.isValid() && index.internalId() == 0;
}

// A folder index gives 0, a row with no model, so folderModel() returns null for it; an invalid
// index gives -1.
int folderOfEntry(const QModelIndex& index)
{
    return index.isValid() ? static_cast<int>(index.internalId()) : -1;
}

// Column 0 holds the entry's name and column 1 its id, as entryData() and getEntries() read them.
QVariant idCell(const QSqlQueryModel* model, int row)
{
    return model->data(model->index(row, 1));
}

} // namespace

// The SELECT of slot 0 is built from folder row 3, slot 1 from row 2, and so on through
// folderOfSlot. Every reload() reuses these strings. The first reload is queued here, so the
// folders stay empty until its tasks finish.
FolderTreeItemModel::FolderTreeItemModel(QObject* parent) : QAbstractItemModel(parent)
{
    for (int slot = 0; slot < folderCount; ++slot) {
        const FilterTable* table = filterTableOf(static_cast<FilterType>(folderOfSlot[slot]));
        m_selects[static_cast<size_t>(slot)] = FilterStatements::sidebarEntries(*table);
    }
    reload();
}

FolderTreeItemModel::~FolderTreeItemModel()
{
    // Each model is taken out and its pointer nulled under the lock, so a later read finds no
    // model; the models are destroyed on a worker, not here.
    QList<QSqlQueryModel*> models;
    std::scoped_lock lock(folderTreeModelMutex);
    for (QSqlQueryModel*& model : m_models) {
        if (model)
            models.append(std::exchange(model, nullptr));
    }
    QueryModelSlots::disposeOnWorker(models);
}

char32_t FolderTreeItemModel::folderGlyph(int row)
{
    return row >= 0 && row < topLevelRows ? folders[row].glyph : 0;
}

// Inverse of folderOfSlot by linear search: folder row 3 gives slot 0, row 2 gives slot 1, and
// rows 0 and 1 give -1.
int FolderTreeItemModel::slotOfFolder(int folderRow)
{
    for (int slot = 0; slot < folderCount; ++slot) {
        if (folderOfSlot[slot] == folderRow)
            return slot;
    }
    return -1;
}

// Hold folderTreeModelMutex while using the result.
QSqlQueryModel* FolderTreeItemModel::folderModel(int folderRow) const
{
    // Null for rows without a slot and for a slot whose first refill has not been installed, since
    // m_models starts with null pointers.
    const int slot = slotOfFolder(folderRow);
    return slot < 0 ? nullptr : m_models[static_cast<size_t>(slot)];
}

QModelIndex FolderTreeItemModel::index(int row, int column, const QModelIndex& parent) const
{
    // hasIndex() checks row and column against rowCount() and columnCount(), so a row past a
    // folder's current model gives an invalid index.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    // Example: row 4 under Genres, folder row 4, gets internal id 4; every top-level row gets 0.
    return createIndex(row, column, parent.isValid() ? static_cast<quintptr>(parent.row()) : 0);
}

QModelIndex FolderTreeItemModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return QModelIndex();
    // The parent is the folder at row internalId, column 0, with internal id 0, the same index
    // that index() makes for a top-level row.
    return createIndex(static_cast<int>(child.internalId()), 0, static_cast<quintptr>(0));
}

int FolderTreeItemModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return topLevelRows;
    // Only column 0 of a folder has children, which keeps the tree at two levels.
    if (!isFolderIndex(parent) || parent.column() != 0)
        return 0;
    std::scoped_lock lock(folderTreeModelMutex);
    const QSqlQueryModel* model = folderModel(parent.row());
    return model ? model->rowCount() : 0;
}

int FolderTreeItemModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool FolderTreeItemModel::hasChildren(const QModelIndex& index) const
{
    if (!index.isValid())
        return true;
    if (!isFolderIndex(index))
        return false;
    // Status folders report children even while their model is empty or not yet filled.
    if (filterTypeIsStatus(static_cast<FilterType>(index.row())))
        return true;
    // Other folders that fail filterTypeIsModifyable report none without a look at a model; the
    // rest report children only when their model has rows.
    if (!filterTypeIsModifyable(static_cast<FilterType>(index.row())))
        return false;
    std::scoped_lock lock(folderTreeModelMutex);
    const QSqlQueryModel* model = folderModel(index.row());
    return model && model->rowCount() > 0;
}

QVariant FolderTreeItemModel::data(const QModelIndex& index, int role) const
{
    // Any other role, such as tooltips, gives an empty value.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::DecorationRole))
        return QVariant();
    if (isFolderIndex(index))
        return folderData(index.row(), role);
    return entryData(index);
}

QVariant FolderTreeItemModel::folderData(int row, int role) const
{
    if (row < 0 || row >= topLevelRows)
        return QVariant();
    // Translated on each call from the untranslated title in folders[].
    if (role == Qt::DisplayRole)
        return QCoreApplication::translate("FolderTreeItemModel", folders[row].title);
    // The decoration is the folder's glyph from the icon font family and style.
    return ZFontIcon::icon(iconFontFamily, iconFontStyle, folders[row].glyph, QColor(), 0);
}

// Shown exactly as stored: the database holds the plain name, so nothing is unescaped here.
// Entries answer the decoration role with their text too, so the view keeps an icon-wide gap.
QVariant FolderTreeItemModel::entryData(const QModelIndex& index) const
{
    std::scoped_lock lock(folderTreeModelMutex);
    const QSqlQueryModel* model = folderModel(folderOfEntry(index));
    // The row check covers a view that asks for a row the current model no longer has.
    if (!model || index.row() >= model->rowCount())
        return QVariant();
    return model->data(model->index(index.row(), 0), Qt::DisplayRole).toString();
}

QVariant FolderTreeItemModel::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

Qt::ItemFlags FolderTreeItemModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return QAbstractItemModel::flags(index);
}

long long FolderTreeItemModel::listEntryID(const QModelIndex& index, FilterType folder,
                                           const char* warning) const
{
    // -1 when the index lies in another folder or is the folder itself; for example, getTagID() on
    // a genre entry gives -1.
    if (folderOfEntry(index) != static_cast<int>(folder) || isFolderIndex(index))
        return -1;
    std::scoped_lock lock(folderTreeModelMutex);
    const QSqlQueryModel* model = folderModel(static_cast<int>(folder));
    if (!model || index.row() >= model->rowCount())
        return -1;
    bool converted = false;
    const long long id = idCell(model, index.row()).toLongLong(&converted);
    // An id cell that does not convert is logged with the folder's message and gives 0, which
    // differs from the -1 of an index outside the folder.
    if (!converted) {
        qCWarning(lcUi) << warning;
        return 0;
    }
    return id;
}

long long FolderTreeItemModel::statusEntryID(const QModelIndex& index, FilterType folder,
                                             const char* warning) const
{
    if (folderOfEntry(index) != static_cast<int>(folder) || isFolderIndex(index))
        return -1;
    std::scoped_lock lock(folderTreeModelMutex);
    const QSqlQueryModel* model = folderModel(static_cast<int>(folder));
    if (!model)
        return -1;
    // A row past the status model is logged with the row number and gives -1.
    if (index.row() >= model->rowCount()) {
        qCWarning(lcUi) << warning << index.row();
        return -1;
    }
    return idCell(model, index.row()).toLongLong();
}

long long FolderTreeItemModel::entryIdIn(const QModelIndex& index, FilterType folder) const
{
    const FilterTable* table = filterTableOf(folder);
    // A folder type with no table gives -1.
    if (!table)
        return -1;
    const char* warning = folders[static_cast<int>(folder)].idWarning;
    // Status folders and list folders differ only in how a bad row or id is reported.
    return table->isStatus() ? statusEntryID(index, folder, warning) : listEntryID(index, folder, warning);
}

long long FolderTreeItemModel::entryID(const QModelIndex& index) const
{
    // The folder is read from the index itself, so an entry of any folder resolves through its own
    // folder.
    return entryIdIn(index, static_cast<FilterType>(folderOfEntry(index)));
}

QList<FolderTreeItemModel::Entry> FolderTreeItemModel::getEntries(FilterType type) const
{
    QList<Entry> entries;
    const FilterTable* table = filterTableOf(type);
    // Saved searches are never offered to the filing menus; they get an empty list, as do types
    // with no table.
    if (!table || table->id == FilterTableId::SAVED_SEARCHES)
        return entries;
    std::scoped_lock lock(folderTreeModelMutex);
    const QSqlQueryModel* model = folderModel(static_cast<int>(type));
    if (!model)
        return entries;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString name = model->data(model->index(row, 0)).toString();
        bool converted = false;
        const long long id = idCell(model, row).toLongLong(&converted);
        // An id cell that does not convert gives id 0, which the menus then store as the action's
        // data.
        entries.append({name, converted ? id : 0});
    }
    return entries;
}

int FolderTreeItemModel::rowForStatusID(const FilterType& type, const long long& id) const
{
    if (!filterTypeIsStatus(type))
        return -1;
    std::scoped_lock lock(folderTreeModelMutex);
    const QSqlQueryModel* model = folderModel(static_cast<int>(type));
    if (!model)
        return -1;
    // The id is compared as a QVariant with each row's id cell; the first match wins.
    const QVariant wanted = QVariant::fromValue<qlonglong>(id);
    for (int row = 0; row < model->rowCount(); ++row) {
        if (idCell(model, row) == wanted)
            return row;
    }
    return -1;
}

// Queues one model task per folder; the tasks fill `incoming`, which they share with the last
// callback, so a model destroyed meanwhile is never written. The last task hands the models over
// whether its own SELECT worked or not, so every refill ends with layoutChanged().
void FolderTreeItemModel::reload()
{
    // One slot per folder; shared by every task and the last callback, so it lives until install()
    // has taken the models.
    auto incoming = std::make_shared<QueryModelSlots>(folderCount);
    // The QPointer lets the callback detect that this model was destroyed before the last task
    // ran.
    QPointer<FolderTreeItemModel> self(this);
    auto finish = [self, incoming](std::shared_ptr<Task>) {
        if (self)
            self->install(incoming);
    };
    // Held while every task of this reload is queued; each task is handed the same mutex along
    // with its slot.
    std::scoped_lock lock(folderTreeModelMutex);
    for (int slot = 0; slot < folderCount; ++slot) {
        SqlQueryModelTask task(m_selects[static_cast<size_t>(slot)], folderTreeModelMutex,
                               incoming->slot(slot), TaskManager::instance().mainDb);
        // Only the last task carries the finishing step; earlier tasks just fill their slots.
        const bool last = slot == folderCount - 1;
        task.errorCallback = [finish, last, incoming](std::shared_ptr<Task> failed,
                                                      const Exception& exception) {
            // A failed SELECT leaves its slot empty, so install() keeps that folder's old model.
            qCWarning(lcUi) << "Could not refill a filter sidebar folder; it keeps its entries.";
            qCWarning(lcUi) << exception;
            if (last)
                finish(std::move(failed));
        };
        if (last)
            task.callback = finish;
        TaskManager::addTask(task);
    }
}

// GUI thread, once all folder tasks of one reload have run.
void FolderTreeItemModel::install(const std::shared_ptr<QueryModelSlots>& incoming)
{
    // Announced before any swap, so views can record their persistent indexes first.
    emit layoutAboutToBeChanged();
    struct Kept
    {
        QModelIndex index;
        QVariant id;
    };
    std::vector<Kept> kept;
    QList<QSqlQueryModel*> replaced;
    {
        std::scoped_lock lock(folderTreeModelMutex);
        // Each persistent entry index records its id from the old model; folder indexes are
        // skipped, since folder rows never move.
        for (const QModelIndex& index : persistentIndexList()) {
            if (isFolderIndex(index))
                continue;
            const QSqlQueryModel* model = folderModel(folderOfEntry(index));
            const bool known = model && index.row() < model->rowCount();
            // An index past its old model's rows gets an invalid id and is dropped below.
            kept.push_back({index, known ? idCell(model, index.row()) : QVariant()});
        }
        for (int slot = 0; slot < folderCount; ++slot) {
            QSqlQueryModel* fresh = incoming->take(slot);
            if (!fresh)
                continue; // a failed SELECT keeps the folder as it was
            // Only models that are replaced are collected; a slot filled for the first time has no
            // old model.
            if (QSqlQueryModel* old = std::exchange(m_models[static_cast<size_t>(slot)], fresh))
                replaced.append(old);
        }
    }
    for (const Kept& entry : kept) {
        const int folder = folderOfEntry(entry.index);
        int row = -1;
        // Example: the entry with id 17 sits at row 2, and a new entry sorted ahead of it puts id
        // 17 at row 3, so the persistent index moves to row 3. If no row holds id 17, the index
        // becomes invalid.
        if (entry.id.isValid()) {
            std::scoped_lock lock(folderTreeModelMutex);
            const QSqlQueryModel* model = folderModel(folder);
            for (int candidate = 0; model && candidate < model->rowCount(); ++candidate) {
                if (idCell(model, candidate) == entry.id) {
                    row = candidate;
                    break;
                }
            }
        }
        // The new index keeps the folder's row as its internal id, as index() makes it.
        changePersistentIndex(entry.index,
                              row < 0 ? QModelIndex() : createIndex(row, 0, static_cast<quintptr>(folder)));
    }
    // Paired with layoutAboutToBeChanged(), after every persistent index has been moved.
    emit layoutChanged();
    // Assistive tools are told the whole model was reset, since any folder may have changed.
    QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&event);
    // The old models are disposed only after layoutChanged(), once no index points into them.
    QueryModelSlots::disposeOnWorker(replaced);
}

} // namespace Vorn
