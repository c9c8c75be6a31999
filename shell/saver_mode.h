// SPDX-License-Identifier: MIT
// The screen-saver switches on the command line and the mode they select.
#ifndef HAMON_SHELL_SAVER_MODE_H
#define HAMON_SHELL_SAVER_MODE_H

#include <cstdint>

#include "win32.h"

enum SaverMode : int16_t { Configure = 0, Preview = 1, Saver = 2, ChangePassword = 3 };

// Written once by parseCommandLine (through the entry), read by the window.
extern SaverMode saverMode;
extern HWND parentWindow;

// The results of parseCommandLine.
constexpr int modeSet = 0;
constexpr int noSwitchFound = 1;

// Finds the first switch of the table ("-c" ... "/A") anywhere in the text and
// reads the decimal window handle after it; no number means the foreground
// window. Returns modeSet, or noSwitchFound when a non-empty line holds no
// switch (the mode is then left alone). An empty line selects Configure.
int parseCommandLine(const char* commandLine, HWND& parentWindowOut, SaverMode& modeOut);

#endif
