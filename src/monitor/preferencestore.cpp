#include "preferencestore.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSettings>

#include "core/constants.h"
#include "core/log.h"
#include "database/taskmanager.h"

namespace Vorn {

namespace {

const QString logLevelKey = QStringLiteral("logLevel");
const QString genreFromDirKey = QStringLiteral("genreFromDir");
const QString araAsIntelKey = QStringLiteral("launchARAInRosetta");

QString tr(const char* text)
{
    return QCoreApplication::translate("PreferencesDialog", text);
}

} // namespace

int PreferenceStore::logLevel()
{
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    if (settings.contains(logLevelKey))
        return settings.value(logLevelKey).toInt();
    return int(Logging::Log::level());
}

void PreferenceStore::setLogLevel(int type)
{
    const auto level = static_cast<QtMsgType>(type);
    qInfo() << "Log level set to: " << level;
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    settings.setValue(logLevelKey, type);
    Logging::Log::setLevel(level);
}

bool PreferenceStore::genreFromDir()
{
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    return settings.value(genreFromDirKey, false).toBool();
}

Question PreferenceStore::genreFromDirQuestion()
{
    Question question;
    question.text =
        tr("New projects found will have their genre automatically set to their directory. Do you want "
           "Orvelle to for this for all projects it found before?");
    question.informativeText =
        tr("New genres are named the same as the directories. For example, ~/Logic/Pop/MySong.logicx creates "
           "the "
           "genre 'Pop'. If you've already assigned a genre then this won't change it.");
    question.withCancel = true;
    return question;
}

bool PreferenceStore::enableGenreFromDir(Question::Answer answer)
{
    if (answer == Question::Answer::Cancel) {
        disableGenreFromDir();
        return false;
    }
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    settings.setValue(genreFromDirKey, true);
    if (answer == Question::Answer::Yes) {
        qInfo() << "Performing retroactive genre assignment based on directory name...";
        TaskManager::retroactivelyAssignGenreByDir();
    }
    return true;
}

void PreferenceStore::disableGenreFromDir()
{
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    settings.setValue(genreFromDirKey, false);
}

bool PreferenceStore::openAraProjectsAsIntel()
{
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    return settings.value(araAsIntelKey, false).toBool();
}

void PreferenceStore::setOpenAraProjectsAsIntel(bool asIntel)
{
    QSettings settings(settingsFilePath(), QSettings::NativeFormat);
    settings.setValue(araAsIntelKey, asIntel);
}

} // namespace Vorn
