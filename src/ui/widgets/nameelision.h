#pragma once

#include <QString>

class QFont;

// The names users give (collections, genres, tags, status labels) have no length limit. Where one
// stands in a menu entry or a sentence it is cut in the middle, so that its start and end stay
// readable and the menu or dialog keeps to the screen; the caller shows the whole name elsewhere
// (a tooltip). GUI thread.
class NameElision
{
public:
    // About this many average characters of the font fit before a name is cut.
    static constexpr int maxCharacters = 48;

    static int maxWidth(const QFont& font);
    static QString elided(const QString& name, const QFont& font);
};
