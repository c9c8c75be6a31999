// SPDX-License-Identifier: MIT
// The black covers of the monitors beside the full-screen saver window's:
// topmost popups owned by the saver window, so they go with it. Input on a
// cover ends the saver by the saver window's rules, through its close.
#ifndef HAMON_SHELL_MONITOR_COVERS_H
#define HAMON_SHELL_MONITOR_COVERS_H

#include <vector>

#include "win32.h"

// A class of its own: a second start, looking for the saver window's class,
// finds the saver window alone.
constexpr char coverClassName[] = "hamon.cover";

// The covers that exist, in creation order: each adds itself when it is
// created and takes itself out when it is destroyed.
extern std::vector<HWND> coverWindows;

// In Saver mode, once saverWindow exists: every monitor but the primary one
// (and any that lies within the saver window) has a cover of its rectangle
// afterwards; a cover whose monitor is gone or changed goes. Called again
// when the monitors change. A cover that cannot be made is left out.
void coverOtherMonitors();

LRESULT CALLBACK coverWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#endif
