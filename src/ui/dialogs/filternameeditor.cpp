/*
 * Holds the texts, the validation and the database work for adding or renaming one filter entry.
 * The filter type picks a table description and its row of texts. Without a table, every text
 * falls back and loadNames does nothing. loadNames queues a query that fills m_existingNames and
 * then sets m_namesArrived. submit checks the name through canSubmit, sets m_pending and queues an
 * insert or a rename, whose callbacks clear m_pending and emit the outcome. Each callback holds a
 * QPointer, so one that runs after the editor is gone does no more than log.
 */
#include "filternameeditor.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QSqlQuery>

#include "core/errorhandler.h"
#include "core/exception.h"
#include "database/filterstatements.h"
#include "database/querytask.h"
#include "database/sqltext.h"
#include "database/taskmanager.h"
#include "ui/widgets/uilogging.h"

namespace Vorn {

namespace {

// One row per table: the placeholder, then the prompt and title for each mode. The texts are
// stored untranslated and translated when they are read.
struct KindTexts
{
    const char* placeholder;
    const char* addPrompt;
    const char* addTitle;
    const char* renamePrompt;
    const char* renameTitle;
};

// In the order of the tables (FilterTableId).
#define TR(text) QT_TRANSLATE_NOOP("AddFilterForm", text)
// Indexed by the table id, so the rows must stay in the order of FilterTableId. QT_TRANSLATE_NOOP
// only marks the strings for the AddFilterForm context.
const KindTexts kinds[] = {
    {TR("Search term"), TR("Enter the search term to save"), TR("Save Search"),
     TR("Enter the search term to save"), TR("Save Search")},
    {TR("Collection name"), TR("Enter the name of the new collection"), TR("Add Collection"),
     TR("Edit the name of the collection"), TR("Rename Collection")},
    {TR("Genre name"), TR("Enter the name of the new genre"), TR("Add Genre"),
     TR("Edit the name of the genre"), TR("Rename Genre")},
    {TR("#newTag"), TR("Enter the name of the new tag"), TR("Add Tag"), TR("Edit the name of the tag"),
     TR("Rename Tag")},
    {TR("Arrangement Status Name"), TR("Enter the name of the new arrangement status"),
     TR("Add Arrangement Status"), TR("Edit the name of the arrangement status"),
     TR("Rename Arrangement Status")},
    {TR("Lyrics Status"), TR("Enter the name of the new lyrics status"), TR("Add Lyrics Status"),
     TR("Edit the name of the lyrics status"), TR("Rename Lyrics Status")},
    {TR("Recording Status"), TR("Enter the name of the new recording status"), TR("Add Recording Status"),
     TR("Edit the name of the recording status"), TR("Rename Recording Status")},
    {TR("Mix/Master Status"), TR("Enter the name of the new mix/master status"), TR("Add Mix/Master Status"),
     TR("Edit the name of the mix/master status"), TR("Rename Mix/Master Status")},
};
#undef TR

const KindTexts* textsOf(const FilterTable* table)
{
    // A null table gives null texts, which each caller turns into its own fallback.
    return table ? &kinds[static_cast<int>(table->id)] : nullptr;
}

QString translated(const char* text)
{
    // Uses the same context as TR, so the marked strings find their translations.
    return QCoreApplication::translate("AddFilterForm", text);
}

} // namespace

FilterNameEditor::FilterNameEditor(FilterType type, Mode mode, long long primaryKey, QObject* parent)
    : QObject(parent), m_type(type), m_mode(mode), m_primaryKey(primaryKey), m_table(filterTableOf(type))
{}

QString FilterNameEditor::table() const
{
    return filterTypeTable(m_type);
}

QString FilterNameEditor::nameColumn() const
{
    // Falls back to "name" when there is no table.
    return m_table ? QString(m_table->nameColumn) : QStringLiteral("name");
}

QString FilterNameEditor::idColumn() const
{
    return m_table ? QString(m_table->idColumn) : QString();
}

QString FilterNameEditor::placeholder() const
{
    const KindTexts* texts = textsOf(m_table);
    return texts ? translated(texts->placeholder) : QString();
}

QString FilterNameEditor::prompt() const
{
    const KindTexts* texts = textsOf(m_table);
    if (!texts)
        return translated("Sorry. This filter can't be edited!");
    return translated(m_mode == Mode::ADD ? texts->addPrompt : texts->renamePrompt);
}

QString FilterNameEditor::title() const
{
    const KindTexts* texts = textsOf(m_table);
    if (!texts)
        return QString();
    return translated(m_mode == Mode::ADD ? texts->addTitle : texts->renameTitle);
}

QString FilterNameEditor::submitText() const
{
    if (m_mode == Mode::RENAME)
        return translated("Rename");
    // In add mode, saved searches get "Save" and every other kind gets "Add".
    return translated(m_type == FilterType::SAVED_SEARCH ? "Save" : "Add");
}

// Blanks around a name are never part of it: "   " would show as an empty row and " Demo" as a
// second "Demo".
FilterNameEditor::Check FilterNameEditor::check(const QString& typed) const
{
    // Both sides are trimmed and compared ignoring case, so a typed " demo" matches a stored "Demo
    // ".
    const QString name = typed.trimmed();
    // The duplicate check comes first, so a tag already in use reports as in use before the '#'
    // rule is tried.
    for (const QString& existing : m_existingNames) {
        if (existing.trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return {false, translated("The name '%1' is already in use.").arg(name)};
    }
    if (m_type == FilterType::TAGS) {
        if (!name.startsWith(QLatin1Char('#')))
            return {false, translated("Tags must begin with a hash '#' symbol.")};
        // '#' alone is invalid but has no message, so the button just stays disabled; "#a" is
        // valid.
        return {name.size() >= 2, QString()};
    }
    return {!name.isEmpty(), QString()};
}

bool FilterNameEditor::canSubmit(const QString& name) const
{
    // Each condition disables the button: a kind with no table, names not yet loaded, or a query
    // still running.
    return isEditable() && m_namesArrived && !m_pending && check(name).valid;
}

void FilterNameEditor::loadNames()
{
    if (!m_table)
        return;
    QPointer<FilterNameEditor> self(this);
    const bool renaming = m_mode == Mode::RENAME;
    const long long ownKey = m_primaryKey;
    // In rename mode the query also returns the key in column 1, so the entry's own row can be
    // skipped; add mode reads only column 0.
    const QString names = renaming ? FilterStatements::entries(*m_table) : FilterStatements::names(*m_table);
    QueryTask task(names, TaskManager::instance().mainDb, true);
    task.queryCallback = [self, renaming, ownKey](std::shared_ptr<Task>, int, QSqlQuery* query) {
        // self is null when the editor was destroyed before the rows arrived, and the rows are
        // then dropped.
        if (!self)
            return;
        while (query->next()) {
            if (renaming && query->value(1).toLongLong() == ownKey)
                continue; // the entry being renamed is no rival of itself
            self->m_existingNames.append(query->value(0).toString());
        }
    };
    // Posted after the rows, and also for an empty table, which posts no row callback.
    task.callback = [self](std::shared_ptr<Task>) {
        if (!self)
            return;
        // Only from here on can canSubmit return true.
        self->m_namesArrived = true;
        emit self->namesLoaded();
    };
    task.sqlErrorCallback = [self](std::shared_ptr<Task>, const DbException&) {
        // The failure is logged even when the editor is gone; namesFailed is emitted only when it
        // still exists.
        qCCritical(lcUi) << "Could not retrieve filter names!";
        if (self)
            emit self->namesFailed();
    };
    TaskManager::addTask(task, true);
}

bool FilterNameEditor::submit(const QString& typed)
{
    // A rename without a valid key throws before any check is made, and the form's rename handler
    // catches it.
    if (m_mode == Mode::RENAME && m_primaryKey < 0)
        throw Exception(translated("Invalid filter ID"));
    // Returns false, with nothing queued, when the name fails the check, the names have not
    // arrived or another submit is pending.
    if (!canSubmit(typed))
        return false;
    // The name is stored trimmed, just as it was checked.
    const QString name = typed.trimmed();
    m_pending = true;
    if (m_mode == Mode::ADD)
        queueInsert(name);
    else
        queueRename(name);
    return true;
}

void FilterNameEditor::queueInsert(const QString& name)
{
    QPointer<FilterNameEditor> self(this);
    // Shared by both callbacks so that added is emitted once: if onInsertCallback ran first with
    // the key, the plain callback skips; otherwise the plain callback reports -1.
    auto reported = std::make_shared<bool>(false);
    QueryTask task(FilterStatements::insert(*m_table, name), TaskManager::instance().mainDb, true);
    task.onInsertCallback = [self, name, reported](std::shared_ptr<Task>, long long primaryKey) {
        *reported = true;
        if (!self)
            return;
        self->m_pending = false;
        // Added to the known names so that check refuses the same name afterwards.
        self->m_existingNames.append(name);
        emit self->added(name, primaryKey);
    };
    task.callback = [self, name, reported](std::shared_ptr<Task>) {
        if (*reported || !self)
            return;
        self->m_pending = false;
        self->m_existingNames.append(name);
        emit self->added(name, -1);
    };
    task.sqlErrorCallback = [self](std::shared_ptr<Task>, const DbException& exception) {
        const QString headline = QStringLiteral("Could not insert new filter record. ");
        qCCritical(lcUi) << headline;
        qCCritical(lcUi) << exception;
        if (!self)
            return;
        self->m_pending = false;
        // Clearing pending lets the form enable the button again for a retry.
        emit self->addFailed(translated("Could not insert new filter record. "));
    };
    TaskManager::addTask(task, true);
}

void FilterNameEditor::queueRename(const QString& name)
{
    QPointer<FilterNameEditor> self(this);
    const QString table = this->table();
    const long long key = m_primaryKey;
    // The escaped name is used only in the log lines.
    const QString escaped = escape(name);
    QueryTask task(FilterStatements::rename(*m_table, key, name), TaskManager::instance().mainDb, true);
    task.callback = [self, table, key, escaped](std::shared_ptr<Task>) {
        qCDebug(lcUi) << "Renamed " << table << " filter with primary ID: " << key << " to: " << escaped;
        if (!self)
            return;
        self->m_pending = false;
        emit self->renamed();
    };
    task.sqlErrorCallback = [self, table, key, escaped](std::shared_ptr<Task>, const DbException& exception) {
        qCCritical(lcUi) << "Could not rename  " << table << " filter with primary ID: " << key
                         << " to: " << escaped;
        qCCritical(lcUi) << exception;
        // The error is shown even when the editor is gone, because this comes before the self
        // check.
        showCriticalError(translated("Could not rename."), exception);
        if (!self)
            return;
        self->m_pending = false;
        emit self->renameFailed();
    };
    TaskManager::addTask(task);
}

} // namespace Vorn
