/*
 * External programs run through QProcess to completion on the calling thread. The two variants
 * differ in where standard error goes and in what they return. Both share runToEnd, which blocks
 * without a time-out.
 */
#include "systemcall.h"

#include <stdexcept>

#include <QProcess>

namespace Vorn {

namespace {

// Starts the program and waits for it; throws when it cannot be started.
void runToEnd(QProcess& process, const QString& program, const QStringList& arguments)
{
    process.setProgram(program);
    process.setArguments(arguments);
    // ReadOnly leaves the child's standard input closed to writes from this side.
    process.start(QIODevice::ReadOnly);
    // With -1 the wait never times out; only a failure to start throws.
    if (!process.waitForStarted(-1))
        throw std::runtime_error("popen() failed!");
    // The result is not checked, and the output is read from QProcess's buffers afterwards.
    process.waitForFinished(-1);
}

} // namespace

QString systemCall(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // Standard error passes straight to this process's own stderr, so only standard output is
    // captured.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    runToEnd(process, program, arguments);
    return QString::fromUtf8(process.readAllStandardOutput());
}

SystemCallResult systemCallWithStatus(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    runToEnd(process, program, arguments);
    SystemCallResult result;
    // After a crash the exit code carries no meaning, which is why succeeded() tests `crashed`
    // first.
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    result.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    result.standardError = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace Vorn
