#include "platform/packagestamps.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include <QFile>

namespace Vorn {

namespace {

struct DirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

class Stamp
{
public:
    void add(quint64 value)
    {
        // FNV-1a over the value's bytes.
        for (int shift = 0; shift < 64; shift += 8) {
            m_value ^= (value >> shift) & 0xff;
            m_value *= 1099511628211ULL;
        }
    }
    void add(const QByteArray& bytes)
    {
        for (const char byte : bytes) {
            m_value ^= static_cast<unsigned char>(byte);
            m_value *= 1099511628211ULL;
        }
        add(quint64(bytes.size()));
    }
    void addStatus(const QByteArray& path)
    {
        struct stat status;
        if (::lstat(path.constData(), &status) != 0) {
            add(quint64(0));
            return;
        }
        add(quint64(status.st_ino));
        add(quint64(status.st_size));
        add(quint64(status.st_ctim.tv_sec));
        add(quint64(status.st_ctim.tv_nsec));
        add(quint64(status.st_mtim.tv_sec));
        add(quint64(status.st_mtim.tv_nsec));
    }
    quint64 value() const { return m_value; }

private:
    quint64 m_value = 14695981039346656037ULL;
};

// The folder itself and every entry in it; returns the names of its subfolders.
QList<QByteArray> addFolder(Stamp& stamp, const QByteArray& folder)
{
    QList<QByteArray> subfolders;
    stamp.add(folder);
    stamp.addStatus(folder);
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.constData()));
    if (!dir)
        return subfolders;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        stamp.add(name);
        const QByteArray path = folder + '/' + name;
        stamp.addStatus(path);
        if (entry->d_type == DT_DIR)
            subfolders.append(name);
    }
    return subfolders;
}

quint64 stampOf(const QString& package, const FileEventService::PackageLayout& layout)
{
    Stamp stamp;
    const QByteArray folder = QFile::encodeName(package);
    addFolder(stamp, folder);
    for (const QString& watched : layout.watchedFolders)
        addFolder(stamp, folder + '/' + QFile::encodeName(watched));
    for (const QString& spread : layout.spreadFolders) {
        const QByteArray spreadFolder = folder + '/' + QFile::encodeName(spread);
        for (const QByteArray& part : addFolder(stamp, spreadFolder))
            addFolder(stamp, spreadFolder + '/' + part);
    }
    return stamp.value();
}

} // namespace

QStringList PackageStamps::changed(const QStringList& packages, const FileEventService::PackageLayout& layout)
{
    QHash<QString, quint64> stamps;
    stamps.reserve(packages.size());
    QStringList result;
    for (const QString& package : packages) {
        const quint64 stamp = stampOf(package, layout);
        const auto previous = m_stamps.constFind(package);
        if (previous == m_stamps.constEnd() || previous.value() != stamp)
            result.append(package);
        stamps.insert(package, stamp);
    }
    m_stamps.swap(stamps);
    return result;
}

} // namespace Vorn
