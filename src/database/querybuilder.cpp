/*
 * Builds the SELECT of the projects list from a list of column settings plus the current filter,
 * search text, hidden-row switches and sort column. Column settings are read from the settings
 * group "fields" and replaced by defaultFields() when too few of them read. Each column name is
 * checked against the `projects` columns before use. Every setter marks the builder dirty, and
 * select() rebuilds the text only then, otherwise returning the cached statement. The visible
 * fields fix the result's column positions, which nthVisibleField and fieldIndexByName map back to
 * fields.
 */
#include "querybuilder.h"

#include <algorithm>

#include <QDebug>
#include <QSettings>

#include "core/constants.h"
#include "core/corelogging.h"
#include "core/settings.h"
#include "database/databaselogging.h"
#include "database/filterstatements.h"
#include "database/projectsfieldnames.h"
#include "database/sqltext.h"

namespace Vorn {

namespace {

const QString fieldsGroup = QStringLiteral("fields");
const QString notesFieldName = QStringLiteral("notes");

// Fewer valid stored fields than this and the stored list is replaced by the defaults.
constexpr int minimumStoredFields = 22;

// Unescaping and re-escaping gives the text back only when each quote is already doubled.
// "O''Brien" passes, while "O'Brien" comes back as "O''Brien" and fails.
bool quotesArePaired(const QString& text)
{
    return escape(unescape(text)) == text;
}

} // namespace

QueryBuilder::QueryBuilder(QObject* parent) : QObject(parent)
{}

QueryBuilder* QueryBuilder::defaultProjectsTableBuilder()
{
    // The builder is created without a parent, so the caller owns it and must delete it.
    auto* builder = new QueryBuilder(nullptr);
    builder->loadSettings();
    return builder;
}

QList<Field> QueryBuilder::defaultFields()
{
    struct Default
    {
        const char* name;
        QString displayName;
        Format format;
        int visible;
        int searchable;
    };
    const Default defaults[] = {
        {"progress", tr("Progress "), Format::PROGRESS_BAR, 1, 0},
        {"name", tr("Name"), Format::TEXT, 1, 1},
        {"release_name", tr("Release Name"), Format::TEXT, 0, 1},
        {"artist", tr("Artist"), Format::TEXT, 0, 1},
        {"album", tr("Album"), Format::TEXT, 0, 1},
        {"star_rating", tr("Rating"), Format::STAR_RATING, 1, 0},
        {"bpm", tr("Tempo"), Format::TEXT, 1, 1},
        {"created", tr("Created "), Format::DATETIME, 1, 0},
        {"last_modified", tr("Last Modified "), Format::DATETIME, 1, 0},
        {"publicly_released", tr("Released"), Format::CHECKBOX, 1, 0},
        {"completed", tr("Completed "), Format::CHECKBOX, 1, 0},
        {"ignored", tr("Ignored "), Format::CHECKBOX, 0, 0},
        {"number_of_tracks", tr("Tracks"), Format::TEXT, 1, 1},
        {"song_key", tr("Key"), Format::TEXT, 1, 1},
        {"song_signature", tr("Time Signature"), Format::TEXT, 1, 1},
        {"release_date", tr("Release Date"), Format::DATE, 0, 0},
        {"ISRC", tr("ISRC"), Format::TEXT, 0, 1},
        {"UPC", tr("UPC"), Format::TEXT, 0, 1},
        {"logic_version", tr("Logic Version"), Format::TEXT, 0, 1},
        {"sample_rate", tr("Sample Rate"), Format::TEXT, 0, 1},
        {"filepath", tr("Filepath"), Format::TEXT, 0, 1},
        {"filename", tr("Filename"), Format::TEXT, 0, 0},
        {"notes", tr("Notes"), Format::TEXT, 0, 1},
    };
    QList<Field> installed;
    unsigned int position = 0;
    for (const Default& d : defaults) {
        // position++ makes each default's order its index in the table, from progress at 0 to
        // notes at 22.
        installed.append(
            Field{QString::fromLatin1(d.name), d.displayName, d.format, d.visible, d.searchable, position++});
    }
    return installed;
}

void QueryBuilder::loadSettings()
{
    dirty = true;
    QSettings settings = Settings::file();
    qCInfo(lcSettings).noquote() << QStringLiteral("Settings at: ") + settings.fileName();

    QList<Field> loaded = readStoredFields(settings);
    // A missing or empty "fields" group reads as no fields. Any list with fewer than 22 valid
    // fields is thrown away, and the 23 defaults are written back in its place.
    if (loaded.size() < minimumStoredFields) {
        qCWarning(lcSettings) << "Could not read fields from settings. Setting to defaults...";
        setFields(defaultFields());
        saveSettings();
        return;
    }

    // A stored list without notes gets notes appended, hidden and searchable, with order 0. The
    // stable sort then places it after any stored field that also has order 0.
    const bool hasNotes = std::any_of(loaded.cbegin(), loaded.cend(),
                                      [](const Field& field) { return field.name == notesFieldName; });
    if (!hasNotes)
        loaded.append(Field{notesFieldName, tr("Notes"), Format::TEXT, 0, 1, 0});
    setFields(loaded);
    // Saving happens only when notes was added, so the file gains it once.
    if (!hasNotes)
        saveSettings();
}

// Reads every child group of "fields" whose name is a column of `projects`; the rest is skipped.
QList<Field> QueryBuilder::readStoredFields(QSettings& settings) const
{
    QList<Field> loaded;
    settings.beginGroup(fieldsGroup);
    const QStringList names = settings.childGroups();
    for (const QString& name : names) {
        if (!isValidProjectsFieldName(name)) {
            qCCritical(lcSettings) << "Invalid field name read from settings!";
            qCCritical(lcSettings).noquote()
                << QStringLiteral("Field: '%1' is unknown... Skipping column").arg(name);
            continue;
        }
        Field field;
        field.name = name;
        settings.beginGroup(name);
        field.displayName = settings.value(QStringLiteral("display_name")).toString();
        bool ok = false;
        // A format that does not parse stays at a default-made Field's format without any warning.
        // A number that parses but names no format is warned about and also keeps that default.
        const uint format = settings.value(QStringLiteral("format")).toUInt(&ok);
        if (ok && isValidFormatNumber(format)) {
            field.format = static_cast<Format>(format);
        } else if (ok) {
            qCWarning(lcSettings).noquote()
                << QStringLiteral("Unknown format %1 for field: %2. Showing it as text")
                       .arg(QString::number(format), name);
        }
        // Missing or non-numeric values read as 0, which means hidden and not searchable.
        field.visible = settings.value(QStringLiteral("visible")).toInt();
        field.searchable = settings.value(QStringLiteral("searchable")).toInt();
        // ok is reused here. When the order cannot be read it is logged, but the field is still
        // kept with order 0.
        field.order = settings.value(QStringLiteral("order")).toUInt(&ok);
        if (!ok)
            qCCritical(lcSettings).noquote() << QStringLiteral("Could not read int value for field: ") + name;
        settings.endGroup();
        loaded.append(field);
    }
    settings.endGroup();
    return loaded;
}

void QueryBuilder::saveSettings() const
{
    QSettings settings = Settings::file();
    settings.beginGroup(fieldsGroup);
    // Removing the empty key inside the group clears all of "fields" first, so columns dropped
    // from the list do not linger in the file.
    settings.remove(QString());
    for (const Field& field : fields) {
        settings.beginGroup(field.name);
        settings.setValue(QStringLiteral("display_name"), field.displayName);
        settings.setValue(QStringLiteral("format"), static_cast<uint>(field.format));
        settings.setValue(QStringLiteral("visible"), field.visible);
        settings.setValue(QStringLiteral("searchable"), field.searchable);
        settings.setValue(QStringLiteral("order"), field.order);
        settings.endGroup();
    }
    settings.endGroup();
}

void QueryBuilder::setFields(const QList<Field>& newFields)
{
    fields.clear();
    for (const Field& field : newFields) {
        // The name is checked here too, so every kept field, whatever its source, is a real
        // column; buildSelect writes names into SQL unquoted.
        if (isValidProjectsFieldName(field.name)) {
            fields.append(field);
        } else {
            qCCritical(lcDatabase).noquote()
                << QStringLiteral("Field: '%1' is no column of projects... Skipping column").arg(field.name);
        }
    }
    dirty = true;
    // Stable, so columns with equal orders keep the sequence they were given in.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const Field& a, const Field& b) { return a.order < b.order; });
    // Only fields that are both searchable and visible are searched, so hiding a column also
    // removes it from the search.
    searchableFieldNames.clear();
    for (const Field& field : qAsConst(fields)) {
        if (field.searchable != 0 && field.visible != 0)
            searchableFieldNames.append(field.name);
    }
}

QList<Field> QueryBuilder::getFields() const
{
    return fields;
}

// Exactly one filter is active at a time.
void QueryBuilder::setFilter(FilterTableId table, long long id)
{
    m_filter = FilterTable::find(table);
    // A saved-search table counts as no filter, and the id then drops to -1.
    if (m_filter && m_filter->id == FilterTableId::SAVED_SEARCHES)
        m_filter = nullptr;
    m_filterID = m_filter ? id : -1;
    dirty = true;
}

void QueryBuilder::clearFilter()
{
    m_filter = nullptr;
    m_filterID = -1;
    dirty = true;
}

void QueryBuilder::hideCompletedTracks(bool hide)
{
    completedHidden = hide;
    dirty = true;
}

void QueryBuilder::hideIgnoredTracks(bool hide)
{
    ignoredHidden = hide;
    dirty = true;
}

void QueryBuilder::search(const QString& text)
{
    searchText = text;
    dirty = true;
}

void QueryBuilder::clearSearch()
{
    searchText.clear();
    dirty = true;
}

void QueryBuilder::sortBy(const QString& field, Qt::SortOrder order)
{
    // The builder is marked dirty even when the name is rejected, because the sort is cleared in
    // that case.
    dirty = true;
    if (!isValidProjectsFieldName(field)) {
        qCWarning(lcDatabase).noquote()
            << QStringLiteral("Cannot sort by '%1': no column of projects").arg(field);
        // An unknown name clears any earlier sort instead of keeping it. sortOrder keeps its last
        // value.
        sortField.clear();
        return;
    }
    sortField = field;
    sortOrder = order;
}

void QueryBuilder::clearSorting()
{
    sortField.clear();
    dirty = true;
}

QString QueryBuilder::select()
{
    // The cache is reused until some setter marks the builder dirty.
    if (!dirty)
        return cachedQuery;
    cachedQuery = buildSelect();
    qCDebug(lcDatabase).noquote() << cachedQuery;
    dirty = false;
    return cachedQuery;
}

QString QueryBuilder::buildSelect() const
{
    QString sql;
    sql.reserve(1000);
    sql += QLatin1String("SELECT ");
    // Hidden fields add nothing to the select list. Each visible item ends in a comma, and the
    // trailing project_id closes the list, so project_id always comes right after the visible
    // columns.
    for (const Field& field : fields) {
        if (field.visible == 0)
            continue;
        // Each alias is the display name followed by one blank, quoted; a quote in the display name
        // (from the settings file or a translation) is doubled so it stays inside the alias.
        if (field.name == notesFieldName) {
            // A note longer than 40 characters shows its first 40 followed by "..."; shorter notes
            // show whole.
            sql += QLatin1String(" CASE WHEN length(notes) > 40 THEN substr(notes, 1, 40) || '...' "
                                 "ELSE notes END as '");
        } else {
            sql += QLatin1Char(' ') + field.name + QLatin1String(" as '");
        }
        // The display name "Artist" gives the item " artist as 'Artist ',".
        sql += escape(field.displayName) + QLatin1String(" ',");
    }
    sql += QLatin1String(" project_id FROM projects");

    QStringList conditions;
    if (m_filter)
        conditions.append(FilterStatements::projectsCondition(*m_filter, m_filterID));
    // With no searchable visible field, the search text is ignored rather than producing an empty
    // OR group.
    if (!searchText.isEmpty() && !searchableFieldNames.isEmpty())
        conditions.append(searchClause());
    if (completedHidden)
        conditions.append(QStringLiteral("completed=0"));
    if (ignoredHidden)
        conditions.append(QStringLiteral("ignored=0"));
    // All conditions must hold. A filter with completed rows hidden gives "WHERE <filter
    // condition> AND completed=0".
    if (!conditions.isEmpty())
        sql += QLatin1String(" WHERE ") + conditions.join(QLatin1String(" AND "));

    if (!sortField.isEmpty()) {
        // sortField passed isValidProjectsFieldName in sortBy, so it can go in unquoted. NOCASE
        // makes "abc" and "ABC" sort together.
        sql += QLatin1String(" ORDER BY ") + sortField + QLatin1String(" COLLATE NOCASE ") +
               (sortOrder == Qt::DescendingOrder ? QLatin1String("DESC") : QLatin1String("ASC"));
    }
    return sql;
}

// The search text arrives escaped; it matches only what was typed, so its % and _ are no
// wildcards. Should a caller hand over text with an unpaired quote, it is taken as typed, so it can
// never end the literal early.
QString QueryBuilder::searchClause() const
{
    const QString typed = quotesArePaired(searchText) ? unescape(searchText) : searchText;
    const QString pattern =
        QLatin1String(" LIKE '%") + escapeLikeLiteral(typed) + QLatin1String("%'") + likeEscapeClause;
    QStringList terms;
    for (const QString& name : searchableFieldNames)
        terms.append(name + pattern);
    // The parentheses keep the OR group as one condition when it is joined with AND. For the
    // fields name and artist and the text "mix", this gives "(name LIKE '%mix%'… OR artist LIKE
    // '%mix%'…)".
    return QLatin1Char('(') + terms.join(QLatin1String(" OR ")) + QLatin1Char(')');
}

const Field* QueryBuilder::nthVisibleField(unsigned short n) const
{
    // n counts visible fields only. With fields A (hidden), B and C, n=0 gives B and n=2 gives
    // null.
    int seen = 0;
    for (const Field& field : fields) {
        if (field.visible == 0)
            continue;
        if (seen == n)
            return &field;
        ++seen;
    }
    return nullptr;
}

Field QueryBuilder::visibleFieldAt(unsigned short n) const
{
    const Field* field = nthVisibleField(n);
    // When n lies past the last visible field, the result is a default-made Field.
    return field ? *field : Field{};
}

Format QueryBuilder::visibleFieldFormat(unsigned short n) const
{
    const Field* field = nthVisibleField(n);
    return field ? field->format : Format::TEXT;
}

Field QueryBuilder::fieldAt(unsigned short i) const
{
    // i indexes all fields, hidden ones included, unlike visibleFieldAt.
    return i < fields.size() ? fields.at(i) : Field{};
}

bool QueryBuilder::fieldHasFormat(unsigned short i, Format format) const
{
    return i < fields.size() && fields.at(i).format == format;
}

int QueryBuilder::fieldIndexByName(const QString& name) const
{
    // The result is the name's position among visible fields, which matches its result column. A
    // hidden or unknown name gives -1.
    int visibleIndex = 0;
    for (const Field& field : fields) {
        if (field.visible == 0)
            continue;
        if (field.name == name)
            return visibleIndex;
        ++visibleIndex;
    }
    return -1;
}

} // namespace Vorn
