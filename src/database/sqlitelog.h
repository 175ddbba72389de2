#pragma once

#include <unordered_map>

#include <QByteArray>
#include <QList>
#include <QString>

namespace Vorn {

// The write-ahead log beside an SQLite file ("<file>-wal"), read as SQLite reads it: the frames of
// the transactions it committed, whose salts match the log's header and whose checksums run
// unbroken from the first frame; a torn or foreign frame ends the log, as it ends SQLite's.
// SQLite applies any log whose frames check out, whatever file it lies beside: what ties a log to
// its file is the mark the catalogue keeps in the first page of both (see `continues`). Any
// thread; reads the file once, when made.
class SqliteLog
{
public:
    explicit SqliteLog(const QString& path);

    // A header that reads and at least one committed frame.
    bool hasFrames() const { return !m_pages.empty(); }
    int pageSize() const { return m_pageSize; }
    // The database's size in pages after the last committed transaction.
    quint32 databasePages() const { return m_databasePages; }
    // Where in the log the newest committed copy of each page it holds begins.
    const std::unordered_map<quint32, qint64>& pages() const { return m_pages; }

    // True when the log was written over the file whose header is `fileHeader`, as far as the
    // catalogue's marks tell: each write to the catalogue stores a new mark in the first page and
    // keeps the one before it beside it (`markOf`, `previousMarkOf`), so the log's first copy of
    // page 1 names the mark the file held when the log began, and a file the log was partly copied
    // into holds one of the log's own. A log without a copy of page 1 cannot be told apart: true.
    bool continues(const QByteArray& fileHeader) const;

    // The marks in a header of SQLite's: the user version and the application id fields.
    static quint32 markOf(const QByteArray& header);
    static quint32 previousMarkOf(const QByteArray& header);

private:
    void read(const QString& path);

    int m_pageSize = 0;
    quint32 m_databasePages = 0;
    std::unordered_map<quint32, qint64> m_pages;
    // The first 100 bytes (SQLite's header) of each committed copy of page 1, in the log's order.
    QList<QByteArray> m_firstPageHeaders;
};

} // namespace Vorn
