/*
 * Holds the fixed list of `projects` column names and tests names against it by exact match. The
 * list is built on the first call and returned by reference. QueryBuilder applies the test to
 * every column name from settings or callers before that name goes into SQL.
 */
#include "projectsfieldnames.h"

namespace Vorn {

const QStringList& projectsFieldNames()
{
    // As a function-local static, the list is initialised once, thread-safely under C++11, and
    // lives until program exit, so the returned reference never dangles.
    static const QStringList names = {
        QStringLiteral("project_id"),
        QStringLiteral("filepath"),
        QStringLiteral("filename"),
        QStringLiteral("SUFID"),
        QStringLiteral("artist"),
        QStringLiteral("release_name"),
        QStringLiteral("publicly_released"),
        QStringLiteral("ISRC"),
        QStringLiteral("UPC"),
        QStringLiteral("album"),
        QStringLiteral("name"),
        QStringLiteral("project_type"),
        QStringLiteral("logic_version"),
        QStringLiteral("bpm"),
        QStringLiteral("song_key"),
        QStringLiteral("song_gender_key"),
        QStringLiteral("song_signature_numerator"),
        QStringLiteral("song_signature_denominator"),
        QStringLiteral("song_signature"),
        QStringLiteral("genre_id"),
        QStringLiteral("number_of_tracks"),
        QStringLiteral("sample_rate"),
        QStringLiteral("notes"),
        QStringLiteral("progress"),
        QStringLiteral("completed"),
        QStringLiteral("ignored"),
        QStringLiteral("created"),
        QStringLiteral("last_modified"),
        QStringLiteral("last_updated"),
        QStringLiteral("release_date"),
        QStringLiteral("star_rating"),
        QStringLiteral("arrangement_status"),
        QStringLiteral("lyrics_status"),
        QStringLiteral("recording_status"),
        QStringLiteral("mix_master_status"),
        QStringLiteral("alternative_count"),
    };
    return names;
}

bool isValidProjectsFieldName(const QString& name)
{
    // This is a linear scan over the 36 names with case kept, so "isrc" fails where "ISRC" passes.
    return projectsFieldNames().contains(name, Qt::CaseSensitive);
}

} // namespace Vorn
