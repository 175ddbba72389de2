#pragma once

#include <QList>

#include "platform/tarrunner.h"

namespace Vorn {

// An archiver for tests, over a format of its own: the members and their bytes in one data stream.
// It keeps the GNU runner's contract (names "./", the folder entry, links and specials listed by
// type, only named members extracted) and can be told to fail the next creation.
class FakeTarRunner : public TarRunner
{
public:
    struct Entry
    {
        TarMember member;
        QByteArray content;
    };

    FakeTarRunner() = default;

    TarOutcome create(const QString& archivePath, const QString& folder) override;
    TarListing list(const QString& archivePath) override;
    TarOutcome extract(const QString& archivePath, const QString& folder,
                       const QStringList& members) override;

    // The next create() writes only the first half of the archive and then exits with this code.
    void failNextCreate(int exitCode) { m_failNextCreateWith = exitCode; }
    // Writes an archive holding exactly these entries (hostile ones included).
    static bool writeArchive(const QString& archivePath, const QList<Entry>& entries);

    int createCount() const { return m_createCount; }

private:
    static bool readArchive(const QString& archivePath, QList<Entry>& entries);

    int m_failNextCreateWith = 0;
    int m_createCount = 0;
};

} // namespace Vorn
