#include "settings.h"

#include "core/constants.h"

namespace Vorn {

namespace {

const QString completedWizardKey = QStringLiteral("completedWizard");
const QString logLevelKey = QStringLiteral("logLevel");
const QString genreFromDirKey = QStringLiteral("genreFromDir");
const QString araAsIntelKey = QStringLiteral("launchARAInRosetta");
const QString searchTermKey = QStringLiteral("lastSearchTerm");
const QString sortNameKey = QStringLiteral("lastSortOrderName");
const QString sortIndexKey = QStringLiteral("lastSortOrderIndex");
const QString sortOrderKey = QStringLiteral("lastSortOrder");

// The stored value of `key`, when there is one.
std::optional<QVariant> stored(const QString& key)
{
    const QSettings settings = Settings::file();
    if (!settings.contains(key))
        return std::nullopt;
    return settings.value(key);
}

void store(const QString& key, const QVariant& value)
{
    Settings::file().setValue(key, value);
}

} // namespace

std::optional<bool> Settings::completedWizard()
{
    const std::optional<QVariant> value = stored(completedWizardKey);
    return value ? std::optional<bool>(value->toBool()) : std::nullopt;
}

void Settings::setCompletedWizard(bool completed)
{
    store(completedWizardKey, completed);
}

std::optional<int> Settings::logLevel()
{
    const std::optional<QVariant> value = stored(logLevelKey);
    return value ? std::optional<int>(value->toInt()) : std::nullopt;
}

void Settings::setLogLevel(int type)
{
    store(logLevelKey, type);
}

bool Settings::genreFromDir()
{
    return file().value(genreFromDirKey, false).toBool();
}

void Settings::setGenreFromDir(bool fromDir)
{
    store(genreFromDirKey, fromDir);
}

bool Settings::openAraProjectsAsIntel()
{
    return file().value(araAsIntelKey, false).toBool();
}

void Settings::setOpenAraProjectsAsIntel(bool asIntel)
{
    store(araAsIntelKey, asIntel);
}

std::optional<QString> Settings::lastSearchTerm()
{
    const std::optional<QVariant> value = stored(searchTermKey);
    return value ? std::optional<QString>(value->toString()) : std::nullopt;
}

void Settings::setLastSearchTerm(const QString& term)
{
    store(searchTermKey, term);
}

void Settings::setLastSortOrder(const QString& columnName, int columnIndex, int order)
{
    QSettings settings = file();
    settings.setValue(sortNameKey, columnName);
    settings.setValue(sortIndexKey, columnIndex);
    settings.setValue(sortOrderKey, order);
}

void Settings::sync()
{
    file().sync();
}

QSettings Settings::file()
{
    return QSettings(settingsFilePath(), QSettings::NativeFormat);
}

} // namespace Vorn
