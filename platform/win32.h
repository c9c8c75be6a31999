// SPDX-License-Identifier: MIT
// The one header through which the shell reaches the Windows API. On Windows
// it is the system's own; elsewhere our layer in posix/ provides the same
// names, types and constants for exactly the calls the shell makes.
#ifndef HAMON_PLATFORM_WIN32_H
#define HAMON_PLATFORM_WIN32_H

#ifdef _WIN32
#include <windows.h>

// commctrl.h builds on the types of windows.h.
#include <commctrl.h>
#else
#include "posix/windows_api.h"
#endif

#endif
