#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

namespace Vorn {

// A connection of its own on one SQLite file, apart from the task queue's: named anew for each
// object (so two never share a name, whatever the threads), closed and removed when it goes. Made,
// used and dropped on one thread.
class PrivateConnection
{
public:
    // `purpose` begins the connection's name ("catalogue_salvage"); `options` are the driver's
    // connect options ("QSQLITE_OPEN_READONLY"), none when empty.
    PrivateConnection(const QString& purpose, const QString& path, const QString& options = QString());
    ~PrivateConnection();
    PrivateConnection(const PrivateConnection&) = delete;
    PrivateConnection& operator=(const PrivateConnection&) = delete;

    bool isOpen() const { return m_open; }
    // Why the open, or the last statement run through exec() or value(), failed.
    QString error() const { return m_error; }
    QSqlDatabase database() const;

    // Runs a statement; on failure keeps its error text and returns false.
    bool exec(const QString& sql);
    // The first column of the first row, or an invalid value when the statement fails or is empty.
    QVariant value(const QString& sql);
    // True when SQLite's integrity check finds nothing wrong with the file.
    bool passesIntegrityCheck() const;

private:
    QString m_name;
    bool m_open = false;
    QString m_error;
};

} // namespace Vorn
