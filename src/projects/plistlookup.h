#pragma once

#include <QString>

#include "projects/plist/plistvalue.h"

// Typed look-ups in a package's property lists, shared by the information and metadata readers.
namespace Vorn {

// The value under `key`; throws Vorn::IOException "Could not find project meta data field named
// '%1'" when it is absent.
const Plist::Value& findPlistValue(const Plist::Dictionary& dictionary, const char* key);

// Throws Vorn::IOException with `messageTemplate` filled with the key and both kinds' names.
[[noreturn]] void throwPlistKindMismatch(const QString& messageTemplate, const char* key,
                                         Plist::Kind requested, Plist::Kind stored);

// The value under `key` when it holds exactly the kind T; throws as above otherwise.
template <typename T>
T lookUpPlistValue(const Plist::Dictionary& dictionary, const char* key, const QString& mismatchTemplate)
{
    const Plist::Value& value = findPlistValue(dictionary, key);
    if (const T* typed = value.getIf<T>())
        return *typed;
    throwPlistKindMismatch(mismatchTemplate, key, Plist::Value::kindOf<T>(), value.kind());
}

} // namespace Vorn
