// SPDX-License-Identifier: MIT
// The saver's one window: a full-screen topmost popup, or a child filling the
// preview window. It draws a frame of the ripple field on every timer tick.
#ifndef HAMON_SHELL_SAVER_WINDOW_H
#define HAMON_SHELL_SAVER_WINDOW_H

#include <cstdint>

#include "win32.h"

// The window class (also what a second start looks for) and the title.
constexpr char saverClassName[] = "MIREL.vrt";
constexpr char saverWindowTitle[] = "Screen Saver";

extern HWND saverWindow;
// Cursor position when the full-screen window was created.
extern POINT savedCursor;
// Mouse moves since creation or since the last refused close.
extern uint16_t mouseMoveCount;
// The first moves after creation (or a refused close) never close the saver;
// after them a move closes it when it is more than moveTolerance pixels from
// savedCursor on both axes.
constexpr uint16_t ignoredMoves = 6;
constexpr int16_t moveTolerance = 3;
// The program module, set by the entry before any window exists.
extern HINSTANCE moduleInstance;

// The results of createSaverWindow.
constexpr int windowCreated = 0;
constexpr int windowNotCreated = 1;

// Registers the class and creates the window for saverMode; sets screenWidth
// and screenHeight. windowCreated when the window exists, windowNotCreated
// when the class or the window could not be made.
int createSaverWindow(bool isPreview);

LRESULT CALLBACK saverWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Copies the whole of frameImage to the window's top-left corner in one call.
void present(HDC dc);

#endif
