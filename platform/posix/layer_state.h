// The layer's process-wide state shared between its source files.
#ifndef HAMON_PLATFORM_POSIX_LAYER_STATE_H
#define HAMON_PLATFORM_POSIX_LAYER_STATE_H

#include <memory>
#include <string>
#include <vector>

#include "display.h"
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

// Windows created by this process, alive or not (records stay allocated so a
// window procedure may keep using its handle while its window goes away).
WindowRecord* findWindow(HWND window);
const std::vector<std::unique_ptr<WindowRecord>>& allWindows();
DeviceContext* checkDC(HDC dc);

// Forgets every window, class, timer and queued message (tests).
void resetWindows();
void resetModules();
void resetRegistryCache();

// The virtual-time limit and what the headless display recorded live in the
// headless display; see posix_test.h.

}  // namespace posix_layer

#endif
