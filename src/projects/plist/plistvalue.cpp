/*
 * Implements the property-list value by storing each constructor's argument as one alternative of
 * a variant, whose index doubles as the Kind. A typed read of the wrong kind ends in
 * throwMismatch, which names both kinds through kindName.
 */
#include "plistvalue.h"

#include <utility>

#include <QString>

#include "projects/plist/plisterror.h"

namespace Plist {

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::DICTIONARY:
        return "dictionary";
    case Kind::ARRAY:
        return "array";
    case Kind::STRING:
        return "string";
    case Kind::DATA:
        return "data";
    case Kind::INTEGER:
        return "integer";
    case Kind::REAL:
        return "real";
    case Kind::DATE:
        return "date";
    case Kind::BOOLEAN:
        return "boolean";
    }
    // Reached only for a Kind value outside the eight enumerators, since the switch returns for
    // each of them.
    return "unknown";
}

Value::Value() : m_data(Dictionary())
{}

Value::Value(Dictionary dictionary) : m_data(std::move(dictionary))
{}

Value::Value(Array array) : m_data(std::move(array))
{}

Value::Value(std::string text) : m_data(std::move(text))
{}

Value::Value(const char* text) : m_data(std::string(text))
{}

Value::Value(const QString& text) : m_data(text.toStdString())
{}

Value::Value(QByteArray data) : m_data(std::move(data))
{}

Value::Value(double real) : m_data(real)
{}

// Converted before storing, so a date given in any zone is kept and compared as its UTC form.
Value::Value(QDateTime date) : m_data(date.toUTC())
{}

Value::Value(bool boolean) : m_data(boolean)
{}

Kind Value::kind() const
{
    // Holds only while the variant's alternatives keep the order of Kind: index 4 is qint64 and
    // must map to Kind::INTEGER, so reordering either one breaks every kind() answer and every
    // mismatch message.
    return static_cast<Kind>(m_data.index());
}

bool Value::operator==(const Value& other) const
{
    return m_data == other.m_data;
}

bool Value::operator!=(const Value& other) const
{
    return !(*this == other);
}

void Value::throwMismatch(Kind requested) const
{
    throw Error(std::string("Property-list value is a ") + kindName(kind()) + ", not a " +
                kindName(requested));
}

} // namespace Plist
