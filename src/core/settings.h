#pragma once

#include <optional>

#include <QSettings>
#include <QString>
#include <QtGlobal>

namespace Vorn {

// The application's settings file (settingsFilePath()) read and written through typed accessors:
// the one place that names its keys, whose texts stored files rely on. Any thread: each call opens
// the file afresh, as separate QSettings of one file may be used on separate threads.
class Settings
{
public:
    // "completedWizard": the set-up wizard ran to its end; nothing when never stored.
    static std::optional<bool> completedWizard();
    static void setCompletedWizard(bool completed);

    // "logLevel": a QtMsgType number; nothing when never stored.
    static std::optional<int> logLevel();
    static void setLogLevel(int type);

    // "genreFromDir": a package's genre is taken from its folder's name; off when never stored.
    static bool genreFromDir();
    static void setGenreFromDir(bool fromDir);

    // "launchARAInRosetta": ARA projects open under the Intel architecture; off when never stored.
    static bool openAraProjectsAsIntel();
    static void setOpenAraProjectsAsIntel(bool asIntel);

    // "lastSearchTerm": the search box's text; nothing when never stored.
    static std::optional<QString> lastSearchTerm();
    static void setLastSearchTerm(const QString& term);

    // "lastEventId": the id of the last file event handled, from which the next event stream
    // resumes; nothing when never stored, 0 when what is stored is no number.
    static std::optional<quint64> lastEventId();
    static void setLastEventId(quint64 eventId);

    // "eventCatchupAttempts": how many starts in a row replayed the events of rename histories left
    // open at exit; 0 when never stored, and 0 with an error logged when what is stored is no number.
    static unsigned int eventCatchupAttempts();
    static void setEventCatchupAttempts(unsigned int attempts);

    // "searchWasInProgress": a search began and has not completed since; off when never stored.
    static bool searchWasInProgress();
    static void setSearchWasInProgress(bool inProgress);

    // "lastSortOrderName", "lastSortOrderIndex" and "lastSortOrder": the column the table is
    // sorted by (none: an empty name and index -1) and the order as the header reported it.
    static void setLastSortOrder(const QString& columnName, int columnIndex, int order);

    // Brings the file and what this process holds of it in line: values not yet written go out, and
    // a file replaced meanwhile is read anew.
    static void sync();

    // The file itself, for what keeps a group of keys of its own (the table's columns).
    static QSettings file();
};

} // namespace Vorn
