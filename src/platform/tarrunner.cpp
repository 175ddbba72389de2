/*
 * Defines the runner's destructor out of line and makes `standard()` return a new GnuTarRunner.
 */
#include "tarrunner.h"

#include "platform/gnutarrunner.h"

namespace Vorn {

TarRunner::~TarRunner() = default;

std::shared_ptr<TarRunner> TarRunner::standard()
{
    return std::make_shared<GnuTarRunner>();
}

} // namespace Vorn
