#include "launcher.h"

namespace Vorn {

Launcher::~Launcher() = default;

} // namespace Vorn
