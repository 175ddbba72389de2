#pragma once

#include <QList>
#include <QString>

#include "platform/launcher.h"

namespace Vorn {

// Launcher for tests: records what it was asked to do at once and answers, from the event loop as
// the real one does, with the results it was given (TAKEN by default).
class FakeLauncher : public Launcher
{
public:
    enum class Kind
    {
        OPEN,
        REVEAL
    };

    struct Call
    {
        Kind kind;
        QString path;
    };

    void open(const QString& path, Done done) override;
    void reveal(const QString& path, Done done) override;

    void setOpenResult(Result result) { m_openResult = result; }
    void setRevealResult(Result result) { m_revealResult = result; }
    // 0 is TAKEN, any other status REFUSED with that status.
    void setOpenStatus(int status) { m_openResult = fromStatus(status); }
    void setRevealStatus(int status) { m_revealResult = fromStatus(status); }

    QList<Call> calls() const { return m_calls; }
    void clear() { m_calls.clear(); }

private:
    static Result fromStatus(int status);
    static void answer(const Result& result, Done done);

    QList<Call> m_calls;
    Result m_openResult;
    Result m_revealResult;
};

} // namespace Vorn
