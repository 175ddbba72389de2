#pragma once

#include <memory>

#include <QList>
#include <QString>
#include <QStringList>

namespace Vorn {

// One entry of an archive's listing, as the archive states it (nothing is extracted to learn it).
struct TarMember
{
    enum class Type
    {
        REGULAR,
        DIRECTORY,
        SYMLINK,
        HARDLINK,
        // Devices, FIFOs, sockets and anything else that is neither a file, a folder nor a link.
        SPECIAL,
    };

    QString name;
    Type type = Type::REGULAR;
    // Bytes the member unpacks to, as the archive states it; -1 when it states none (a device).
    qint64 size = -1;

    bool operator==(const TarMember& other) const { return name == other.name && type == other.type; }
};

// How one run of the archiver ended. `ok` only for exit code 0; `errorText` is what it wrote to its
// standard error (or why it could not run).
struct TarOutcome
{
    bool ok = false;
    int exitCode = -1;
    QString errorText;
};

struct TarListing
{
    TarOutcome outcome;
    QList<TarMember> members;
};

// Packs and unpacks the backup archives. GnuTarRunner runs GNU tar; FakeTarRunner writes an archive
// format of its own and can be told to fail, for tests. Every call runs to its end on the calling
// thread, any thread (the backup runs them off the GUI thread). Paths are absolute.
class TarRunner
{
public:
    virtual ~TarRunner();

    // The runner the application uses: GNU tar.
    static std::shared_ptr<TarRunner> standard();

    // Writes a gzip-compressed archive at `archivePath` of everything in `folder`, with relative
    // member names beginning "./" and the folder itself as the entry "./".
    virtual TarOutcome create(const QString& archivePath, const QString& folder) = 0;
    // Lists every member with its type, in archive order; fails on an unreadable or truncated
    // archive.
    virtual TarListing list(const QString& archivePath) = 0;
    // Extracts exactly the named members (names as listed) into the existing `folder`, without
    // their owners or permissions.
    virtual TarOutcome extract(const QString& archivePath, const QString& folder,
                               const QStringList& members) = 0;

protected:
    TarRunner() = default;
    TarRunner(const TarRunner&) = delete;
    TarRunner& operator=(const TarRunner&) = delete;
};

} // namespace Vorn
