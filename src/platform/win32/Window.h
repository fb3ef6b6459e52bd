#pragma once
// The part of the Windows windows' implementation that the view in
// gui/win32/ uses as well: its own window is the one that other processes
// find by its class, so it answers what they send it as an endpoint would.
#include <windows.h>

namespace orv::platform::win32 {

// The message that asks a window to come to the front (WM_CLOSE asks it to
// close): registered by name, so that every process agrees on its number.
UINT ForegroundMessage();

}  // namespace orv::platform::win32
