// A file replaced whole holds either its new content or its previous one, whichever step of the
// write fails: a full disk never leaves it cut short behind a write that said it succeeded.

#include <cerrno>

#include <sys/mount.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "platform/filereplace.h"
#include "support/packagefactory.h"
#include "support/testenvironment.h"

using OrvelleTest::PackageFactory;
using Vorn::FileReplace;

// Needed so Step can serve as a QTest data column.
Q_DECLARE_METATYPE(FileReplace::Step)

class TestFileReplace : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void newContentReplacesTheFileWhole();
    void failedStepLeavesThePreviousFile_data();
    void failedStepLeavesThePreviousFile();
    void fullFileSystemLeavesThePreviousFile_data();
    void fullFileSystemLeavesThePreviousFile();
};

// Clears the failure hook after every test, so a test that stopped early cannot make later
// replacements fail.
void TestFileReplace::cleanup()
{
    FileReplace::failStepForTesting(std::nullopt);
}

void TestFileReplace::newContentReplacesTheFileWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("record");
    QVERIFY(PackageFactory::writeFile(path, QByteArray(50000, 'o')));
    const QByteArray content(70000, 'n');
    QString error;
    QVERIFY2(FileReplace::replace(path, content, &error), qPrintable(error));
    QCOMPARE(PackageFactory::readFile(path), content);
    // The replaced file is the only one left, so nothing staged stays beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"record"});
}

void TestFileReplace::failedStepLeavesThePreviousFile_data()
{
    QTest::addColumn<FileReplace::Step>("step");
    QTest::addColumn<QString>("said");
    QTest::newRow("create") << FileReplace::Step::CREATE << "could not create";
    QTest::newRow("write") << FileReplace::Step::WRITE << "could not write";
    QTest::newRow("sync") << FileReplace::Step::SYNC << "could not sync";
    QTest::newRow("close") << FileReplace::Step::CLOSE << "could not close";
    QTest::newRow("rename") << FileReplace::Step::RENAME << "could not rename";
}

void TestFileReplace::failedStepLeavesThePreviousFile()
{
    QFETCH(FileReplace::Step, step);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString path = dir.filePath("record");
    QVERIFY(PackageFactory::writeFile(path, "previous"));
    // Makes only this step fail during the next replacement.
    FileReplace::failStepForTesting(step);
    QString error;
    QVERIFY(!FileReplace::replace(path, "next", &error));
    QVERIFY2(error.startsWith(said), qPrintable(error));
    QCOMPARE(PackageFactory::readFile(path), QByteArray("previous"));
    // Nothing staged is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"record"});
}

void TestFileReplace::fullFileSystemLeavesThePreviousFile_data()
{
    // Free bytes left on the small file system before the replacement: none, or less than the
    // 10202 it needs.
    QTest::addColumn<int>("room");
    QTest::newRow("full") << 0;
    QTest::newRow("room for part of it") << 8192;
}

// A small file system of its own, filled up: the write runs out of room at the write or its flush.
void TestFileReplace::fullFileSystemLeavesThePreviousFile()
{
    QFETCH(int, room);
    QTemporaryDir dir;
    const QByteArray mountPoint = QFile::encodeName(dir.path());
    // A 64 KiB tmpfs over the temporary directory, so filling it touches no other file system.
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
        QSKIP("A small file system cannot be mounted here (it needs root and a mount namespace that allows "
              "it)");
    // Declared after the directory, so the unmount runs before the directory is removed; the lazy
    // detach works even while something holds it open.
    const auto unmount = qScopeGuard([&] { ::umount2(mountPoint.constData(), MNT_DETACH); });
    const QString path = dir.filePath("record");
    QVERIFY(FileReplace::replace(path, QByteArray(1000, 'p')));

    // Fills what is left, then frees `room` bytes of it.
    QFile filler(dir.filePath("filler"));
    // Unbuffered, so each write reaches the file system and a short one shows at once.
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'f');
    // Stops at the first write that does not take a whole block, which means the file system is
    // full.
    while (filler.write(block) == block.size()) {
    }
    // Gives back `room` bytes, never shrinking the file below zero length.
    QVERIFY(filler.resize(std::max<qint64>(0, filler.size() - room)));
    filler.close();

    QString error;
    QVERIFY(!FileReplace::replace(path, QByteArray(10202, 'n'), &error));
    // The error must name the out-of-space failure.
    QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))), qPrintable(error));
    QCOMPARE(PackageFactory::readFile(path), QByteArray(1000, 'p'));
    // Hidden files are listed too, so a staged file left behind with a leading dot would show up.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"filler", "record"}));
}

ORVELLE_TEST_MAIN(TestFileReplace)
#include "tst_filereplace.moc"
