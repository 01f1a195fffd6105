// The failure that a handler's error trap catches and ends the handler on, silently.
#pragma once

#include <stdexcept>

namespace tk {

class TrappedError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace tk
