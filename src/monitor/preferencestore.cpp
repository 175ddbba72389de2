/*
 * Wraps the stored settings behind the preferences: getters read the stored value and setters
 * write it at once, and the log level is also applied to the running log.
 */
#include "preferencestore.h"

#include <QCoreApplication>
#include <QDebug>

#include "core/corelogging.h"
#include "core/log.h"
#include "core/settings.h"
#include "monitor/projectrecords.h"

namespace Vorn {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("PreferencesDialog", text);
}

} // namespace

int PreferenceStore::logLevel()
{
    // With no stored level, the log's current level is returned as an int, on the same scale that
    // setLogLevel stores.
    return Settings::logLevel().value_or(int(Logging::Log::level()));
}

void PreferenceStore::setLogLevel(int type)
{
    // The cast lets the log take the level and the message print it, while the setting keeps the
    // plain number.
    const auto level = static_cast<QtMsgType>(type);
    qCInfo(lcSettings) << "Log level set to: " << level;
    Settings::setLogLevel(type);
    Logging::Log::setLevel(level);
}

bool PreferenceStore::genreFromDir()
{
    return Settings::genreFromDir();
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
    // Cancel is the only answer that turns the option off; every other answer stores it on.
    if (answer == Question::Answer::Cancel) {
        disableGenreFromDir();
        return false;
    }
    Settings::setGenreFromDir(true);
    // Only Yes assigns genres to projects already found, and it does so after the setting is
    // stored.
    if (answer == Question::Answer::Yes) {
        qCInfo(lcSettings) << "Performing retroactive genre assignment based on directory name...";
        retroactivelyAssignGenreByDir();
    }
    return true;
}

void PreferenceStore::disableGenreFromDir()
{
    Settings::setGenreFromDir(false);
}

bool PreferenceStore::openAraProjectsAsIntel()
{
    return Settings::openAraProjectsAsIntel();
}

void PreferenceStore::setOpenAraProjectsAsIntel(bool asIntel)
{
    Settings::setOpenAraProjectsAsIntel(asIntel);
}

} // namespace Vorn
