#pragma once

#include <QString>

namespace Vorn {

// A damaged catalogue file (pages overwritten by a failing disk or a sync tool, a file cut short)
// is never used as it is, nor deleted: it is checked, set aside under a dated name beside it, and
// every row that still reads is copied into a fresh catalogue, table by table.
//
// Any thread but the task queue's worker, with no connection of the queue open on the file (at
// start-up before the queue first runs, or with the queue stopped and its connections closed).
class CatalogueSalvage
{
public:
    struct Outcome
    {
        // The file failed the check and was replaced by a fresh catalogue.
        bool salvaged = false;
        // Rows copied into the fresh catalogue.
        int projects = 0;
        int filings = 0;
        // Where the damaged file now lies (beside the catalogue, with its journal files).
        QString keptAs;
        // Why the file was judged damaged, as SQLite reported it.
        QString damage;
        // Set when the salvage itself failed; the damaged file is then left where it was.
        QString error;
    };

    explicit CatalogueSalvage(QString path);

    // True when the file exists and SQLite opens it and finds it sound (PRAGMA quick_check); an
    // absent or empty file is no damage. Fills damage() otherwise.
    bool isSound();
    QString damage() const { return m_damage; }

    // Checks the file and, when damaged, sets it aside and fills a fresh catalogue at its path.
    Outcome checkAndSalvage();

    // The user's side of an outcome: a title and a text saying how much was saved and where the
    // rest can come from.
    static QString title();
    static QString describe(const Outcome& outcome);

    // True when an error text of SQLite says the file is damaged.
    static bool reportsDamage(const QString& errorText);

private:
    Outcome salvage();

    QString m_path;
    QString m_damage;
};

} // namespace Vorn
