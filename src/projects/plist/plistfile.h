#pragma once

#include <QByteArray>
#include <QString>

#include "projects/plist/plistvalue.h"

// Reading and writing whole property lists. Every failure raises Plist::Error.
namespace Plist {

// Parses binary ("bplist00") or XML data whose top object must be a dictionary.
Dictionary parse(const QByteArray& bytes);
// The same, keeping only the values under `keys`: the others are checked as above (a list that the
// whole parse refuses is refused with the same error) but not converted.
Dictionary parse(const QByteArray& bytes, KeyNames keys);

// Reads a property-list file of either form; its top object must be a dictionary.
Dictionary readFile(const QString& path);

// The same from an open file, read from its current offset; `path` names it in errors. With the
// `size` of a regular file already known from a status, it takes no status of its own.
Dictionary readDescriptor(int descriptor, const QString& path, qint64 size = -1);
// The same, keeping only the values under `keys` as parse(bytes, keys) does.
Dictionary readDescriptor(int descriptor, const QString& path, qint64 size, KeyNames keys);

QByteArray toBinary(const Dictionary& dictionary);
QByteArray toXml(const Dictionary& dictionary);

// Writes the dictionary as a binary property list. The file is replaced only once the new content
// is complete: a failed write leaves any older file untouched and raises.
void writeBinaryFile(const QString& path, const Dictionary& dictionary);

} // namespace Plist
