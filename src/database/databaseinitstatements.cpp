/*
 * Builds the SQL text that creates the catalogue's tables and indexes, and names the columns added
 * after catalogues were first made. Each method returns text and runs nothing. The projects and
 * details statements come from helpers. The details statement takes its default from the current
 * schema version.
 */
#include "databaseinitstatements.h"

#include "database/databaseversion.h"

namespace Vorn {

namespace {

// One row per project. filepath, filename, bpm, number_of_tracks and sample_rate must be present
// for a row to be stored. The four status columns hold ids from the status tables, where 0 is the
// default label. genre_id holds a genres id or NULL.
QString projectsStatement()
{
    // birth_time is also listed in addedMainColumns. A new catalogue gets it from this statement,
    // and an older one gains it through that list.
    return QStringLiteral("CREATE TABLE IF NOT EXISTS projects ("
                          "project_id INTEGER PRIMARY KEY, "
                          "filepath TEXT NOT NULL, "
                          "filename TEXT NOT NULL, "
                          "SUFID TEXT, "
                          "artist TEXT, "
                          "release_name TEXT, "
                          "publicly_released INTEGER DEFAULT 0, "
                          "ISRC TEXT, "
                          "UPC TEXT, "
                          "album TEXT, "
                          "name TEXT, "
                          "project_type TEXT, "
                          "logic_version TEXT, "
                          "bpm REAL NOT NULL, "
                          "song_key TEXT, "
                          "song_gender_key TEXT, "
                          "song_signature_numerator INTEGER, "
                          "song_signature_denominator INTEGER, "
                          "song_signature TEXT, "
                          "genre_id INTEGER, "
                          "number_of_tracks INTEGER NOT NULL, "
                          "sample_rate INTEGER NOT NULL, "
                          "notes BLOB, "
                          "progress REAL /* 0-1 */, "
                          "completed INTEGER DEFAULT 0, "
                          "ignored INTEGER DEFAULT 0, "
                          "/* Unix timestamps UTC */ created INTEGER, "
                          "last_modified INTEGER, "
                          "last_updated INTEGER, "
                          "release_date INTEGER, "
                          "star_rating INTEGER DEFAULT 0, "
                          "arrangement_status INTEGER DEFAULT 0, "
                          "lyrics_status INTEGER DEFAULT 0, "
                          "recording_status INTEGER DEFAULT 0, "
                          "mix_master_status INTEGER DEFAULT 0, "
                          "alternative_count INTEGER DEFAULT 1, "
                          "birth_time INTEGER /* of the package folder, ns since 1970; NULL: not kept */);");
}

// The table is created empty, so its default (for example "v1.2" for V1_2) only takes effect once
// a row is inserted without a value.
QString detailsStatement()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS details (database_version TEXT DEFAULT '%1');")
        .arg(DatabaseVersionToString(currentDatabaseVersion));
}

} // namespace

// No statement declares a foreign key. The map tables link projects and entries by plain integer
// ids, and each filing row holds one (entry id, project_id) pair.
QStringList DatabaseInitStatements::initMainSQL() const
{
    return {
        projectsStatement(),
        QStringLiteral("CREATE TABLE IF NOT EXISTS arrangement_status ("
                       "arrangement_status_id INTEGER PRIMARY KEY, name TEXT NOT NULL);"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS lyrics_status ("
                       "lyrics_status_id INTEGER PRIMARY KEY, name TEXT NOT NULL);"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS recording_status ("
                       "recording_status_id INTEGER PRIMARY KEY, name TEXT NOT NULL);"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS mix_master_status ("
                       "mix_master_status_id INTEGER PRIMARY KEY, name TEXT NOT NULL);"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS tags (tag_id INTEGER PRIMARY KEY, name TEXT NOT NULL);"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS project_tag_map ("
                       "project_id INTEGER NOT NULL, tag_id INTEGER NOT NULL);"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS associated_files ("
                       "project_id INTEGER, filepath TEXT NOT NULL /* Can be directory or file */);"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS settings ("
                       "hide_finished_tracks INTEGER DEFAULT 0, "
                       "directory_structure_type TEXT DEFAULT NULL, "
                       "move_project_on_change INTEGER DEFAULT 0);"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS collections ("
                       "collection_id INTEGER PRIMARY KEY, name TEXT NOT NULL);"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS collections_projects_map ("
                       "collection_id INTEGER NOT NULL, project_id INTEGER NOT NULL);"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS saved_searches ("
                       "saved_search_id INTEGER PRIMARY KEY, search_term TEXT NOT NULL);"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS possible_duplicates ("
                       "first_project_id INT NOT NULL, second_project_id INT NOT NULL, "
                       "reason TEXT NOT NULL);"),
        detailsStatement(),
        QStringLiteral("CREATE TABLE IF NOT EXISTS genres ("
                       "genre_id INTEGER PRIMARY KEY, name TEXT NOT NULL, subdir TEXT);"),
    };
}

// Each composite index puts the filter's key first. A look-up by tag_id or collection_id alone, or
// by filepath alone, can therefore use the index.
QStringList DatabaseInitStatements::initMainIndexSQL() const
{
    return {
        // A check's look-ups by file identity and by folder and name, the moves' look-up by place and
        // the folder moves' prefix range on filepath.
        QStringLiteral("CREATE INDEX IF NOT EXISTS projects_sufid_index ON projects(SUFID);"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS projects_location_index ON projects(filepath, filename);"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS possible_duplicates_pair_index "
                       "ON possible_duplicates(first_project_id, second_project_id);"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS genres_name_index ON genres(name);"),
        // The window's tag and collection filters.
        QStringLiteral(
            "CREATE INDEX IF NOT EXISTS project_tag_map_tag_index ON project_tag_map(tag_id, project_id);"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS collections_projects_map_collection_index "
                       "ON collections_projects_map(collection_id, project_id);"),
    };
}

// One entry per added column, as (table, column, SQL type). The type matches the column in the
// CREATE statement, here INTEGER for projects.birth_time.
QList<DatabaseInitStatements::AddedColumn> DatabaseInitStatements::addedMainColumns() const
{
    return {{QStringLiteral("projects"), QStringLiteral("birth_time"), QStringLiteral("INTEGER")}};
}

// One nullable text column and no key, so the schema itself allows the same path to be stored
// twice.
QStringList DatabaseInitStatements::initRootPathsSQL() const
{
    return {QStringLiteral("CREATE TABLE IF NOT EXISTS root_project_search_paths ("
                           "root_search_path TEXT DEFAULT NULL);")};
}

} // namespace Vorn
