#pragma once
#include <string>

namespace orv::platform {

// The last IPv4 address that this computer's host name resolves to, dotted;
// empty when the name does not resolve.
std::string LocalAddress();

// A TCP port of 127.0.0.1 that nothing listened on a moment ago, for the
// servers that tests and benchmarks start; 0 when none could be found.
int FreeLoopbackPort();

}  // namespace orv::platform
