/*
 * Records each open or reveal call and answers with the stored result through a zero-delay timer
 * on the application object.
 */
#include "fakelauncher.h"

#include <utility>

#include <QCoreApplication>
#include <QTimer>

namespace Vorn {

void FakeLauncher::open(const QString& path, Done done)
{
    m_calls.append({Kind::OPEN, path});
    answer(m_openResult, std::move(done));
}

void FakeLauncher::reveal(const QString& path, Done done)
{
    m_calls.append({Kind::REVEAL, path});
    answer(m_revealResult, std::move(done));
}

Launcher::Result FakeLauncher::fromStatus(int status)
{
    return {status == 0 ? Outcome::TAKEN : Outcome::REFUSED, status};
}

void FakeLauncher::answer(const Result& result, Done done)
{
    // A null callback is only recorded. The result is copied into the timer's lambda, so a later
    // setter does not change an answer already queued.
    if (done)
        QTimer::singleShot(0, QCoreApplication::instance(),
                           [result, done = std::move(done)] { done(result); });
}

} // namespace Vorn
