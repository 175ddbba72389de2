#pragma once

#include <QString>

namespace OrvelleTest {

// The user's inotify watches are shared by all of the user's processes: a desktop's file indexers
// can hold all of them. A test that needs real watches skips, with the reason, when they cannot be
// had: that is the machine's state, not a fault of the program.
class WatchBudget
{
public:
    // Tries to hold `watches` watches at once (and an inotify instance for them). Returns why that
    // failed, or an empty text when they could be had.
    static QString shortfall(int watches);
};

} // namespace OrvelleTest

// Skips the current test function (or the whole program, in initTestCase) when `watches` real
// watches cannot be had.
#define ORVELLE_SKIP_WITHOUT_WATCHES(watches)                                                                \
    do {                                                                                                     \
        const QString orvelleWatchShortfall = OrvelleTest::WatchBudget::shortfall(watches);                  \
        if (!orvelleWatchShortfall.isEmpty())                                                                \
            QSKIP(qPrintable(orvelleWatchShortfall));                                                        \
    } while (false)
