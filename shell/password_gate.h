// SPDX-License-Identifier: MIT
// The check made before the running saver may close.
#ifndef HAMON_SHELL_PASSWORD_GATE_H
#define HAMON_SHELL_PASSWORD_GATE_H

#include <cstdint>

#include "win32.h"

// Checks in progress; 0 when idle.
extern int32_t guardDepth;

// The verdicts of verifyBeforeClose.
constexpr int closeAllowed = 0;
constexpr int closeRefused = 1;

// closeAllowed when the saver may close, closeRefused when it must keep
// running. Reads the desktop setting "ScreenSaveUsePassword" and, when it
// asks for a password, lets the system's verifier decide with `window` as
// its parent. Every failure shows
// one message and keeps the saver running. A call made while another check
// is open (from the verifier's modal loop) is refused at once.
int verifyBeforeClose(HWND window);

// LoadLibraryA of `fileName` in the system directory, by full path, so that
// a library of that name in the current or the program's directory is never
// picked up. NULL when the path does not fit or the library does not load.
HMODULE loadSystemLibrary(const char* fileName);

#endif
