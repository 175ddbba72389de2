#include "plistnode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include <QString>
#include <QStringDecoder>

#include "projects/plist/plisterror.h"
#include "projects/plist/plistlimits.h"

namespace Plist {

namespace {

// libplist keeps dates as seconds since 2001-01-01 UTC.
constexpr qint64 appleEpochMSecs = 978307200000LL;

Value valueFromNode(plist_t node, int depth);

bool isValidUtf8(const char* text, std::size_t length, QString* decoded = nullptr)
{
    // Stateless and keeping an initial BOM: the text is judged exactly as it stands.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QString result = decoder.decode(QByteArrayView(text, static_cast<qsizetype>(length)));
    if (decoded)
        *decoded = result;
    return !decoder.hasError();
}

bool isAscii(const char* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    }
    return true;
}

// Texts are kept as valid UTF-8: stray bytes from a damaged file become U+FFFD, so whatever was
// read can be written again (libplist mangles invalid UTF-8 when it writes).
std::string utf8Text(const char* text, std::size_t length)
{
    if (!text)
        return std::string();
    // Nearly every text of a package's lists: valid as it stands, no decoding needed.
    if (isAscii(text, length))
        return std::string(text, length);
    QString decoded;
    if (isValidUtf8(text, length, &decoded))
        return std::string(text, length);
    return decoded.toStdString();
}

// Calls `visit(key, item)` for each item of the dictionary `node`, in order; `key` is null unless
// `WithKeys`. Values only are asked for: libplist asserts (and so aborts) when asked for the text of
// a key node that a damaged binary list made of another kind, so each key is checked first.
template <bool WithKeys, typename Visit> void forEachItem(plist_t node, Visit&& visit)
{
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(node, &iterator);
    // The iterator is a plain malloc'd cursor.
    const std::unique_ptr<void, decltype(&free)> iteratorOwner(iterator, &free);
    while (true) {
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator, nullptr, &item);
        if (!item)
            break;
        const plist_t keyNode = plist_dict_item_get_key(item);
        if (!keyNode || plist_get_node_type(keyNode) != PLIST_KEY)
            throw Error("Property-list dictionary has a key that is no text");
        char* key = nullptr;
        if constexpr (WithKeys)
            plist_get_key_val(keyNode, &key);
        const std::unique_ptr<char, decltype(&free)> keyOwner(key, &free);
        visit(static_cast<const char*>(key), item);
    }
}

Dictionary dictionaryFromNode(plist_t node, int depth)
{
    Dictionary dictionary;
    forEachItem<true>(node, [&](const char* key, plist_t item) {
        dictionary.insert_or_assign(utf8Text(key, key ? std::strlen(key) : 0),
                                    valueFromNode(item, depth + 1));
    });
    return dictionary;
}

Array arrayFromNode(plist_t node, int depth)
{
    Array array;
    array.reserve(plist_array_get_size(node));
    // The iterator steps along the array's list; plist_array_get_item(n) would walk it from the
    // start for every item, in time growing with the square of the array's size.
    plist_array_iter iterator = nullptr;
    plist_array_new_iter(node, &iterator);
    const std::unique_ptr<void, decltype(&free)> iteratorOwner(iterator, &free);
    while (true) {
        plist_t item = nullptr;
        plist_array_next_item(node, iterator, &item);
        if (!item)
            break;
        array.push_back(valueFromNode(item, depth + 1));
    }
    return array;
}

Value valueFromNode(plist_t node, int depth)
{
    if (!node)
        throw Error("Property list holds an empty node");
    // The top object is at depth 0.
    if (depth >= maximumDepth)
        throw Error("Property list is nested too deeply");

    switch (plist_get_node_type(node)) {
    case PLIST_DICT:
        return dictionaryFromNode(node, depth);
    case PLIST_ARRAY:
        return arrayFromNode(node, depth);
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return utf8Text(text, static_cast<std::size_t>(length));
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        if (length > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            throw Error("Property-list data value is too large");
        return QByteArray(bytes, static_cast<int>(length));
    }
    case PLIST_UINT: {
        // libplist 2.2 keeps only unsigned integers; the formats store signed 64-bit values.
        std::uint64_t raw = 0;
        plist_get_uint_val(node, &raw);
        return static_cast<qint64>(raw);
    }
    case PLIST_REAL: {
        double real = 0;
        plist_get_real_val(node, &real);
        return real;
    }
    case PLIST_DATE: {
        std::int32_t seconds = 0;
        std::int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // libplist keeps a double and hands back its whole seconds truncated toward zero and the
        // fraction as a positive count, cut rather than rounded (-4.75 s comes as -4 and 749999):
        // rebuild the signed value and round to the nearest millisecond so that a written date
        // reads back the same. A date less than a second before 2001 reads as after it.
        const qint64 total =
            seconds < 0 ? qint64(seconds) * 1000000 - microseconds : qint64(seconds) * 1000000 + microseconds;
        const qint64 msecs = appleEpochMSecs + std::llround(static_cast<double>(total) / 1000.0);
        return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    }
    case PLIST_BOOLEAN: {
        std::uint8_t boolean = 0;
        plist_get_bool_val(node, &boolean);
        return boolean != 0;
    }
    default:
        throw Error("Property list holds a value kind that is not supported (UID or stray key)");
    }
}

