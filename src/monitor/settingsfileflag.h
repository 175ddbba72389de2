#pragma once

#include <mutex>

#include <QString>
#include <QtGlobal>

namespace Vorn {

// A bool of the settings file read for every package checked (the genre taken from the folder
// name). A QSettings built per package parsed the file under Qt's settings lock, which the package
// readers then took turns at; this reads it again only when the file itself changed (a write
// through QSettings, a restored backup).
class SettingsFileFlag
{
public:
    SettingsFileFlag(QString settingsKey, bool byDefault);

    // Any thread.
    bool value();

private:
    struct FileStamp
    {
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = 0;
        bool operator==(const FileStamp& other) const;
    };

    const QString m_key;
    const bool m_fallback;
    std::mutex m_mutex;
    bool m_known = false;  // guarded by m_mutex
    FileStamp m_stamp;     // guarded by m_mutex
    bool m_cached = false; // guarded by m_mutex
};

} // namespace Vorn
