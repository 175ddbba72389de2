/*
 * Caches one bool from the settings file and parses the file again only when its stat stamp
 * (inode, size, modification time in nanoseconds) differs from the stamp of the last parse; a
 * missing key yields the fallback.
 */
#include "settingsfileflag.h"

#include <utility>

#include <sys/stat.h>

#include <QFile>
#include <QSettings>

#include "core/constants.h"

namespace Vorn {

bool SettingsFileFlag::FileStamp::operator==(const FileStamp& other) const
{
    return inode == other.inode && size == other.size && modifiedNs == other.modifiedNs;
}

SettingsFileFlag::SettingsFileFlag(QString settingsKey, bool byDefault)
    : m_key(std::move(settingsKey)), m_fallback(byDefault)
{}

bool SettingsFileFlag::value()
{
    const QString path = settingsFilePath();
    struct stat status = {};
    FileStamp now;
    // A failed stat leaves the default stamp (size -1), so a missing file matches the previous
    // missing-file stamp and the cached value stands until the file appears.
    if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
        now.inode = static_cast<quint64>(status.st_ino);
        now.size = static_cast<qint64>(status.st_size);
        now.modifiedNs = static_cast<qint64>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    }
    // The stat runs before the lock, so callers queue only for the comparison and the parse.
    std::scoped_lock lock(m_mutex);
    if (m_known && m_stamp == now)
        return m_cached;
    const QSettings settings(path, QSettings::NativeFormat);
    m_cached = settings.value(m_key, m_fallback).toBool();
    m_stamp = now;
    m_known = true;
    return m_cached;
}

} // namespace Vorn
