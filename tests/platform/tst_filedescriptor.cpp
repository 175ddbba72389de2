/*
 * Tests FileDescriptor, which owns a POSIX descriptor: a moved-from owner holds -1 and closes
 * nothing, and release gives the number back without closing it.
 */
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <QTest>

#include "platform/filedescriptor.h"
#include "support/testenvironment.h"

using Vorn::FileDescriptor;

namespace {

bool isOpen(int descriptor)
{
    // F_GETFD fails with -1 on a number that is not open.
    return ::fcntl(descriptor, F_GETFD) != -1;
}

int openNull()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

class TestFileDescriptor : public QObject
{
    Q_OBJECT

private slots:
    void descriptorIsClosedOnceByItsLastOwner();
    void releasedDescriptorIsLeftOpen();
};

// A descriptor closed twice may close another file opened meanwhile under the same number.
void TestFileDescriptor::descriptorIsClosedOnceByItsLastOwner()
{
    const int first = openNull();
    QVERIFY(first >= 0);
    {
        FileDescriptor owner(first);
        FileDescriptor moved(std::move(owner));
        // Moved-from owners hold -1.
        QCOMPARE(owner.get(), -1);
        FileDescriptor assigned;
        assigned = std::move(moved);
        QCOMPARE(assigned.get(), first);
        QVERIFY(isOpen(first));

        const int second = openNull();
        QVERIFY(second >= 0);
        // Closes the old descriptor and takes the new one.
        assigned.reset(second);
        QVERIFY(!isOpen(first));
        // The lowest free number, `first` again: the moved-from owners' ends must leave it open.
        const int reused = openNull();
        QVERIFY(reused >= 0);
        // Resetting owners that hold -1 must close nothing.
        moved.reset();
        owner.reset();
        QVERIFY(isOpen(reused));
        ::close(reused);
    }
}

void TestFileDescriptor::releasedDescriptorIsLeftOpen()
{
    const int descriptor = openNull();
    QVERIFY(descriptor >= 0);
    {
        FileDescriptor owner(descriptor);
        // The owner gives up the number and holds nothing to close.
        QCOMPARE(owner.release(), descriptor);
        QVERIFY(!owner.isValid());
    }
    QVERIFY(isOpen(descriptor));
    ::close(descriptor);
}

ORVELLE_TEST_MAIN(TestFileDescriptor)
#include "tst_filedescriptor.moc"
