#include "plistfile.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <plist/plist.h>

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

} // namespace

Dictionary parse(const QByteArray& bytes)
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
    const NodePtr root(raw);
    if (!root)
        throw Error("Data is no well-formed property list");

    const Value top = valueFromNode(root.get());
    if (!top.is<Dictionary>())
        throw Error(std::string("Top object of the property list is a ") + kindName(top.kind()) +
                    ", not a dictionary");
    return top.get<Dictionary>();
}

Dictionary readFile(const QString& path)
{
    // A pipe or device would block the open or never end; only regular files are read.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        throw Error("Property list " + describePath(path) + " is no regular file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error("Could not open property list " + describePath(path) + ": " +
                    file.errorString().toStdString());
    // Refused before a byte is read, let alone parsed.
    if (file.size() > maximumSize)
        throw Error("Property list " + describePath(path) + " is larger than any the reader accepts");
    const QByteArray bytes = file.read(maximumSize + 1);
    if (file.error() != QFileDevice::NoError)
        throw Error("Could not read property list " + describePath(path) + ": " +
                    file.errorString().toStdString());
    try {
        return parse(bytes);
    } catch (const Error& error) {
        throw Error(std::string(error.what()) + ": " + describePath(path));
    }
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
