#pragma once

#include <QString>
#include <QVariant>

#include "database/format.h"

namespace Vorn {

// Turns a value of the projects query into what a table cell shows, by the column's format:
// timestamps become date texts in the locale's short form, flags a BoolDot, fractions a
// ProgressBar, ratings a StarRating. Pure functions, any thread; no widget code.
class CellValue
{
public:
    // The shown value of one cell; row and column only name the cell in the warning logged for a
    // value that does not fit its format.
    static QVariant fromQuery(Format format, const QVariant& value, int row, int column);

    // Registers StarRating, ProgressBar and BoolDot with their conversions to text (used by copy,
    // accessibility and model checks). Idempotent; called by the model and the delegate.
    static void registerTypes();

private:
    static QVariant timestamp(const QVariant& value, bool withTime, const char* what, int row, int column);
};

} // namespace Vorn
