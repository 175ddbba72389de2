#include "statuslabel.h"

QString tableNameForStatus(const StatusLabel& status)
{
    switch (status) {
    case StatusLabel::Arrangement:
        return QStringLiteral("arrangement_status");
    case StatusLabel::Lyrics:
        return QStringLiteral("lyrics_status");
    case StatusLabel::Recording:
        return QStringLiteral("recording_status");
    case StatusLabel::MixMaster:
        return QStringLiteral("mix_master_status");
    }
    return {};
}

QString idFieldNameForStatus(const StatusLabel& status)
{
    const QString table = tableNameForStatus(status);
    return table.isEmpty() ? QString() : table + QStringLiteral("_id");
}

QString statusLabelsSelect(const StatusLabel& status)
{
    return QStringLiteral("SELECT name, %1 FROM %2")
        .arg(idFieldNameForStatus(status), tableNameForStatus(status));
}
