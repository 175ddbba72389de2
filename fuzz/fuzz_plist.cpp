// Feeds arbitrary bytes to the property-list kit, to the package readers, to the marker file and to
// the package-path rules.
//
// - The whole input is parsed on its own (through the structure checks) and, when it is a property
//   list of at most 64 KiB, its values must survive a binary write and re-read unchanged.
// - The input is split in two at the offset given by its first two bytes (little endian): the first
//   part becomes a package's ProjectInformation.plist, the second its active MetaData.plist.
// - The whole input becomes the package's marker, which is read, then written anew and read back.
// - The input, as UTF-8 text, is taken as a path: its package details must be consistent.

#include <cstdint>
#include <cstdlib>
#include <exception>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/exception.h"
#include "projects/plist/plisterror.h"
#include "projects/plist/plistfile.h"
#include "projects/orvelleplist.h"
#include "projects/projectdata.h"
#include "projects/projectdetails.h"
#include "projects/projectinformation.h"

namespace {

void quietMessages(QtMsgType, const QMessageLogContext&, const QString&)
{}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Larger lists are parsed but not written back: libplist's writer grows an array's lookup table a
// few items at a time, which under the sanitizers' realloc (always a copy) costs the square of the
// array's length and times out, while the program itself only ever writes small lists.
constexpr int largestRoundTrip = 64 * 1024;

void checkBinaryRoundTrip(const QByteArray& input)
{
    try {
        const Plist::Dictionary read = Plist::parse(input);
        if (input.size() > largestRoundTrip)
            return;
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

void checkMarker(const QString& package, const QByteArray& input)
{
    if (!writeFile(package + QStringLiteral("/Resources/Orvelle.plist"), input))
        std::abort();
    const Vorn::ProjectDetails details(package);
    try {
        Vorn::loadOrvellePlistDetails(details);
    } catch (const Plist::Error&) {
    }
    qint64 id = 0;
    for (int i = 0; i < std::min<int>(8, input.size()); ++i)
        id = (id << 8) | static_cast<unsigned char>(input.at(i));
    if (!Vorn::updateOrvellePlist(details, id))
        std::abort();
    const auto stored = Vorn::loadOrvellePlistDetails(details);
    if (!stored || stored->first != id || stored->second != details.sufid.toString().toStdString())
        std::abort();
}

// The package is the first component ending with the extension; the texts fit together.
void checkPathRules(const QByteArray& input)
{
    const QString path = QString::fromUtf8(input);
    const Vorn::ProjectDetails details(path);
    QString extension;
    if (Vorn::isLogicProjectAssetPath(path, extension) != details.valid)
        std::abort();
    if (!details.valid) {
        if (!details.filepath.isEmpty() || !details.filename.isEmpty() || !details.name.isEmpty())
            std::abort();
        return;
    }
    const QString package = details.filepath + details.filename;
    if (details.filename != details.name + extension || !path.startsWith(package) ||
        (path.size() > package.size() && path.at(package.size()) != QLatin1Char('/')) ||
        (!details.filepath.isEmpty() && !details.filepath.endsWith(QLatin1Char('/'))) ||
        details.name.contains(QLatin1Char('/')) || details.filepath.contains(extension + QLatin1Char('/')))
        std::abort();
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
    checkMarker(package, input);
    checkPathRules(input);

    if (size < 2)
        return 0;
    const int split = std::min<int>(data[0] | (data[1] << 8), input.size() - 2);
    readPackage(package, input.mid(2, split), input.mid(2 + split));
    return 0;
}
