// SPDX-License-Identifier: MIT
// What tests may do to the layer: start over on a headless display of a
// chosen size, script input at virtual times, stand in for other programs'
// windows and for modules, and read what the display recorded.
#ifndef HAMON_PLATFORM_POSIX_POSIX_TEST_H
#define HAMON_PLATFORM_POSIX_POSIX_TEST_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "windows_api.h"

namespace posix_test {

// Forgets every window, class, timer, queued message, open registry key,
// module double and laid-out monitor, and selects a new headless display: virtual time 0, the
// cursor in the middle of the screen, nothing recorded.
void reset(int screenWidth = 1024, int screenHeight = 768);
// The monitors EnumDisplayMonitors reports, in screen coordinates, the
// primary one first, instead of one of the screen's size (until reset).
void layOutMonitors(const std::vector<RECT>& monitors);
// A blocked GetMessageA that would pass this virtual time ends the message
// loop instead (as GetMessageA returning 0).
void setTimeLimit(uint64_t ms);
uint64_t now();
bool timedOut();

// Scripted input at virtual time `at`. Coordinates are client coordinates of
// the target window; NULL targets the window that took the input, else the
// newest window of the process.
void keyDown(uint64_t at, unsigned virtualKey, bool alt = false, HWND target = NULL);
void keyUp(uint64_t at, unsigned virtualKey, bool alt = false, HWND target = NULL);
// button: 1 left, 2 middle, 3 right.
void buttonDown(uint64_t at, int button, int x, int y, HWND target = NULL);
void buttonUp(uint64_t at, int button, int x, int y, HWND target = NULL);
void mouseMove(uint64_t at, int x, int y, HWND target = NULL);
// Runs `action` from inside the message loop at that virtual time.
void at(uint64_t at, std::function<void()> action);

// Windows of other programs. A top-level one may carry a class name for
// FindWindowA to see.
HWND addForeignWindow(int x, int y, int width, int height, const char* className = nullptr,
                      HWND parent = NULL);
void closeForeignWindow(HWND window);
void resizeForeignWindow(HWND window, int width, int height);
void setForegroundWindow(HWND window);

// Makes the headless display like a compositor's: the pointer cannot be
// moved, and where it is is known only once a scripted pointer event has
// come; other programs' windows cannot be seen, and `otherSaverShown`
// answers whether another process shows one of ours; its own screen locker
// is `locker` (null: none can lock it).
void likeACompositor(bool otherSaverShown, const char* locker);

// What the display recorded.
struct Frame {
  HWND window;
  int x, y, width, height;
  uint64_t time;
};
std::vector<Frame> frames();
struct Fill {
  HWND window;
  RECT rect;
  uint32_t rgb;
};
std::vector<Fill> fills();
struct MessageBoxRecord {
  HWND owner;
  std::string text, caption;  // as passed (CP932)
  std::string textUtf8, captionUtf8;
  UINT type;
  uint64_t time;
};
std::vector<MessageBoxRecord> messageBoxes();
// Runs from inside every MessageBoxA call, as its modal loop would.
void onMessageBox(std::function<void()> action);
// 0xRRGGBB of a pixel of one of our windows (what FillRect and
// SetDIBitsToDevice left there), or 0xFFFFFFFF outside it.
uint32_t pixel(HWND window, int x, int y);
long nonBlackPixels(HWND window);

POINT cursorPos();
bool cursorVisible();
int cursorShowCount();
// The window that took the keyboard and pointer, or NULL.
HWND inputWindow();
// Whether that window holds the keyboard and pointer grabs now, and how often
// the layer let go of them and took them back.
bool inputHeld();
int inputReleases();
int inputRetakes();

struct WindowInfo {
  HWND handle;
  std::string className, title;
  DWORD style, exStyle;
  HWND parent;
  int x, y, width, height;
  bool alive;
  bool visible;
};
// Every window this process created, in creation order, destroyed ones too.
std::vector<WindowInfo> windows();
// The posted messages waiting in the queue, oldest first (not taken).
std::vector<MSG> postedMessages();
int activeTimers();

// Module doubles for LoadLibraryA: replace the stand-in of that name.
void registerModule(const char* name, std::vector<std::pair<const char*, FARPROC>> procs);
void removeModule(const char* name);
int moduleLoads(const char* name);
int moduleFrees(const char* name);

int openRegistryKeys();
// The n-th fallible step of the registry from now (a file call or an
// allocation) fails; 0 injects nothing. The steps still to go before it
// (0 once it has happened, or when nothing is injected).
void failRegistryStep(int n);
int registryStepsBeforeFailure();
// The names of the registry's fallible steps taken since reset() or the last
// call, in order: "allocation", "stat", "open", "read", "write",
// "flush file", "rename", "flush directory"...
std::vector<std::string> takeRegistrySteps();

// x11: the fences that tell when the server has read a frame (one token per
// frame, counted up and wrapping) start `tokens` short of the wrap in the
// x11 frames opened from now on; 0 starts them where the program's start.
void startX11FencesBeforeWrap(uint32_t tokens);
// x11: the waits on those fences so far, and how many of them ran to their
// deadline (the server's answer never seen) instead of ending on it.
struct X11FenceWaits {
  long waits, atDeadline;
};
X11FenceWaits x11FenceWaits();

// Waits until the display in use has done everything asked of it so far
// (x11: the server has taken every frame). Works on any display.
void syncDisplay();

}  // namespace posix_test

#endif
