/*
 * Builds and checks the catalogue's schema as a chain of queued tasks, where each step adds the
 * next as a follow-up from its success callback. The creation path runs the main schema, then the
 * added columns, then the root paths schema, then the version write, then the status table checks.
 * The check path first reads the version. A readable version leads into the same chain with an
 * UPDATE, and an empty or missing `details` table leads into it as a new database. One
 * InitCallbacks value is copied into every step, so any step can report failure and the first
 * status check reports success.
 */
#include "initdatabase.h"

#include <memory>

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QSet>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include "core/constants.h"
#include "core/errorhandler.h"
#include "core/exception.h"
#include "database/cataloguesalvage.h"
#include "database/databaseinitstatements.h"
#include "database/databaselogging.h"
#include "database/databaseversion.h"
#include "database/multistatementtask.h"
#include "database/querytask.h"
#include "database/sqltext.h"
#include "database/taskmanager.h"

namespace Vorn {

namespace {

// The creation path inserts the version row; the check path updates the rows already there.
enum class InitPath
{
    CREATE,
    CHECK,
};

// Captured by value in every step's lambdas; an unset function is skipped, so either callback may
// be left empty.
struct InitCallbacks
{
    std::function<void()> onSuccess;
    std::function<void()> onFailure;

    void succeed() const
    {
        if (onSuccess)
            onSuccess();
    }
    void fail() const
    {
        if (onFailure)
            onFailure();
    }
};

// One status table: each label becomes a row whose id is its index, and failureHeadline is logged
// when inserting them fails.
struct StatusDefaults
{
    const char* table;
    const char* failureHeadline;
    QList<const char*> labels; // in id order, from 0
};

// A function-local static, built once, so references to its entries stay valid for the whole
// program; statusCheckTask's callback captures one by reference and relies on that.
const QList<StatusDefaults>& statusDefaults()
{
    static const QList<StatusDefaults> defaults = {
        {"arrangement_status",
         "Could not initialize default arrangement status records!",
         {QT_TRANSLATE_NOOP("QObject", "Arrangement Status Unknown"),
          QT_TRANSLATE_NOOP("QObject", "Needs Layering"), QT_TRANSLATE_NOOP("QObject", "Needs Progression"),
          QT_TRANSLATE_NOOP("QObject", "Needs Intro"), QT_TRANSLATE_NOOP("QObject", "Needs Outro"),
          QT_TRANSLATE_NOOP("QObject", "Needs Looping"), QT_TRANSLATE_NOOP("QObject", "Arrangement Done")}},
        {"lyrics_status",
         "Could not initialize default lyrics status records!",
         {QT_TRANSLATE_NOOP("QObject", "Lyrics Status Unknown"), QT_TRANSLATE_NOOP("QObject", "No Lyrics"),
          QT_TRANSLATE_NOOP("QObject", "Needs Lyrics"),
          QT_TRANSLATE_NOOP("QObject", "Lyric Writing In Progress"),
          QT_TRANSLATE_NOOP("QObject", "Lyrics Done")}},
        {"recording_status",
         "Could not initialize default recording status records!",
         {QT_TRANSLATE_NOOP("QObject", "Recording Status Unknown"),
          QT_TRANSLATE_NOOP("QObject", "No Recording Needed"), QT_TRANSLATE_NOOP("QObject", "Needs Takes"),
          QT_TRANSLATE_NOOP("QObject", "Needs Vocal Takes"),
          QT_TRANSLATE_NOOP("QObject", "Needs Instrument Takes"),
          QT_TRANSLATE_NOOP("QObject", "Recording Done")}},
        {"mix_master_status",
         "Could not initialize default mix/master status records!",
         {QT_TRANSLATE_NOOP("QObject", "Mix/Master Status Unknown"),
          QT_TRANSLATE_NOOP("QObject", "Needs Mixing"), QT_TRANSLATE_NOOP("QObject", "Needs EQ"),
          QT_TRANSLATE_NOOP("QObject", "Needs FX"), QT_TRANSLATE_NOOP("QObject", "Needs Playtesting"),
          QT_TRANSLATE_NOOP("QObject", "Mix/Master Done")}},
    };
    return defaults;
}

// Uses the same "QObject" context the QT_TRANSLATE_NOOP marks above register the labels under.
QString trObject(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

void logFailure(const char* headline, const DbException& exception)
{
    qCCritical(lcDatabase) << headline;
    qCCritical(lcDatabase) << exception;
}

void alertSetupFailed(const DbException& exception)
{
    showFatalError(trObject("Could not setup main folders to monitor! Please restart Orvelle"), exception);
}

// A zero-size file counts as absent, so an empty file left behind sends initDatabase down the
// creation path.
bool filePresent(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.size() > 0;
}

// Only an error callback: nothing waits for the labels, and a failure is reported through onFailure.
MultistatementTask insertStatusDefaultsTask(const StatusDefaults& defaults, const InitCallbacks& callbacks)
{
    QStringList statements;
    const QString table = QString::fromLatin1(defaults.table);
    // Labels are translated when inserted, so rows hold the current language; lyrics_status, for
    // example, gets ids 0 to 4, from "Lyrics Status Unknown" to "Lyrics Done".
    for (int id = 0; id < defaults.labels.size(); ++id) {
        // Labels and their translations may hold quotes.
        statements.append(QStringLiteral("INSERT INTO %1 VALUES(%2, '%3');")
                              .arg(table, QString::number(id), escape(trObject(defaults.labels.at(id)))));
    }
    // Not all-or-nothing: if the third INSERT fails, the first two labels stay in the table.
    MultistatementTask task(statements, TaskManager::instance().mainDb);
    // A pointer into the static table, so capturing it in the lambda outlives this call.
    const char* headline = defaults.failureHeadline;
    task.sqlErrorCallback = [headline, callbacks](std::shared_ptr<Task>, const DbException& exception) {
        logFailure(headline, exception);
        callbacks.fail();
    };
    return task;
}

// The check's only job is to tell an empty table from a filled one; the selected rows themselves
// are not read.
QueryTask statusCheckTask(const StatusDefaults& defaults, const InitCallbacks& callbacks)
{
    QueryTask check(QStringLiteral("SELECT * FROM %1;").arg(QString::fromLatin1(defaults.table)),
                    TaskManager::instance().mainDb, true);
    // Only a table without any row is filled; labels the user changed or added stay as they are.
    check.noResultsCallback = [&defaults, callbacks](std::shared_ptr<Task> task) {
        task->addNextTask(insertStatusDefaultsTask(defaults, callbacks));
    };
    return check;
}

// Examines the four status tables after `parent`. The arrangement check reports success; the other
// three checks are its follow-ups.
void ensureStatusDefaults(const std::shared_ptr<Task>& parent, const InitCallbacks& callbacks)
{
    // The first entry is arrangement_status; the list order decides which table's check reports
    // success.
    const QList<StatusDefaults>& all = statusDefaults();
    QueryTask arrangement = statusCheckTask(all.first(), callbacks);
    arrangement.callback = [callbacks](std::shared_ptr<Task>) { callbacks.succeed(); };
    // The other three checks are siblings, each hanging off the arrangement check, so one table's
    // failed insert does not stop the others from being examined.
    for (int i = 1; i < all.size(); ++i)
        arrangement.addNextTask(statusCheckTask(all.at(i), callbacks));
    parent->addNextTask(arrangement);
}

QueryTask versionWriteTask(InitPath path, const InitCallbacks& callbacks)
{
    // On the check path the UPDATE has no WHERE, so every row of `details` gets the current
    // version, including the duplicates onDatabaseVersionRead warns about.
    const QString version = DatabaseVersionToString(currentDatabaseVersion);
    const QString sql = path == InitPath::CREATE
                            ? QStringLiteral("INSERT INTO details VALUES('%1')").arg(version)
                            : QStringLiteral("UPDATE details SET database_version='%1';").arg(version);
    QueryTask task(sql, TaskManager::instance().mainDb, true);
    // Only a successful version write moves on to the status tables.
    task.callback = [callbacks](std::shared_ptr<Task> self) { ensureStatusDefaults(self, callbacks); };
    task.sqlErrorCallback = [path, callbacks](std::shared_ptr<Task>, const DbException& exception) {
        logFailure(path == InitPath::CREATE
                       ? "Could not add database version to database after initialization..."
                       : "Updating database version failed...",
                   exception);
        callbacks.fail();
    };
    return task;
}

// Runs on the separate root paths connection, on both paths; the version is written into the main
// file only after this succeeds.
MultistatementTask rootPathsSchemaTask(InitPath path, const InitCallbacks& callbacks)
{
    MultistatementTask task(DatabaseInitStatements().initRootPathsSQL(), TaskManager::instance().rootPathsDb);
    task.callback = [path, callbacks](std::shared_ptr<Task> self) {
        self->addNextTask(versionWriteTask(path, callbacks));
    };
    task.sqlErrorCallback = [callbacks](std::shared_ptr<Task>, const DbException& exception) {
        logFailure("Could not init search paths database!", exception);
        alertSetupFailed(exception);
        callbacks.fail();
    };
    return task;
}

// Reads the columns the main file's tables have and adds those it lacks; then `next`, a follow-up
// of the last step, whatever it found.
QueryTask addedColumnsTask(std::function<void(const std::shared_ptr<Task>&)> next,
                           std::function<void(const DbException&)> onError)
{
    // Collects each table named by an added column once, quoted for the IN list; two columns added
    // to one table yield a single entry.
    QStringList tables;
    for (const DatabaseInitStatements::AddedColumn& added : DatabaseInitStatements().addedMainColumns())
        tables.append(QStringLiteral("'%1'").arg(added.table));
    tables.removeDuplicates();
    QueryTask read(QStringLiteral("SELECT m.name, p.name FROM sqlite_master AS m, pragma_table_info(m.name) "
                                  "AS p WHERE m.type='table' AND m.name IN (%1);")
                       .arg(tables.join(QLatin1Char(','))),
                   TaskManager::instance().mainDb, true);
    // Shared by queryCallback and noResultsCallback; a null query means no row came back, so every
    // added column counts as missing.
    const auto addMissing = [next, onError](const std::shared_ptr<Task>& task, QSqlQuery* query) {
        QSet<QString> present;
        while (query && query->next())
            present.insert(query->value(0).toString() + QLatin1Char('.') + query->value(1).toString());
        QStringList statements;
        for (const DatabaseInitStatements::AddedColumn& added : DatabaseInitStatements().addedMainColumns()) {
            // Keys are "table.column", built the same way as the set above.
            if (present.contains(added.table + QLatin1Char('.') + added.column))
                continue;
            qCInfo(lcDatabase).noquote()
                << QStringLiteral("Adding the column %1 to the table %2 of the catalogue")
                       .arg(added.column, added.table);
            statements.append(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3;")
                                  .arg(added.table, added.column, added.type));
        }
        // With nothing to add, `next` hangs its follow-up off the read task itself; otherwise it
        // hangs it off the ALTER task, so the chain continues only after the columns exist.
        if (statements.isEmpty()) {
            next(task);
            return;
        }
        // Not all-or-nothing: a failing ALTER leaves the earlier columns added, and the next read
        // finds them and retries only the rest.
        MultistatementTask alter(statements, TaskManager::instance().mainDb);
        alter.callback = [next](std::shared_ptr<Task> self) { next(self); };
        alter.sqlErrorCallback = [onError](std::shared_ptr<Task>, const DbException& exception) {
            onError(exception);
        };
        task->addNextTask(alter);
    };
    read.queryCallback = [addMissing](std::shared_ptr<Task> task, int, QSqlQuery* query) {
        addMissing(task, query);
    };
    read.noResultsCallback = [addMissing](std::shared_ptr<Task> task) { addMissing(task, nullptr); };
    read.sqlErrorCallback = [onError](std::shared_ptr<Task>, const DbException& exception) {
        onError(exception);
    };
    return read;
}

MultistatementTask mainSchemaTask(InitPath path, const InitCallbacks& callbacks)
{
    const DatabaseInitStatements statements;
    MultistatementTask task(statements.initMainSQL() + statements.initMainIndexSQL(),
                            TaskManager::instance().mainDb);
    task.callback = [path, callbacks](std::shared_ptr<Task> self) {
        self->addNextTask(addedColumnsTask(
            [path, callbacks](const std::shared_ptr<Task>& last) {
                last->addNextTask(rootPathsSchemaTask(path, callbacks));
            },
            [callbacks](const DbException& exception) {
                logFailure("Could not add the missing columns of the main database!", exception);
                alertSetupFailed(exception);
                callbacks.fail();
            }));
    };
    task.sqlErrorCallback = [callbacks](std::shared_ptr<Task>, const DbException& exception) {
        logFailure("Could not init main database!", exception);
        alertSetupFailed(exception);
        callbacks.fail();
    };
    return task;
}

// A duplicated version row is only warned about; the check path then carries on, and
// versionWriteTask overwrites every row.
void onDatabaseVersionRead(const std::shared_ptr<Task>& versionTask, int rowCount,
                           const InitCallbacks& callbacks)
{
    qCDebug(lcDatabase) << "Initializing main database tables...";
    if (rowCount >= 2)
        qCWarning(lcDatabase).nospace()
            << "Multiple entries in details table for database_version! Count: " << rowCount;
    versionTask->addNextTask(mainSchemaTask(InitPath::CHECK, callbacks));
}

void reportVersionUnreadable(const DbException& exception)
{
    qCCritical(lcDatabase) << "Could not retrieve database version. Database initialization incomplete...";
    qCCritical(lcDatabase) << exception;
    // A damaged file is set aside and salvaged by the repair its statement error started, which then
    // initialises the new catalogue: a restart would only meet the same damage.
    if (CatalogueSalvage::reportsDamage(exception.getDatabaseErrorMessage()) ||
        CatalogueSalvage::reportsDamage(exception.getQueryErrorMessage()))
        return;
    // Any other failure stops the start with a fatal error asking for a restart.
    showFatalError(trObject("Could not find database version! Please restart Orvelle"), exception);
}

// The version could not be read. Without any table a first run ended before its schema was
// committed: nothing is there to keep, and the catalogue is made as new; so is one that has its
// projects but no `details` yet. Tables of another database only are damage, never a first start:
// the catalogue's own tables are not made among them. Anything else is a catalogue that cannot be
// read.
void checkForMissingSchema(const DbException& versionError, const InitCallbacks& callbacks)
{
    // The outer WHERE EXISTS makes a file with no tables return no row at all, which sends it to
    // noResultsCallback; otherwise one row holds the counts of `details` and `projects`.
    QueryTask tableCheck(QStringLiteral("SELECT (SELECT count(*) FROM sqlite_master WHERE type='table' "
                                        "AND name='details'), (SELECT count(*) FROM sqlite_master WHERE "
                                        "type='table' AND name='projects') WHERE EXISTS (SELECT 1 FROM "
                                        "sqlite_master WHERE type='table');"),
                         TaskManager::instance().mainDb, true);
    tableCheck.queryCallback = [versionError, callbacks](std::shared_ptr<Task> task, int, QSqlQuery* query) {
        // The guard keeps the values at false should no row be readable.
        const bool read = query->next();
        const bool hasDetails = read && query->value(0).toInt() > 0;
        const bool hasProjects = read && query->value(1).toInt() > 0;
        // If `details` exists, the version was there but could not be read, so the original
        // version error is what gets reported.
        if (hasDetails) {
            reportVersionUnreadable(versionError);
        } else if (hasProjects) {
            qCWarning(lcDatabase) << "The catalogue records no version. Adding its missing tables...";
            task->addNextTask(mainSchemaTask(InitPath::CREATE, callbacks));
        } else {
            // The repair that follows logs it.
            TaskManager::reportCatalogueDamage(QStringLiteral("the file holds another database's tables"));
        }
    };
    tableCheck.noResultsCallback = [callbacks](std::shared_ptr<Task> task) {
        qCWarning(lcDatabase) << "The catalogue holds no tables. Initializing as a new database...";
        task->addNextTask(mainSchemaTask(InitPath::CREATE, callbacks));
    };
    // If the table check fails too, it is the original version error that is reported, not the
    // check's own error.
    tableCheck.sqlErrorCallback = [versionError](std::shared_ptr<Task>, const DbException&) {
        reportVersionUnreadable(versionError);
    };
    // Queued with the same flag as the version read, from that read's error callback.
    TaskManager::addTask(tableCheck, true);
}

void startCheckPath(const InitCallbacks& callbacks)
{
    qCDebug(lcDatabase) << "Checking database version...";
    QueryTask versionTask(QStringLiteral("SELECT database_version FROM details;"),
                          TaskManager::instance().mainDb, true);
    versionTask.queryCallback = [callbacks](std::shared_ptr<Task> task, int rowCount, QSqlQuery*) {
        onDatabaseVersionRead(task, rowCount, callbacks);
    };
    // A first run that died between creating the tables and recording the version leaves `details`
    // empty: finish it as a new database.
    versionTask.noResultsCallback = [callbacks](std::shared_ptr<Task> task) {
        qCWarning(lcDatabase) << "No database version recorded. Initializing as a new database...";
        task->addNextTask(mainSchemaTask(InitPath::CREATE, callbacks));
    };
    // A failed read is not fatal at once; the schema is inspected first, to tell a first run from
    // damage.
    versionTask.sqlErrorCallback = [callbacks](std::shared_ptr<Task>, const DbException& exception) {
        checkForMissingSchema(exception, callbacks);
    };
    TaskManager::addTask(versionTask, true);
}

} // namespace

// The chain ends with nothing; a failure is only logged, without a fatal dialog and without
// calling anything.
void addMissingColumns()
{
    TaskManager::addTask(addedColumnsTask([](const std::shared_ptr<Task>&) {},
                                          [](const DbException& exception) {
                                              logFailure("Could not add the missing columns of the main "
                                                         "database!",
                                                         exception);
                                          }),
                         true);
}

void initDatabase(std::function<void()> onSuccess, std::function<void()> onFailure)
{
    // Moved into one struct, which each step then copies into its lambdas.
    const InitCallbacks callbacks{std::move(onSuccess), std::move(onFailure)};
    // Both files must be present and non-empty; if either one is missing, the whole creation path
    // runs, the main schema included.
    if (filePresent(mainDatabasePath()) && filePresent(rootPathsDatabasePath()))
        startCheckPath(callbacks);
    else
        TaskManager::addTask(mainSchemaTask(InitPath::CREATE, callbacks));
}

} // namespace Vorn
