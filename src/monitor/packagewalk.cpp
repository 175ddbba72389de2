#include "packagewalk.h"

#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include <QFile>

#include "core/constants.h"

namespace Vorn {

namespace {

// Closes a folder listing when it goes out of scope.
class Listing
{
public:
    explicit Listing(const QString& folder) : handle(::opendir(QFile::encodeName(folder).constData())) {}
    ~Listing()
    {
        if (handle)
            ::closedir(handle);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    DIR* get() const { return handle; }

private:
    DIR* handle;
};

bool isPackageName(const QString& name)
{
    for (const QString& extension : projectFileExtensions) {
        if (name.endsWith(extension, Qt::CaseSensitive))
            return true;
    }
    return false;
}

// A folder, not a link to one; the type of the entry when the file system gives it, else a status.
bool isFolder(const QString& path, unsigned char type)
{
    if (type != DT_UNKNOWN)
        return type == DT_DIR;
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

bool PackageWalk::forEachPackage(const QString& root, const std::function<bool(const QString&)>& visit)
{
    std::vector<QString> folders{root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/')};
    while (!folders.empty()) {
        const QString folder = std::move(folders.back());
        folders.pop_back();
        const Listing listing(folder);
        if (!listing.get())
            continue;
        std::vector<QString> subfolders;
        while (const dirent* entry = ::readdir(listing.get())) {
            // Hidden entries, "." and ".." included.
            if (entry->d_name[0] == '.')
                continue;
            const QString name = QFile::decodeName(entry->d_name);
            const QString path = folder + name;
            if (!isFolder(path, entry->d_type))
                continue;
            if (isPackageName(name)) {
                if (!visit(path))
                    return false;
            } else {
                subfolders.push_back(path + QLatin1Char('/'));
            }
        }
        // Listed in reverse, so the walk takes the subfolders in the order the folder gave them.
        folders.insert(folders.end(), subfolders.rbegin(), subfolders.rend());
    }
    return true;
}

} // namespace Vorn
