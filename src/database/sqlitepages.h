#pragma once

#include <memory>
#include <unordered_map>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace Vorn {

// The pages of an SQLite file as SQLite reads them: the file's own, with the committed frames of
// its write-ahead log laid over when one is given. Read from the disk a page at a time and never
// mapped, so that a sector a failing disk cannot read comes back as a page that does not read, not
// as a signal. Made, used and dropped on one thread.
class SqlitePages
{
public:
    // `logPath` empty: the file alone. `reservedBytes`: the bytes at the end of each page that
    // SQLite leaves to extensions (the header's byte 20).
    SqlitePages(const QString& path, int pageSize, int reservedBytes = 0, const QString& logPath = QString());

    bool isOpen() const { return m_open; }
    int pageSize() const { return m_pageSize; }
    // The part of each page that b-tree content may use.
    int usableSize() const { return m_pageSize - m_reservedBytes; }
    // Pages in the file, or after the log's last commit when that holds more.
    quint32 count() const { return m_count; }
    // Page `number`, counted from 1; empty when it lies outside the file or cannot be read.
    QByteArray page(quint32 number) const;

private:
    mutable QFile m_file;
    mutable std::unique_ptr<QFile> m_log;
    std::unordered_map<quint32, qint64> m_logPages;
    int m_pageSize = 0;
    int m_reservedBytes = 0;
    quint32 m_count = 0;
    bool m_open = false;
};

} // namespace Vorn
