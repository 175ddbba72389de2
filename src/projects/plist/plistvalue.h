#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>

namespace Plist {

class Value;

// Keys are UTF-8; std::string orders them by their bytes, as the binary format expects.
using Dictionary = std::map<std::string, Value>;
using Array = std::vector<Value>;
// Top-level keys whose values a reader keeps (see Plist::parse).
using KeyNames = std::initializer_list<std::string_view>;

enum class Kind
{
    DICTIONARY,
    ARRAY,
    STRING,
    DATA,
    INTEGER,
    REAL,
    DATE,
    BOOLEAN
};

// Lower-case name of a kind, for messages ("integer", "real", ...).
const char* kindName(Kind kind);

// One property-list value. Strings are UTF-8, integers signed 64-bit, dates UTC. A typed read
// succeeds only for exactly the stored kind: an integer is never read as a real, nor the reverse.
class Value
{
public:
    Value();
    Value(Dictionary dictionary);
    Value(Array array);
    Value(std::string text);
    Value(const char* text);
    Value(const QString& text);
    Value(QByteArray data);
    Value(double real);
    Value(QDateTime date);
    Value(bool boolean);

    // Every integral type but bool is an integer.
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    Value(T integer) : m_data(static_cast<qint64>(integer))
    {}

    Kind kind() const;

    template <typename T> bool is() const { return std::holds_alternative<T>(m_data); }

    // Null when the value holds another kind.
    template <typename T> const T* getIf() const { return std::get_if<T>(&m_data); }

    // Raises Plist::Error naming both kinds when the value holds another kind.
    template <typename T> const T& get() const
    {
        if (const T* value = std::get_if<T>(&m_data))
            return *value;
        throwMismatch(kindOf<T>());
    }

    template <typename T> static constexpr Kind kindOf()
    {
        if constexpr (std::is_same_v<T, Dictionary>)
            return Kind::DICTIONARY;
        else if constexpr (std::is_same_v<T, Array>)
            return Kind::ARRAY;
        else if constexpr (std::is_same_v<T, std::string>)
            return Kind::STRING;
        else if constexpr (std::is_same_v<T, QByteArray>)
            return Kind::DATA;
        else if constexpr (std::is_same_v<T, qint64>)
            return Kind::INTEGER;
        else if constexpr (std::is_same_v<T, double>)
            return Kind::REAL;
        else if constexpr (std::is_same_v<T, QDateTime>)
            return Kind::DATE;
        else {
            static_assert(std::is_same_v<T, bool>, "not a property-list kind");
            return Kind::BOOLEAN;
        }
    }

    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const;

private:
    [[noreturn]] void throwMismatch(Kind requested) const;

    // Alternatives in the order of Kind.
    std::variant<Dictionary, Array, std::string, QByteArray, qint64, double, QDateTime, bool> m_data;
};

} // namespace Plist
