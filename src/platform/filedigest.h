#pragma once

#include <QByteArray>
#include <QtGlobal>

struct statx;

namespace Vorn {

struct FileStamp;

// A short digest of the values added, in order, of what was seen of some files, so that another look
// tells whether anything in them changed: FNV-1a's step taken a 64-bit word at a time (a byte at a
// time cost a large library's start a good part of its looks), each step followed by a shift that
// folds the high bits into the low. Every step maps the digest so far one to one, so a change in any
// one value always changes the digest. Not for anything secret.
class FileDigest
{
public:
    void add(quint64 value);
    // Its bytes, then its length.
    void add(const QByteArray& bytes);
    // The item's type, identity, size, and modification and change times to the nanosecond.
    void add(const struct statx& status);
    void add(const FileStamp& stamp);
    quint64 value() const { return m_value; }

private:
    quint64 m_value = 14695981039346656037ULL;
};

} // namespace Vorn
