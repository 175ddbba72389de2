#pragma once

#include <QList>
#include <QRandomGenerator>
#include <QSet>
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
        // Made as a new project, not copied from another: it never holds a record of the first
        // search, whatever inode the file system gave it.
        bool fresh = false;
    };

    BurstLibrary(QString root, quint32 seed);

    // Writes artists x albums x songs packages, each with a tempo of its own, under root().
    bool build(int artists, int albums, int songs);
    // Writes a second library under `secondRoot`, monitored as well. From then on the random actions
    // also take in both libraries at once: folder copies and deletes, moves between them, packages
    // replaced by others, saves in place, packages moved into a new folder that is then renamed, and
    // packages moved out of both and back.
    bool buildSecond(const QString& secondRoot, int artists, int albums, int songs);
    // Once the catalogue holds every package: takes each package's record id and gives the record a
    // rating and notes of its own, through the task queue. False when a package has no record.
    bool adoptRecords();

    // One random action, drawn from the seed; returns what it did, or an empty text when a file
    // operation failed.
    QString applyRandomChange();
    // From then on, some random actions of a library in two folders make new projects right after a
    // package or folder was removed, as a file system that hands a removed folder's inode to the
    // next one made puts them to the test: a new project in a deleted package's place or elsewhere,
    // and a package renamed, deleted, a folder made, packages moved into it and the folder moved to
    // the other monitored folder.
    void enableNewProjects() { m_newProjects = true; }

    // The single actions; `index` into packages(), `folder` an absolute folder path. A copy is
    // appended to packages(); a removed package leaves it.
    bool renamePackage(int index, const QString& newName);
    bool movePackage(int index, const QString& folder);
    bool copyPackage(int index, const QString& folder, const QString& copyName);
    bool savePackage(int index, double tempo);
    // Writes every file of the package again where it is.
    bool savePackageInPlace(int index, double tempo);
    bool removePackage(int index);
    // Makes a new project `name` in `folder` (appended to packages()); its path, or an empty text.
    QString createPackage(const QString& folder, const QString& name);
    bool renameFolder(const QString& folder, const QString& newName);
    // Moves the package to `place`, a package path where nothing is.
    bool movePackageTo(int index, const QString& place);
    // Deletes the package `replaced` and renames `mover` onto its place, as saving a project over
    // another does; with `keepFolder`, the replaced package's folder is emptied and renamed over
    // instead. The replaced package leaves packages().
    bool replacePackage(int replaced, int mover, bool keepFolder);
    // Copies a folder with everything in it, as a file manager does; the copied packages are
    // appended to packages().
    bool copyFolder(const QString& folder, const QString& target);
    bool removeFolder(const QString& folder);
    // Moves a folder to another parent folder, keeping its name unless one there has it.
    bool moveFolder(const QString& folder, const QString& parent);
    // Moves the package out of every monitored folder, and one moved out back into `folder`.
    bool movePackageOut(int index);
    bool movePackageBack(int outside, const QString& folder);

    QString root() const { return m_root; }
    const QList<Package>& packages() const { return m_packages; }
    // The ids of the records the packages of the first search were given, of those that still
    // exist, in the monitored folders or moved out of them. A deleted package's record may go to a
    // copy of it (a move made by copying).
    QSet<qint64> liveOriginalIds() const;
    // The ids of every record the first search made, of packages deleted since too.
    QSet<qint64> originalIds() const { return m_originalIds; }
    // The folders that hold packages, and the folders that hold those, as they are now.
    QStringList albumFolders() const { return m_albums; }
    QStringList artistFolders() const { return m_artists; }
    // The path of the package named `name` (without extension) in `folder`.
    static QString packageIn(const QString& folder, const QString& name);
    static QString nameOf(const QString& packagePath);

private:
    bool buildUnder(const QString& root, int artists, int albums, int songs);
    QString uniqueName(const QString& base);
    QString randomFolderChange();
    QString randomMixedChange();
    QString randomNewProject();
    // Moves one to three packages drawn at random into `folder`, listing their former paths.
    bool moveRandomPackagesInto(const QString& folder, QStringList* moved);
    QString randomAlbumIn(const QString& root);
    QString otherRootOf(const QString& path) const;
    void replaceFolderPrefix(const QString& from, const QString& to);

    QString m_root;
    // Empty for a library in one folder.
    QString m_secondRoot;
    // Beside the root, not monitored.
    QString m_outside;
    QRandomGenerator m_random;
    QList<Package> m_packages;
    QList<Package> m_movedOut;
    QSet<qint64> m_originalIds;
    QStringList m_albums;
    QStringList m_artists;
    int m_names = 0;
    bool m_newProjects = false;
    double m_nextTempo = 200.5;
};

} // namespace OrvelleTest
