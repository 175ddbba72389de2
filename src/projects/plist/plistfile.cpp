#include "plistfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSaveFile>

#include <plist/plist.h>

#include "platform/filedescriptor.h"
#include "projects/plist/binarystructure.h"
#include "projects/plist/plisterror.h"
#include "projects/plist/plistlimits.h"
#include "projects/plist/plistnode.h"
#include "projects/plist/xmlstructure.h"

namespace Plist {

namespace {

const QByteArray binaryMagic = QByteArrayLiteral("bplist00");

std::string describePath(const QString& path)
{
    return '"' + path.toStdString() + '"';
}

QByteArray serialise(const Dictionary& dictionary, bool binary)
{
    const NodePtr root = nodeFromValue(Value(dictionary));
    char* buffer = nullptr;
    std::uint32_t length = 0;
    if (binary)
        plist_to_bin(root.get(), &buffer, &length);
    else
        plist_to_xml(root.get(), &buffer, &length);
    const std::unique_ptr<char, decltype(&free)> owner(buffer, &free);
    if (!buffer || length == 0)
        throw Error("Could not serialise property list");
    return QByteArray(buffer, static_cast<int>(length));
}

// The libplist tree of a list, once its structure passed our own checks.
NodePtr parseTree(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        throw Error("Property list is empty");
    if (bytes.size() > maximumSize)
        throw Error("Property list is larger than any the reader accepts");

    plist_t raw = nullptr;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    // libplist trusts the structure of what it parses; ours is checked first.
    if (bytes.startsWith(binaryMagic)) {
        checkBinaryStructure(bytes);
        plist_from_bin(bytes.constData(), length, &raw);
    } else {
        checkXmlStructure(bytes);
        plist_from_xml(bytes.constData(), length, &raw);
    }
    NodePtr root(raw);
    if (!root)
        throw Error("Data is no well-formed property list");
    return root;
}

// The whole tree as a dictionary; raises for a top object of another kind.
Dictionary wholeDictionary(plist_t root)
{
    const Value top = valueFromNode(root);
    if (!top.is<Dictionary>())
        throw Error(std::string("Top object of the property list is a ") + kindName(top.kind()) +
                    ", not a dictionary");
    return top.get<Dictionary>();
}

// The whole content of an open file, within the size bound.
QByteArray readContent(int descriptor, const QString& path, qint64 size)
{
    if (size < 0) {
        struct stat status = {};
        if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
            throw Error("Property list " + describePath(path) + " is no regular file");
        size = status.st_size;
    }
    if (size > maximumSize)
        throw Error("Property list " + describePath(path) + " is larger than any the reader accepts");
    // One byte more than the size, so that the read that finds the end needs no room of its own.
    QByteArray bytes(static_cast<qsizetype>(size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // The file grew since its status was taken: read on, within the limit.
            if (bytes.size() >= maximumSize)
                throw Error("Property list " + describePath(path) + " is larger than any the reader accepts");
            bytes.resize(std::min<qsizetype>(maximumSize, bytes.size() + 4096));
        }
        const auto wanted = static_cast<size_t>(bytes.size() - filled);
        const ssize_t count = ::read(descriptor, bytes.data() + filled, wanted);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw Error("Could not read property list " + describePath(path) + ": " + std::strerror(errno));
        if (count == 0)
            break;
        filled += count;
        // A regular file reads short only at its end: once it gave at least the size its status
        // told, a short read needs no second read to learn that.
        if (static_cast<size_t>(count) < wanted && filled >= size)
            break;
    }
    bytes.truncate(filled);
    return bytes;
}

// Names the file in what `parse` raises.
template <typename Parse> Dictionary named(const QString& path, Parse parse)
{
    try {
        return parse();
    } catch (const Error& error) {
        throw Error(std::string(error.what()) + ": " + describePath(path));
    }
}

} // namespace

Dictionary parse(const QByteArray& bytes)
{
    return wholeDictionary(parseTree(bytes).get());
}

Dictionary parse(const QByteArray& bytes, KeyNames keys)
{
    const NodePtr root = parseTree(bytes);
    if (plist_get_node_type(root.get()) != PLIST_DICT)
        return wholeDictionary(root.get());
    return selectedFromDictionary(root.get(), keys);
}

Dictionary readFile(const QString& path)
{
    // One open, one status and the reads: a search reads two lists per package. Non-blocking and
    // only regular files, so a pipe or device in a list's place never blocks or never ends.
    const Vorn::FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.isValid())
        throw Error("Could not open property list " + describePath(path) + ": " + std::strerror(errno));
    return readDescriptor(file.get(), path);
}

Dictionary readDescriptor(int descriptor, const QString& path, qint64 size)
{
    const QByteArray bytes = readContent(descriptor, path, size);
    return named(path, [&] { return parse(bytes); });
}

Dictionary readDescriptor(int descriptor, const QString& path, qint64 size, KeyNames keys)
{
    const QByteArray bytes = readContent(descriptor, path, size);
    return named(path, [&] { return parse(bytes, keys); });
}

QByteArray toBinary(const Dictionary& dictionary)
{
    return serialise(dictionary, true);
}

QByteArray toXml(const Dictionary& dictionary)
{
    return serialise(dictionary, false);
}

void writeBinaryFile(const QString& path, const Dictionary& dictionary)
{
    const QByteArray bytes = toBinary(dictionary);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error("Could not open property list " + describePath(path) +
                    " for writing: " + file.errorString().toStdString());
    if (file.write(bytes) != bytes.size())
        throw Error("Could not write property list " + describePath(path) + ": " +
                    file.errorString().toStdString());
    if (!file.commit())
        throw Error("Could not save property list " + describePath(path) + ": " +
                    file.errorString().toStdString());
}

} // namespace Plist
