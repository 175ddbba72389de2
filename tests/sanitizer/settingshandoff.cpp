// Linked into every program of the thread sanitizer's build, and only there.
//
// Qt shares one parsed copy of a settings file between every QSettings on it, on any thread, and
// keeps the copies in a cache: the cache under one lock of Qt's, taken when a QSettings is made or
// destroyed, and each file's copy under a lock of its own, taken by every read and write of it. Both
// are out of the sanitizer's sight. A string of ours that one thread stored (a value, the file name
// of the first QSettings on a file) and another read back would be reported between the two. Each
// call of ours below tells the sanitizer the order the lock gives, on a key for that lock:
// - making or destroying a QSettings, on the cache's key;
// - reading or writing its values (and destroying it, which writes them), on the file's key, one
//   for each file name.
// The call releases on the key before Qt takes its lock and acquires on it after, so a thread comes
// after every call that took the lock before its own. Qt's own work in the call (its parsed copy,
// the file) is left unrecorded (qtregion.h). Two threads with no call on the same settings between
// their accesses are still reported; beginGroup, endGroup, status and fileName touch only the
// QSettings itself and order nothing.

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "nextfunction.h"
#include "qtregion.h"
#include "unseen.h"

extern "C" {
void __tsan_acquire(void* address);
void __tsan_release(void* address);
}

namespace {

char cacheKey = 0;

// A key for each file, by its name; kept to the end, as the few files a program opens.
struct FileKeys
{
    std::mutex mutex;
    std::unordered_map<std::string, char> keys;
};

// Made before main; used until the very end: never destroyed. Not a function-local static, whose
// guard would order every thread after the first that used it.
FileKeys* const theFileKeys = new FileKeys;

// The file's name is the text of the thread that first opened the file: read unseen, with the
// keys' own lock.
void* fileKeyOf(const QSettings* settings)
{
    const Unseen unseen;
    const std::string name = settings->fileName().toStdString();
    const std::scoped_lock lock(theFileKeys->mutex);
    return &theFileKeys->keys[name];
}

// The span of a call made under one of Qt's settings locks.
class UnderSettingsLock
{
public:
    explicit UnderSettingsLock(void* key) : key(key) { __tsan_release(key); }
    ~UnderSettingsLock() { __tsan_acquire(key); }
    UnderSettingsLock(const UnderSettingsLock&) = delete;
    UnderSettingsLock& operator=(const UnderSettingsLock&) = delete;

private:
    void* const key;
};

// Calls Qt's next definition on `settings` under the file's lock.
template <typename Function, typename Settings, typename... Arguments>
auto callOnFile(NextFunction<Function>& next, Settings* settings, Arguments&&... arguments)
{
    const Function function = next.get();
    const UnderSettingsLock file(fileKeyOf(settings));
    const QtRegion region;
    return function(settings, std::forward<Arguments>(arguments)...);
}

using Make = void (*)(QSettings*, const QString&, QSettings::Format, QObject*);
NextFunction<Make> nextMake("_ZN9QSettingsC1ERK7QStringNS_6FormatEP7QObject");
using Destroy = void (*)(QSettings*);
NextFunction<Destroy> nextDestroy("_ZN9QSettingsD1Ev");
using Value = QVariant (*)(const QSettings*, QAnyStringView);
NextFunction<Value> nextValue("_ZNK9QSettings5valueE14QAnyStringView");
using ValueOr = QVariant (*)(const QSettings*, QAnyStringView, const QVariant&);
NextFunction<ValueOr> nextValueOr("_ZNK9QSettings5valueE14QAnyStringViewRK8QVariant");
using SetValue = void (*)(QSettings*, QAnyStringView, const QVariant&);
NextFunction<SetValue> nextSetValue("_ZN9QSettings8setValueE14QAnyStringViewRK8QVariant");
using Contains = bool (*)(const QSettings*, QAnyStringView);
NextFunction<Contains> nextContains("_ZNK9QSettings8containsE14QAnyStringView");
using Remove = void (*)(QSettings*, QAnyStringView);
NextFunction<Remove> nextRemove("_ZN9QSettings6removeE14QAnyStringView");
using Keys = QStringList (*)(const QSettings*);
NextFunction<Keys> nextAllKeys("_ZNK9QSettings7allKeysEv");
NextFunction<Keys> nextChildGroups("_ZNK9QSettings11childGroupsEv");
NextFunction<Keys> nextChildKeys("_ZNK9QSettings9childKeysEv");
using Whole = void (*)(QSettings*);
NextFunction<Whole> nextSync("_ZN9QSettings4syncEv");
NextFunction<Whole> nextClear("_ZN9QSettings5clearEv");

} // namespace

// QSettings's constructor and destructor, as our code calls them. Defined under the library's
// symbol names: a C++ definition would also define the class's virtual table here.
extern "C" void
orvelleMakeSettings(QSettings* settings, const QString& fileName, QSettings::Format format,
                    QObject* parent) __asm__("_ZN9QSettingsC1ERK7QStringNS_6FormatEP7QObject");
extern "C" void orvelleDestroySettings(QSettings* settings) __asm__("_ZN9QSettingsD1Ev");

extern "C" void orvelleMakeSettings(QSettings* settings, const QString& fileName, QSettings::Format format,
                                    QObject* parent)
{
    const Make make = nextMake.get();
    {
        const UnderSettingsLock cache(&cacheKey);
        const QtRegion region;
        make(settings, fileName, format, parent);
    }
    // Qt read the file under the file's lock.
    const UnderSettingsLock file(fileKeyOf(settings));
}

extern "C" void orvelleDestroySettings(QSettings* settings)
{
    const Destroy destroy = nextDestroy.get();
    const UnderSettingsLock file(fileKeyOf(settings));
    const UnderSettingsLock cache(&cacheKey);
    const QtRegion region;
    destroy(settings);
}

QVariant QSettings::value(QAnyStringView key) const
{
    return callOnFile(nextValue, this, key);
}

QVariant QSettings::value(QAnyStringView key, const QVariant& defaultValue) const
{
    return callOnFile(nextValueOr, this, key, defaultValue);
}

void QSettings::setValue(QAnyStringView key, const QVariant& value)
{
    callOnFile(nextSetValue, this, key, value);
}

bool QSettings::contains(QAnyStringView key) const
{
    return callOnFile(nextContains, this, key);
}

void QSettings::remove(QAnyStringView key)
{
    callOnFile(nextRemove, this, key);
}

QStringList QSettings::allKeys() const
{
    return callOnFile(nextAllKeys, this);
}

QStringList QSettings::childGroups() const
{
    return callOnFile(nextChildGroups, this);
}

QStringList QSettings::childKeys() const
{
    return callOnFile(nextChildKeys, this);
}

void QSettings::sync()
{
    callOnFile(nextSync, this);
}

void QSettings::clear()
{
    callOnFile(nextClear, this);
}
