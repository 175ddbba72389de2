/*
 * Runs SQLite's quick check on a catalogue file through a separate read-only connection and sorts
 * the outcome into sound, damaged or unfinished. A progress handler calls the caller's giveWay
 * between virtual-machine steps, and a true answer interrupts the check, which then ends
 * unfinished. Damage is told apart from other failures by SQLite's primary result code or, when
 * stepping fails, also by CatalogueSalvage's reading of the error text.
 */
#include "cataloguecheck.h"

#include <memory>

#include <sqlite3.h>

#include <QFile>
#include <QStringList>

#include "database/cataloguesalvage.h"

namespace Vorn {

namespace {

// SQLite's virtual-machine steps between two questions whether to give way: a few milliseconds.
constexpr int stepsBetweenQuestions = 20000;

struct ConnectionCloser
{
    void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
struct StatementFinaliser
{
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

int askToGiveWay(void* giveWay)
{
    // SQLite interrupts the running statement when the handler returns nonzero, so true from
    // giveWay stops the check.
    return (*static_cast<const std::function<bool()>*>(giveWay))() ? 1 : 0;
}

bool isDamage(int code)
{
    // The low byte of an extended result code is its primary code, so variants of SQLITE_CORRUPT
    // still count as damage.
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

} // namespace

CatalogueCheck::Result CatalogueCheck::run(const QString& path, const std::function<bool()>& giveWay,
                                           QString& details)
{
    sqlite3* opened = nullptr;
    const int openCode =
        sqlite3_open_v2(QFile::encodeName(path).constData(), &opened, SQLITE_OPEN_READONLY, nullptr);
    // Takes ownership even when opening failed, because SQLite can hand back a handle that must
    // still be closed.
    const std::unique_ptr<sqlite3, ConnectionCloser> connection(opened);
    if (openCode != SQLITE_OK)
        return Result::UNFINISHED;
    sqlite3_progress_handler(connection.get(), stepsBetweenQuestions, &askToGiveWay,
                             const_cast<std::function<bool()>*>(&giveWay));
    sqlite3_stmt* prepared = nullptr;
    const int prepareCode =
        sqlite3_prepare_v2(connection.get(), "PRAGMA quick_check(3);", -1, &prepared, nullptr);
    const std::unique_ptr<sqlite3_stmt, StatementFinaliser> statement(prepared);
    if (prepareCode != SQLITE_OK) {
        details = QString::fromUtf8(sqlite3_errmsg(connection.get()));
        return isDamage(prepareCode) ? Result::DAMAGED : Result::UNFINISHED;
    }
    QStringList problems;
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW)
        problems << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)));
    if (code != SQLITE_DONE) {
        details = QString::fromUtf8(sqlite3_errmsg(connection.get()));
        return isDamage(code) || CatalogueSalvage::reportsDamage(details) ? Result::DAMAGED
                                                                          : Result::UNFINISHED;
    }
    if (problems == QStringList{QStringLiteral("ok")})
        return Result::SOUND;
    details = problems.join(QStringLiteral("; "));
    return Result::DAMAGED;
}

} // namespace Vorn
