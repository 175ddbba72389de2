#pragma once

#include <QList>
#include <QString>

#include "platform/launcher.h"

namespace Vorn {

// Launcher for tests: records what it was asked to do and answers with the statuses it was given.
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

    int open(const QString& path) override;
    int reveal(const QString& path) override;

    // The status the next calls return (default 0).
    void setOpenStatus(int status) { m_openStatus = status; }
    void setRevealStatus(int status) { m_revealStatus = status; }

    QList<Call> calls() const { return m_calls; }
    void clear() { m_calls.clear(); }

private:
    QList<Call> m_calls;
    int m_openStatus = 0;
    int m_revealStatus = 0;
};

} // namespace Vorn
