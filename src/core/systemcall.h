#pragma once

#include <QString>
#include <QStringList>

namespace Vorn {

// What a finished program left behind, for callers that must tell success from failure.
struct SystemCallResult
{
    int exitCode = -1;
    bool crashed = false;
    QString standardOutput;
    QString standardError;

    bool succeeded() const { return !crashed && exitCode == 0; }
};

// Runs a program directly, each argument passed on its own and no shell in between, waits (without a
// time-out) on the calling thread until it ends and returns its standard output decoded as UTF-8.
// Standard error goes to our own; the exit status is not examined. Throws std::runtime_error
// "popen() failed!" when the program cannot be started.
QString systemCall(const QString& program, const QStringList& arguments);

// The same, but also captures standard error and reports how the program ended.
SystemCallResult systemCallWithStatus(const QString& program, const QStringList& arguments);

} // namespace Vorn
