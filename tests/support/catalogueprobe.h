#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace OrvelleTest {

// Reads and changes the catalogue the way the program does, through the task queue, and waits for
// the answer by pumping the GUI thread's events. GUI thread only; bounded waits.
class CatalogueProbe
{
public:
    // Creates both database files (or brings them up to date) and waits until the chain succeeded.
    static bool initialise();

    // The rows of a statement on the main database, each keyed by column name; empty when it
    // returned none. A failure is reported with QWARN and also gives an empty list.
    static QList<QVariantMap> rows(const QString& sql);
    // The first column of the first row; invalid when there is none.
    static QVariant value(const QString& sql);
    // Runs a statement that returns no rows; false, with QWARN, when it failed.
    static bool exec(const QString& sql);
    // The same on the root-paths database.
    static bool execOnRootPaths(const QString& sql);

    // The statements that take every project, filing and sidebar name out of the main database,
    // leaving the status labels.
    static QStringList clearingStatements();
};

} // namespace OrvelleTest
