#pragma once

#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace OrvelleTest {

// A library of synthetic packages in artist and album folders, changed on disk by the actions a
// user takes (renames, moves, copies, saves, deletes, folder renames), one at a time or as a seeded
// random burst. It keeps the model of what the catalogue must end up holding: where each package is,
// its tempo, and for the packages of the first search their record id with the rating and notes the
// user gave it. GUI thread only.
class BurstLibrary
{
public:
    struct Package
    {
        QString path; // the package folder, without a trailing "/"
        double tempo = 0;
        // The record the package had at the first search; 0 for a copy, which gets a new record.
        qint64 recordId = 0;
        int rating = 0;
        QString notes;
    };

    BurstLibrary(QString root, quint32 seed);

    // Writes artists x albums x songs packages, each with a tempo of its own, under root().
    bool build(int artists, int albums, int songs);
    // Once the catalogue holds every package: takes each package's record id and gives the record a
    // rating and notes of its own, through the task queue. False when a package has no record.
    bool adoptRecords();

    // One random action, drawn from the seed; returns what it did, or an empty text when a file
    // operation failed.
    QString applyRandomChange();

    // The single actions; `index` into packages(), `folder` an absolute folder path. A copy is
    // appended to packages(); a removed package leaves it.
    bool renamePackage(int index, const QString& newName);
    bool movePackage(int index, const QString& folder);
    bool copyPackage(int index, const QString& folder, const QString& copyName);
    bool savePackage(int index, double tempo);
    bool removePackage(int index);
    bool renameFolder(const QString& folder, const QString& newName);

    QString root() const { return m_root; }
    const QList<Package>& packages() const { return m_packages; }
    // The folders that hold packages, and the folders that hold those, as they are now.
    QStringList albumFolders() const { return m_albums; }
    QStringList artistFolders() const { return m_artists; }
    // The path of the package named `name` (without extension) in `folder`.
    static QString packageIn(const QString& folder, const QString& name);
    static QString nameOf(const QString& packagePath);

private:
    QString uniqueName(const QString& base);
    QString randomFolderChange();
    void replaceFolderPrefix(const QString& from, const QString& to);

    QString m_root;
    QRandomGenerator m_random;
    QList<Package> m_packages;
    QStringList m_albums;
    QStringList m_artists;
    int m_names = 0;
    double m_nextTempo = 200.5;
};

} // namespace OrvelleTest
