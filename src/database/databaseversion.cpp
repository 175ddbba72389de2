/*
 * Maps schema versions to their stored text and back through one table, so both directions use the
 * same spelling.
 */
#include "databaseversion.h"

namespace Vorn {

namespace {

struct VersionText
{
    DatabaseVersion version;
    const char* text;
};

// Each known version appears once. A version missing here converts to "Unknown" in both
// directions.
constexpr VersionText versionTexts[] = {
    {DatabaseVersion::V1_0, "v1.0"},
    {DatabaseVersion::V1_1, "v1.1"},
    {DatabaseVersion::V1_2, "v1.2"},
    {DatabaseVersion::V1_3, "v1.3"},
};

} // namespace

DatabaseVersion DatabaseVersionFromString(const QString& text)
{
    for (const VersionText& entry : versionTexts) {
        if (text == QLatin1String(entry.text))
            return entry.version;
    }
    // Unknown has no row of its own and ends here, as does "Unknown".
    return DatabaseVersion::Unknown;
}

QString DatabaseVersionToString(DatabaseVersion version)
{
    for (const VersionText& entry : versionTexts) {
        if (entry.version == version)
            return QString::fromLatin1(entry.text);
    }
    return QStringLiteral("Unknown");
}

} // namespace Vorn
