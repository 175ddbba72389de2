#pragma once

#include <QByteArray>
#include <QString>

namespace OrvelleTest {

// Writes plain ustar archives entry by entry, including entries an archiver would refuse to make
// (names with "..", absolute names, links and FIFOs under a database's name), for tests of what an
// import accepts. GNU tar reads them like any archive.
class TarWriter
{
public:
    TarWriter& file(const QString& name, const QByteArray& content);
    TarWriter& folder(const QString& name);
    TarWriter& symlink(const QString& name, const QString& target);
    TarWriter& fifo(const QString& name);

    bool save(const QString& path) const;

private:
    void entry(const QString& name, char type, const QByteArray& content, const QString& link);

    QByteArray m_bytes;
};

} // namespace OrvelleTest
