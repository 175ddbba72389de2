#pragma once

#include <QByteArray>
#include <QtGlobal>

struct statx;

namespace Vorn {

struct FileStamp;

// FNV-1a over the values added, in order: a short digest of what was seen of some files, so that
// another look tells whether anything in them changed. Not for anything secret.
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
