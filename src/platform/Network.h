#pragma once
#include <string>

namespace orv::platform {

// The last IPv4 address that this computer's host name resolves to, dotted;
// empty when the name does not resolve.
std::string LocalAddress();

}  // namespace orv::platform
