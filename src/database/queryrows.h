#pragma once

#include <QVariant>

namespace Vorn {

// The rows of a look-up, read once and in order: they stand on the first row, next() moves to the
// others, and a row left behind cannot be read again.
class QueryRows
{
public:
    virtual ~QueryRows() = default;
    virtual QVariant value(int column) const = 0;
    virtual bool next() = 0;
};

} // namespace Vorn
