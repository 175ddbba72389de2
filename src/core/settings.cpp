/*
 * Each setting has a fixed key, and every access opens a fresh QSettings on settingsFilePath().
 * Getters that return std::optional use contains() to tell a missing key from a stored value.
 * Plain getters fall back to a default passed to value(). setAsideIfUnreadable inspects the file
 * before anything else uses it and renames it aside when it cannot be parsed.
 */
#include "settings.h"

#include <cstdio>

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include "core/constants.h"
#include "core/corelogging.h"

namespace Vorn {

namespace {

const QString completedWizardKey = QStringLiteral("completedWizard");
const QString logLevelKey = QStringLiteral("logLevel");
const QString genreFromDirKey = QStringLiteral("genreFromDir");
const QString araAsIntelKey = QStringLiteral("launchARAInRosetta");
const QString searchTermKey = QStringLiteral("lastSearchTerm");
const QString lastEventIdKey = QStringLiteral("lastEventId");
const QString catchupAttemptsKey = QStringLiteral("eventCatchupAttempts");
const QString searchWasInProgressKey = QStringLiteral("searchWasInProgress");
const QString sortNameKey = QStringLiteral("lastSortOrderName");
const QString sortIndexKey = QStringLiteral("lastSortOrderIndex");
const QString sortOrderKey = QStringLiteral("lastSortOrder");
const QString hideCompletedKey = QStringLiteral("hideCompleted");
const QString hideIgnoredKey = QStringLiteral("hideIgnored");
const QString windowGeometryKey = QStringLiteral("windowGeo");
const QString foldersExpandedKey = QStringLiteral("filtersCollapseState");
const QString sidebarSplitterKey = QStringLiteral("sidebarSplitterState");
const QString detailsSplitterKey = QStringLiteral("projectDetailsSplitterState");
const QString sliderPosKey = QStringLiteral("filterSliderPos");

// The stored value of `key`, when there is one.
std::optional<QVariant> stored(const QString& key)
{
    // contains() is what separates "never stored" from a stored value that happens to equal a
    // default.
    const QSettings settings = Settings::file();
    if (!settings.contains(key))
        return std::nullopt;
    return settings.value(key);
}

void store(const QString& key, const QVariant& value)
{
    // The temporary QSettings is destroyed at the end of this statement, and its destructor writes
    // the pending change out.
    Settings::file().setValue(key, value);
}

template <typename T> std::optional<T> storedAs(const QString& key)
{
    const std::optional<QVariant> value = stored(key);
    // A stored value that does not convert still yields an engaged optional holding value<T>()'s
    // default-constructed T, not nullopt.
    return value ? std::optional<T>(value->value<T>()) : std::nullopt;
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
    // With no stored key the default false passed here is returned, so these getters cannot tell
    // "never stored" from "stored off".
    return file().value(genreFromDirKey, false).toBool();
}

void Settings::setGenreFromDir(bool fromDir)
{
    store(genreFromDirKey, fromDir);
}

QString Settings::keyOfGenreFromDir()
{
    return genreFromDirKey;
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

std::optional<quint64> Settings::lastEventId()
{
    const std::optional<QVariant> value = stored(lastEventIdKey);
    if (!value)
        return std::nullopt;
    bool converted = false;
    const quint64 eventId = value->toULongLong(&converted);
    // A stored text such as "abc" gives an engaged 0, not nullopt, so callers resume from event 0.
    return converted ? eventId : 0;
}

void Settings::setLastEventId(quint64 eventId)
{
    store(lastEventIdKey, eventId);
}

unsigned int Settings::eventCatchupAttempts()
{
    const std::optional<QVariant> value = stored(catchupAttemptsKey);
    if (!value)
        return 0;
    bool converted = false;
    const unsigned int attempts = value->toUInt(&converted);
    if (converted)
        return attempts;
    qCCritical(lcSettings) << "Failed to read and convert 'eventCatchupAttempts' settings! Defaulting to 0";
    return 0;
}

void Settings::setEventCatchupAttempts(unsigned int attempts)
{
    store(catchupAttemptsKey, attempts);
}

bool Settings::searchWasInProgress()
{
    return file().value(searchWasInProgressKey, false).toBool();
}

void Settings::setSearchWasInProgress(bool inProgress)
{
    store(searchWasInProgressKey, inProgress);
}

void Settings::setLastSortOrder(const QString& columnName, int columnIndex, int order)
{
    // One QSettings serves the comparison and all three writes, so the three keys are written
    // together.
    QSettings settings = file();
    // Every start restores the stored sort, which reports it again: the file is rewritten only for
    // a change. Read back from the file, each value is its text.
    const auto holds = [&settings](const QString& key, const QString& text) {
        const QVariant value = settings.value(key);
        // isValid() makes a missing key count as a change: a first call with an empty name and
        // index -1 finds no stored name and so writes all three.
        return value.isValid() && value.toString() == text;
    };
    if (holds(sortNameKey, columnName) && holds(sortIndexKey, QString::number(columnIndex)) &&
        holds(sortOrderKey, QString::number(order)))
        return;
    settings.setValue(sortNameKey, columnName);
    settings.setValue(sortIndexKey, columnIndex);
    settings.setValue(sortOrderKey, order);
}

int Settings::lastSortOrderIndex()
{
    // The default -1 stands for no sorted column, matching what setLastSortOrder stores for none.
    return file().value(sortIndexKey, -1).toInt();
}

int Settings::lastSortOrder()
{
    return file().value(sortOrderKey, 0).toInt();
}

bool Settings::hideCompleted()
{
    return file().value(hideCompletedKey, true).toBool();
}

void Settings::setHideCompleted(bool hide)
{
    store(hideCompletedKey, hide);
}

bool Settings::hideIgnored()
{
    return file().value(hideIgnoredKey, true).toBool();
}

void Settings::setHideIgnored(bool hide)
{
    store(hideIgnoredKey, hide);
}

std::optional<QByteArray> Settings::windowGeometry()
{
    return storedAs<QByteArray>(windowGeometryKey);
}

void Settings::setWindowGeometry(const QByteArray& geometry)
{
    store(windowGeometryKey, geometry);
}

std::optional<QBitArray> Settings::filterFoldersExpanded()
{
    return storedAs<QBitArray>(foldersExpandedKey);
}

void Settings::setFilterFoldersExpanded(const QBitArray& expanded)
{
    store(foldersExpandedKey, expanded);
}

std::optional<QByteArray> Settings::sidebarSplitterState()
{
    return storedAs<QByteArray>(sidebarSplitterKey);
}

void Settings::setSidebarSplitterState(const QByteArray& state)
{
    store(sidebarSplitterKey, state);
}

std::optional<QByteArray> Settings::detailsSplitterState()
{
    return storedAs<QByteArray>(detailsSplitterKey);
}

void Settings::setDetailsSplitterState(const QByteArray& state)
{
    store(detailsSplitterKey, state);
}

std::optional<int> Settings::filterSliderPos(bool* isNumber)
{
    const std::optional<QVariant> value = stored(sliderPosKey);
    if (!value)
        return std::nullopt;
    // QVariant::toInt accepts a null `isNumber`; when the stored value is not a number it returns
    // 0 and sets *isNumber false.
    return value->toInt(isNumber);
}

void Settings::setFilterSliderPos(int width)
{
    store(sliderPosKey, width);
}

QString Settings::setAsideIfUnreadable()
{
    const QString path = settingsFilePath();
    const QFileInfo entry(path);
    // exists() follows links, so a dangling link reads as absent; isSymLink() keeps it in play,
    // and as no regular file it is then set aside.
    if (!entry.exists() && !entry.isSymLink())
        return {};
    QString problem;
    if (!entry.isFile()) {
        problem = QStringLiteral("not a regular file");
    } else if (entry.size() > 0) {
        QFile file(path);
        // Opening first catches a file the process may not read, such as one without read
        // permission, and reports its error text.
        if (!file.open(QIODevice::ReadOnly)) {
            problem = file.errorString();
        } else {
            const QSettings settings(path, QSettings::NativeFormat);
            // The file is parsed on the first read.
            settings.allKeys();
            if (settings.status() != QSettings::NoError)
                problem = QStringLiteral("its lines are no settings");
        }
    }
    if (problem.isEmpty())
        return {};
    // The name is "<path>.damaged-" followed by the local time as yyyy-MM-dd HH.mm.ss, with dots
    // in place of colons.
    const QString base =
        QStringLiteral("%1.damaged-%2")
            .arg(path, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss")));
    QString keptAs = base;
    // A taken name, including one held by a dangling link, moves on to "<base> (2)", then "<base>
    // (3)", and so on.
    for (int attempt = 2; QFileInfo::exists(keptAs) || QFileInfo(keptAs).isSymLink(); ++attempt)
        keptAs = QStringLiteral("%1 (%2)").arg(base, QString::number(attempt));
    // The entry itself moves, a link too, never what it points to.
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(keptAs).constData()) != 0) {
        qCCritical(lcSettings) << "The settings file" << path << "does not read (" << problem
                               << ") and could not be set aside";
        // When the rename fails the damaged file stays in place, and the empty result matches that
        // of a readable file.
        return {};
    }
    qCCritical(lcSettings) << "The settings file" << path << "does not read (" << problem
                           << "); it is kept as" << keptAs
                           << "and the settings begin again from their defaults";
    return keptAs;
}

void Settings::sync()
{
    // A fresh QSettings is used here too; sync() writes its pending changes and rereads the file.
    file().sync();
}

QSettings Settings::file()
{
    return QSettings(settingsFilePath(), QSettings::NativeFormat);
}

} // namespace Vorn
