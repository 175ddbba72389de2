/*
 * Throws Vorn::IOException for the two ways a typed look-up in a property-list dictionary fails:
 * an absent key, or a value of another kind. In the second case the message template receives the
 * key, the requested kind and the stored kind, in that order.
 */
#include "plistlookup.h"

#include "core/exception.h"

namespace Vorn {

const Plist::Value& findPlistValue(const Plist::Dictionary& dictionary, const char* key)
{
    const auto found = dictionary.find(key);
    if (found == dictionary.end())
        throw IOException(
            QStringLiteral("Could not find project meta data field named '%1'").arg(QString::fromUtf8(key)));
    return found->second;
}

void throwPlistKindMismatch(const QString& messageTemplate, const char* key, Plist::Kind requested,
                            Plist::Kind stored)
{
    throw IOException(messageTemplate.arg(QString::fromUtf8(key),
                                          QString::fromLatin1(Plist::kindName(requested)),
                                          QString::fromLatin1(Plist::kindName(stored))));
}

} // namespace Vorn
