/*
 * Defines the out-of-line virtual destructor of the abstract stream interface.
 */
#include "fileeventstream.h"

namespace Vorn {

FileEventStream::~FileEventStream() = default;

} // namespace Vorn
