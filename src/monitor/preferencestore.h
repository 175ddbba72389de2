#pragma once

#include "core/question.h"

namespace Vorn {

// The settings the preferences write the moment they change: the log level, the genre taken from
// the folder name and opening ARA projects under the Intel architecture (a Mac's choice: elsewhere
// it is only kept). GUI thread.
class PreferenceStore
{
public:
    // The stored "logLevel" (a QtMsgType number), or the log's current level when none is stored.
    static int logLevel();
    // Stores and applies the level `type`, a QtMsgType number.
    static void setLogLevel(int type);

    static bool genreFromDir();
    // The question asked before the option goes on.
    static Question genreFromDirQuestion();
    // Applies the answer to that question: Yes and No turn the option on, Yes also assigns genres
    // to the projects found before; any other answer turns it off. Returns whether it is on.
    static bool enableGenreFromDir(Question::Answer answer);
    static void disableGenreFromDir();

    static bool openAraProjectsAsIntel();
    static void setOpenAraProjectsAsIntel(bool asIntel);
};

} // namespace Vorn
