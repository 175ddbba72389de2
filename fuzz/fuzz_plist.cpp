// Feeds arbitrary bytes to the property-list kit and to the package readers.
//
// The input is split in two at the offset given by its first two bytes (little endian): the first
// part becomes a package's ProjectInformation.plist, the second its active MetaData.plist. The
// whole input is also parsed on its own and, when it is a property list, its values must survive a
// binary write and re-read unchanged.

#include <cstdint>
#include <cstdlib>
#include <exception>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/exception.h"
#include "projects/plist/plisterror.h"
#include "projects/plist/plistfile.h"
#include "projects/projectdata.h"
#include "projects/projectinformation.h"

namespace {

void quietMessages(QtMsgType, const QMessageLogContext&, const QString&)
{}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

void checkBinaryRoundTrip(const QByteArray& input)
{
    try {
        const Plist::Dictionary read = Plist::parse(input);
        const Plist::Dictionary again = Plist::parse(Plist::toBinary(read));
        // Values, not bytes: NaN never equals itself, so its XML text is compared instead.
        if (!(again == read) && Plist::toXml(again) != Plist::toXml(read))
            std::abort();
        Plist::parse(Plist::toXml(read));
    } catch (const Plist::Error&) {
    }
}

void readPackage(const QString& package, const QByteArray& information, const QByteArray& metaData)
{
    const QString informationPath = package + QStringLiteral("/Resources/ProjectInformation.plist");
    if (!writeFile(informationPath, information))
        std::abort();
    try {
        const Vorn::ProjectInformation info(informationPath);
        const QString folder = package + QStringLiteral("/Alternatives/") + info.getActiveAlternativeDir();
        if (info.getActiveAlternativeDir().size() != 3 || !QDir().mkpath(folder) ||
            !writeFile(folder + QStringLiteral("/MetaData.plist"), metaData))
            std::abort();

        const Vorn::ProjectData data(package);
        const auto ignoreFailure = [](auto getter) {
            try {
                getter();
            } catch (const Vorn::Exception&) {
            }
        };
        ignoreFailure([&] { data.bpm(); });
        ignoreFailure([&] { data.numberOfTracks(); });
        ignoreFailure([&] { data.sampleRate(); });
        ignoreFailure([&] { data.songSignatureNumerator(); });
        ignoreFailure([&] { data.songSignatureDenominator(); });
        ignoreFailure([&] { data.songKey(); });
        ignoreFailure([&] { data.songGenderKey(); });
        data.alternativeCount();
        data.logicVersion();
    } catch (const Vorn::Exception&) {
    } catch (const Plist::Error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = (qInstallMessageHandler(quietMessages), true);
    static QTemporaryDir folder;
    static const QString package = folder.path() + QStringLiteral("/Fuzz.logicx");
    static const bool made = QDir().mkpath(package + QStringLiteral("/Resources"));
    if (!quiet || !made)
        std::abort();

    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    checkBinaryRoundTrip(input);

    if (size < 2)
        return 0;
    const int split = std::min<int>(data[0] | (data[1] << 8), input.size() - 2);
    readPackage(package, input.mid(2, split), input.mid(2 + split));
    return 0;
}
