#pragma once

#include <QString>

namespace Vorn {

// A damaged catalogue file (pages overwritten by a failing disk or a sync tool, a file cut short or
// emptied, its header overwritten, another program's database or log in its place, a folder or a
// link to a device where the file should be) is never used as it is, nor deleted: it is checked, set
// aside under a dated name beside it with its journals, and every row that still reads is copied
// into a fresh file, table by table: by SQLite where some form of the file reads whole, else page
// by page (PageSalvage), past damaged pages and a damaged schema. A write-ahead log that was not
// written over the file is set aside and never applied. The same holds for the file of monitored
// folders.
//
// Any thread but the task queue's worker, with no connection of the queue open on the file (at
// start-up before the queue first runs, or with the queue stopped and its connections closed).
class CatalogueSalvage
{
public:
    // The two files differ in their tables and in what the user is told about them.
    enum class File
    {
        MAIN,
        ROOT_PATHS,
    };

    // What is wrong with a file, in the terms the user is told.
    enum class Damage
    {
        NONE,
        // A folder, a device, a link to one or a link to nothing.
        NOT_A_FILE,
        // 0 bytes.
        EMPTY,
        // SQLite refuses the whole file: its header was overwritten.
        UNREADABLE,
        // A sound database without this file's tables: another program's, or another database's
        // write-ahead log applied over it.
        FOREIGN,
        // Pages that do not read.
        DAMAGED_PAGES,
    };

    struct Outcome
    {
        File file = File::MAIN;
        QString path;
        // The file was set aside and a fresh one made in its place.
        bool salvaged = false;
        Damage damage = Damage::NONE;
        // For a file that is no file: what stands in its place ("a folder", "a link to /dev/null").
        QString standsInPlace;
        // Rows copied into the fresh file.
        int projects = 0;
        int filings = 0;
        int folders = 0;
        // Where the damaged file now lies (beside the catalogue, with its journal files).
        QString keptAs;
        // SQLite's own account of the damage, for the log.
        QString details;
        // Set when the salvage itself failed; the damaged file is then left where it was.
        QString error;
        // Where a write-ahead log that was not written over this file now lies; it was not applied.
        QString logKeptAs;

        // Something the user is to be told.
        bool isToBeTold() const { return salvaged || !error.isEmpty() || !logKeptAs.isEmpty(); }
    };

    explicit CatalogueSalvage(QString path, File file = File::MAIN);

    // True when the file is absent (a first start), or SQLite opens it, finds it sound
    // (PRAGMA quick_check) and finds its tables in it, or no table at all (a first start cut short
    // before its tables were made). Fills damage() and details() otherwise.
    bool isSound();
    Damage damage() const { return m_damage; }
    QString details() const { return m_details; }

    // Sets aside a write-ahead log that was not written over the file, then checks the file and,
    // when damaged, sets it aside and fills a fresh file at its path.
    Outcome checkAndSalvage();

    // The user's side of an outcome: a title and a text saying what was wrong, how much was saved
    // and where the rest can come from, in plain words (SQLite's own stay in the log).
    static QString title(const Outcome& outcome);
    static QString describe(const Outcome& outcome);

    // True when an error text of SQLite says the file is damaged.
    static bool reportsDamage(const QString& errorText);

private:
    QString setAsideForeignLog();
    Outcome salvage();
    bool judgeEntry();

    QString m_path;
    File m_file;
    Damage m_damage = Damage::NONE;
    QString m_details;
    QString m_standsInPlace;
};

} // namespace Vorn
