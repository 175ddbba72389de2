#pragma once

#include <stdexcept>
#include <string>

namespace Plist {

// Every failure of the property-list kit: a file that cannot be read or written, data that is no
// well-formed property list, a top object of the wrong kind or a typed read of another kind.
class Error : public std::runtime_error
{
public:
    explicit Error(const std::string& message);
};

} // namespace Plist
