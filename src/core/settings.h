#pragma once

#include <optional>

#include <QBitArray>
#include <QByteArray>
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
    // Its key, for a reader that keeps the value until the file changes (SettingsFileFlag).
    static QString keyOfGenreFromDir();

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
    // The sorted column's index (-1 when never stored) and its Qt::SortOrder (0 when never stored).
    static int lastSortOrderIndex();
    static int lastSortOrder();

    // "hideCompleted" and "hideIgnored": the table leaves out completed or ignored projects; on
    // when never stored.
    static bool hideCompleted();
    static void setHideCompleted(bool hide);
    static bool hideIgnored();
    static void setHideIgnored(bool hide);

    // "windowGeo": the main window's saved geometry; nothing when never stored.
    static std::optional<QByteArray> windowGeometry();
    static void setWindowGeometry(const QByteArray& geometry);

    // "filtersCollapseState": one bit per sidebar folder, set where the folder is open; nothing
    // when never stored.
    static std::optional<QBitArray> filterFoldersExpanded();
    static void setFilterFoldersExpanded(const QBitArray& expanded);

    // "sidebarSplitterState" and "projectDetailsSplitterState": the saved states of the sidebar's
    // and the details pane's splitters; nothing when never stored.
    static std::optional<QByteArray> sidebarSplitterState();
    static void setSidebarSplitterState(const QByteArray& state);
    static std::optional<QByteArray> detailsSplitterState();
    static void setDetailsSplitterState(const QByteArray& state);

    // "filterSliderPos": the sidebar's width when it was last open; nothing when never stored. What
    // is stored but no number reads as 0, with `isNumber` false.
    static std::optional<int> filterSliderPos(bool* isNumber = nullptr);
    static void setFilterSliderPos(int width);

    // At start, before anything reads or writes the settings: a file that is there but does not read
    // (bytes that are no settings, lines that are none, a folder in its place) is damage, not a first
    // start. It is set aside under a dated name beside it, and the settings begin again from their
    // defaults. Returns where it now lies; empty when the file is absent, empty or reads.
    static QString setAsideIfUnreadable();

    // Brings the file and what this process holds of it in line: values not yet written go out, and
    // a file replaced meanwhile is read anew.
    static void sync();

    // The file itself, for what keeps a group of keys of its own (the table's columns).
    static QSettings file();
};

} // namespace Vorn
