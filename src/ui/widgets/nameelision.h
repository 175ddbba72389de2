#pragma once

#include <QString>
#include <QStringList>

class QFont;

namespace Vorn {

// The names users give (collections, genres, tags, status labels) have no length limit. Where one
// stands in a menu entry or a sentence it is cut in the middle, so that its start and end stay
// readable and the menu or dialog keeps to the screen; the caller shows the whole name elsewhere
// (a tooltip). GUI thread.
class NameElision
{
public:
    // About this many average characters of the font fit before a name is cut.
    static constexpr int maxCharacters = 48;
    // The longest line of a name's tooltip, in characters.
    static constexpr int toolTipLineLength = 60;

    static int maxWidth(const QFont& font);
    static QString elided(const QString& name, const QFont& font);
    // The whole name as a tooltip: in lines that keep it to the screen (a tooltip does not wrap
    // plain text itself), and read as text whatever characters the name holds.
    static QString toolTip(const QString& name);
    static QStringList toolTipLines(const QString& name);
};

} // namespace Vorn
