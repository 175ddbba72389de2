#pragma once

#include <string>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include "projects/plist/plistvalue.h"
#include "projects/projectinformation.h"

namespace Vorn {

class PackageFolder;

// Reader of a package's information list and of the active alternative's "MetaData.plist".
// Read whole in the constructor; a missing or mistyped metadata key throws only when its getter
// is called. Runs on the caller's thread.
class ProjectData : public QObject
{
    Q_OBJECT

public:
    // `packagePath` is the package folder itself, without a trailing "/". Throws
    // Vorn::IOException or Plist::Error when either list cannot be read.
    explicit ProjectData(const QString& packagePath, QObject* parent = nullptr);
    // The same for an open package folder: both lists are read beneath it, without following a
    // link (one on the way throws "Links inside a project package are not followed.").
    explicit ProjectData(const PackageFolder& package, QObject* parent = nullptr);

    // "BeatsPerMinute", stored as an integer or a real.
    double bpm() const;
    qint64 numberOfTracks() const;
    qint64 sampleRate() const;
    qint64 songSignatureNumerator() const;
    qint64 songSignatureDenominator() const;
    QString songKey() const;
    QString songGenderKey() const;

    qint64 alternativeCount() const { return info.getAlternativesCount(); }
    QDateTime created() const { return info.getCreatedAt(); }
    QDateTime lastModified() const { return info.getLastModifiedAt(); }
    QString logicVersion() const { return info.getLastSavedWithVersion(); }
    QString projectExtension() const { return m_projectExtension; }

    // The metadata value under `key` (one of those the getters above read), for T = qint64, double
    // or std::string. Throws Vorn::IOException when the key is absent or holds another kind.
    template <typename T> T getMetaData(const char* key) const;

    // Reads the "MetaData.plist" of `folder` (relative to the package, such as "Alternatives/000")
    // as the catalogue reads the active alternative's: opened beneath the package without following
    // links, a regular file only, through the bounded property-list reader. Throws
    // Vorn::IOException or Plist::Error. The repair judges its candidate folders with it.
    static Plist::Dictionary readMetaData(const PackageFolder& package, const QString& folder);

private:
    // With `keys`, only their values are kept (see Plist::parse).
    static Plist::Dictionary readMetaData(const PackageFolder& package, const QString& folder,
                                          const Plist::KeyNames* keys);

    QString m_projectExtension;
    Plist::Dictionary metaData;
    ProjectInformation info;
};

} // namespace Vorn
