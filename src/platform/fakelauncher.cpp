/*
 * Records each open or reveal call with its path, then answers with the preset status.
 */
#include "fakelauncher.h"

namespace Vorn {

int FakeLauncher::open(const QString& path)
{
    m_calls.append({Kind::OPEN, path});
    return m_openStatus;
}

int FakeLauncher::reveal(const QString& path)
{
    m_calls.append({Kind::REVEAL, path});
    return m_revealStatus;
}

} // namespace Vorn
