// SPDX-License-Identifier: MIT
// The layer's process-wide state shared between its source files.
#ifndef HAMON_PLATFORM_POSIX_LAYER_STATE_H
#define HAMON_PLATFORM_POSIX_LAYER_STATE_H

#include <memory>
#include <string>
#include <vector>

#include "display/display.h"
#include "windows_api.h"

namespace posix_layer {

struct DeviceContext {
  uint32_t magic;  // tells a real context from a stray pointer
  HWND window;     // NULL for the screen
  int stretchMode;
};
constexpr uint32_t DC_MAGIC = 0x44435850;

struct WindowClass {
  std::string name;
  WNDCLASSA info;
  ATOM atom;
};

struct WindowRecord {
  HWND handle;
  NativeWindow native;
  const WindowClass* windowClass;
  std::string title;
  DWORD style, exStyle;
  HWND parent;  // parent (child windows) or owner (popups)
  int x, y, width, height;
  bool alive;
  bool destroying;
  DeviceContext dc;
};

// The layer's functions that other files of the layer call, by the file
// that defines them.

// windows.cpp
// Windows created by this process, alive or not (records stay allocated so a
// window procedure may keep using its handle while its window goes away).
WindowRecord* findWindow(HWND window);
WindowRecord* findByNative(NativeWindow native);
const std::vector<std::unique_ptr<WindowRecord>>& allWindows();
LRESULT callProc(WindowRecord* w, UINT message, WPARAM wParam, LPARAM lParam);
// The display destroyed the window (its parent went away): the window
// procedure hears of it as if DestroyWindow had been called.
void windowGoneNatively(WindowRecord* w);
void resetWindows();

// window_classes.cpp
// By name (any case) or by atom.
const WindowClass* findClass(LPCSTR name);
void resetClasses();

// monitors.cpp
// The monitors in screen coordinates, the primary one first.
std::vector<RECT> monitorRects();
// Tests: these monitors instead of the display's screen (empty: the screen).
void layOutMonitors(const std::vector<RECT>& monitors);
void resetMonitors();

// messages.cpp
void fillMessage(MSG* msg, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The posted messages waiting, oldest first.
std::vector<MSG> postedMessages();
void resetMessages();

// timers.cpp
// For GetMessageA's window and filter: true with `msg` filled when a timer
// is due now (it is then due again an interval later); otherwise false, with
// the milliseconds until the next one is due in `waitMs` (-1: none).
bool takeDueTimer(HWND window, UINT filterMin, UINT filterMax, MSG* msg, int64_t* waitMs);
void killTimersOf(HWND window);
int activeTimerCount();
void resetTimers();

// cursor.cpp
int cursorShowCount();
// A pointer event of a display that cannot move the pointer, moved by what
// SetCursorPos asked for.
void shiftPointerEvent(DisplayEvent* e);
void resetCursor();

// device_contexts.cpp
DeviceContext* checkDC(HDC dc);
void resetDeviceContexts();

// last_error.cpp
void resetLastError();

// modules.cpp
void resetModules();

// process.cpp
// From now on SIGTERM, SIGINT, SIGUSR1 and SIGHUP ask the program to end
// (once; a second one ends it at once), even when they were ignored or
// blocked; only a SIGHUP ignored from the start stays ignored.
void watchEndSignals();
// The signal that asked the program to end, or 0.
int endSignalled();
// Back to the signal handling from before watchEndSignals (tests).
void resetEndSignals();
// True when a daemon's or locker's conventions started the program, to draw
// into the window they gave.
bool drawsForDaemon();
// True when the process's arguments ask it to draw into a given window (a
// daemon's conventions, or a preview): such a window is an X window.
bool argumentsNameAWindow();

// locker/locker.cpp: PASSWORD.CPL's stand-in, which hands the check to a screen
// locker ($HAMON_LOCKER, else the display's: xsecurelock on X11, swaylock on
// Wayland, from PATH; else the session's own on the session bus).
bool lockerAvailable();
// Lets go of the saver's grabs and shows the cursor, runs the locker while
// the saver's messages keep being dispatched, then takes the grabs back and
// hides the cursor. Non-zero only when the locker ended by itself with exit
// status 0 (the user unlocked it), or when the session's locker reports
// its lock active (the lock screen asks for the password).
BOOL WINAPI lockerVerifyScreenSavePwd(HWND parent);
// GetMessageA's wait: the display's, also ended when a running locker ends.
bool waitForInput(int64_t timeoutMs);

// registry/registry.cpp
void resetRegistryCache();

// display/x11/x11_frames.cpp
// Tests (posix_test.h): the fences of the x11 frames opened from now on
// start `tokens` short of the wrap of their count (0: where the program's
// start); how many waits on a fence there were, and how many of them gave up
// at their deadline.
void startX11FencesBeforeWrap(uint32_t tokens);
struct X11FenceWaits {
  long waits, atDeadline;
};
X11FenceWaits x11FenceWaits();

// The virtual-time limit and what the headless display recorded live in the
// headless display; see posix_test.h.

}  // namespace posix_layer

#endif