// Raises what valueFromNode raises for the same tree, in the same order, and builds nothing.
void checkNode(plist_t node, int depth)
{
    if (!node)
        throw Error("Property list holds an empty node");
    if (depth >= maximumDepth)
        throw Error("Property list is nested too deeply");

    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        forEachItem<false>(node, [depth](const char*, plist_t item) { checkNode(item, depth + 1); });
        return;
    }
    case PLIST_ARRAY: {
        plist_array_iter iterator = nullptr;
        plist_array_new_iter(node, &iterator);
        const std::unique_ptr<void, decltype(&free)> iteratorOwner(iterator, &free);
        while (true) {
            plist_t item = nullptr;
            plist_array_next_item(node, iterator, &item);
            if (!item)
                break;
            checkNode(item, depth + 1);
        }
        return;
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        plist_get_data_ptr(node, &length);
        if (length > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            throw Error("Property-list data value is too large");
        return;
    }
    case PLIST_STRING:
    case PLIST_UINT:
    case PLIST_REAL:
    case PLIST_DATE:
    case PLIST_BOOLEAN:
        return;
    default:
        throw Error("Property list holds a value kind that is not supported (UID or stray key)");
    }
}

const std::string& checkedText(const std::string& text)
{
    if (text.find('\0') != std::string::npos)
        throw Error("Property-list text with an embedded NUL byte cannot be written");
    if (!isValidUtf8(text.data(), text.size()))
        throw Error("Property-list text that is not valid UTF-8 cannot be written");
    return text;
}

plist_t newDate(const QDateTime& date)
{
    const qint64 msecs = date.toMSecsSinceEpoch() - appleEpochMSecs;
    qint64 seconds = msecs / 1000;
    qint64 remainder = msecs % 1000;
    if (remainder < 0) {
        seconds -= 1;
        remainder += 1000;
    }
    if (seconds < std::numeric_limits<std::int32_t>::min() ||
        seconds > std::numeric_limits<std::int32_t>::max())
        throw Error("Property-list date is out of the writable range");
    return plist_new_date(static_cast<std::int32_t>(seconds), static_cast<std::int32_t>(remainder * 1000));
}

} // namespace

void NodeDeleter::operator()(plist_t node) const
{
    plist_free(node);
}

Value valueFromNode(plist_t node)
{
    return valueFromNode(node, 0);
}

Dictionary selectedFromDictionary(plist_t node, KeyNames keys)
{
    // The walk of dictionaryFromNode, with valueFromNode only for the kept keys. A key met twice
    // keeps its last value, as there.
    Dictionary dictionary;
    forEachItem<true>(node, [&](const char* key, plist_t item) {
        // The key's text as dictionaryFromNode reads it; a plain ASCII key needs no copy.
        const std::size_t length = key ? std::strlen(key) : 0;
        std::string_view name(key ? key : "", length);
        std::string decoded;
        if (key && !isAscii(key, length)) {
            decoded = utf8Text(key, length);
            name = decoded;
        }
        if (std::find(keys.begin(), keys.end(), name) == keys.end())
            checkNode(item, 1);
        else
            dictionary.insert_or_assign(std::string(name), valueFromNode(item, 1));
    });
    return dictionary;
}

NodePtr nodeFromValue(const Value& value)
{
    switch (value.kind()) {
    case Kind::DICTIONARY: {
        NodePtr dictionary(plist_new_dict());
        for (const auto& [key, item] : value.get<Dictionary>()) {
            const std::string checkedKey = checkedText(key);
            // The dictionary takes ownership of the item.
            plist_dict_set_item(dictionary.get(), checkedKey.c_str(), nodeFromValue(item).release());
        }
        return dictionary;
    }
    case Kind::ARRAY: {
        NodePtr array(plist_new_array());
        for (const Value& item : value.get<Array>())
            plist_array_append_item(array.get(), nodeFromValue(item).release());
        return array;
    }
    case Kind::STRING:
        return NodePtr(plist_new_string(checkedText(value.get<std::string>()).c_str()));
    case Kind::DATA: {
        const QByteArray& data = value.get<QByteArray>();
        return NodePtr(plist_new_data(data.constData(), static_cast<std::uint64_t>(data.size())));
    }
    case Kind::INTEGER:
        return NodePtr(plist_new_uint(static_cast<std::uint64_t>(value.get<qint64>())));
    case Kind::REAL:
        return NodePtr(plist_new_real(value.get<double>()));
    case Kind::DATE:
        return NodePtr(newDate(value.get<QDateTime>()));
    case Kind::BOOLEAN:
        return NodePtr(plist_new_bool(value.get<bool>() ? 1 : 0));
    }
    throw Error("Property-list value of unknown kind");
}

} // namespace Plist
