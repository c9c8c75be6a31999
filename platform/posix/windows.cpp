// SPDX-License-Identifier: MIT
// Windows: their records, creation and destruction, their geometry, finding
// them, and the default window procedure.
#include <strings.h>

#include <memory>
#include <vector>

#include "display/display.h"
#include "layer_state.h"
#include "windows_api.h"

namespace posix_layer {
namespace {

std::vector<std::unique_ptr<WindowRecord>> windows;
// What FindWindowA answers for another process's window on a display that
// cannot name it: above the 29 bits of an X window id, and no window of ours.
const HWND kOtherProcessWindow = (HWND)(uintptr_t)0x20000000;

// Whether a handle names a window: one of ours, or one the display knows.
bool windowExists(HWND window) {
  if (!window) return false;
  if (findWindow(window)) return true;
  // A handle with no live record is taken as the display's own window number, so windows of other
  // programs can be named too.
  return display().windowExists((NativeWindow)(uintptr_t)window);
}

// The record of a window the display has just created.
WindowRecord* addRecord(NativeWindow native, const WindowClass* windowClass,
                        const WindowRequest& request, DWORD style, DWORD exStyle, HWND parent) {
  auto record = std::make_unique<WindowRecord>();
  WindowRecord* w = record.get();
  w->handle = (HWND)(uintptr_t)native;
  w->native = native;
  // Points into the class list, so resetClasses leaves this pointer dangling: the record must not
  // be used after it.
  w->windowClass = windowClass;
  w->title = request.title;
  w->style = style;
  w->exStyle = exStyle;
  w->parent = parent;
  w->x = request.x;
  w->y = request.y;
  w->width = request.width;
  w->height = request.height;
  w->alive = true;
  w->destroying = false;
  w->dc = {DC_MAGIC, w->handle, BLACKONWHITE};
  // Listed before any message is sent, so that findWindow already works inside WM_NCCREATE.
  windows.push_back(std::move(record));
  return w;
}

bool topmostPopup(DWORD style, DWORD exStyle) {
  return !(style & WS_CHILD) && (style & WS_POPUP) && (exStyle & WS_EX_TOPMOST);
}

void destroyWindowTree(WindowRecord* w, bool destroyNative) {
  w->destroying = true;
  // The windows it owns go first, as on Windows. By index: a window
  // procedure may create windows while it is told of its end.
  for (size_t i = 0; i < windows.size(); ++i) {
    WindowRecord* owned = windows[i].get();
    if (owned->alive && !owned->destroying && owned->parent == w->handle &&
        !(owned->style & WS_CHILD))
      destroyWindowTree(owned, true);
  }
  callProc(w, WM_DESTROY, 0, 0);
  for (auto& child : windows)
    if (child->alive && !child->destroying && child->parent == w->handle &&
        (child->style & WS_CHILD))
      destroyWindowTree(child.get(), false);
  callProc(w, WM_NCDESTROY, 0, 0);
  killTimersOf(w->handle);
  if (destroyNative) display().destroyWindow(w->native);
  w->alive = false;
}

}  // namespace

// Calls the procedure directly, without the queue. It may destroy the window, so test w->alive
// afterwards before going on.
LRESULT callProc(WindowRecord* w, UINT message, WPARAM wParam, LPARAM lParam) {
  return w->windowClass->info.lpfnWndProc(w->handle, message, wParam, lParam);
}

WindowRecord* findWindow(HWND window) {
  if (!window) return nullptr;
  for (auto& w : windows)
    if (w->alive && w->handle == window) return w.get();
  return nullptr;
}

WindowRecord* findByNative(NativeWindow native) {
  for (auto& w : windows)
    if (w->alive && w->native == native) return w.get();
  return nullptr;
}

// Includes records that are no longer alive; a caller has to check each one.
const std::vector<std::unique_ptr<WindowRecord>>& allWindows() {
  return windows;
}

void windowGoneNatively(WindowRecord* w) {
  if (!w->destroying) destroyWindowTree(w, false);
}

// Frees the records without sending messages or destroying native windows. Every WindowRecord
// pointer is invalid afterwards.
void resetWindows() {
  windows.clear();
}

}  // namespace posix_layer

using namespace posix_layer;

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param) {
  const WindowClass* windowClass = findClass(className);
  if (!windowClass) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  bool child = (style & WS_CHILD) != 0;
  // A child needs a parent, and a given parent or owner must be a window.
  if ((child && !parent) || (parent && !windowExists(parent))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  WindowRequest request;
  request.parent = 0;
  if (child) {
    WindowRecord* own = findWindow(parent);
    request.parent = own ? own->native : (NativeWindow)(uintptr_t)parent;
  }
  request.x = x;
  request.y = y;
  request.width = width;
  request.height = height;
  request.topmostPopup = topmostPopup(style, exStyle);
  request.className = windowClass->name.c_str();
  request.title = windowName ? windowName : "";
  NativeWindow native = display().createWindow(request);
  if (!native) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  WindowRecord* w = addRecord(native, windowClass, request, style, exStyle, parent);
  CREATESTRUCTA create = {param,
                          instance,
                          menu,
                          parent,
                          height,
                          width,
                          y,
                          x,
                          (LONG)style,
                          windowName,
                          windowClass->name.c_str(),
                          exStyle};
  if (!callProc(w, WM_NCCREATE, 0, (LPARAM)&create) ||
      callProc(w, WM_CREATE, 0, (LPARAM)&create) == -1) {
    if (w->alive) destroyWindowTree(w, true);
    return nullptr;
  }
  if (!w->alive) return nullptr;
  // Windows tells a new window its size right after WM_CREATE.
  callProc(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  if (!w->alive) return nullptr;
  if (style & WS_VISIBLE) display().showWindow(native, request.topmostPopup);
  return w->handle;
}

BOOL WINAPI DestroyWindow(HWND window) {
  WindowRecord* w = findWindow(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!w->destroying) destroyWindowTree(w, true);
  return TRUE;
}

// Every command but SW_HIDE shows the window; SW_SHOWNOACTIVATE leaves the
// keyboard and pointer where they are, also for a topmost popup. Hiding is
// not provided: SW_HIDE changes nothing.
BOOL WINAPI ShowWindow(HWND window, int command) {
  WindowRecord* w = findWindow(window);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  BOOL wasVisible = (w->style & WS_VISIBLE) ? TRUE : FALSE;
  if (command == SW_HIDE || wasVisible) return wasVisible;
  w->style |= WS_VISIBLE;
  display().showWindow(w->native,
                       topmostPopup(w->style, w->exStyle) && command != SW_SHOWNOACTIVATE);
  return FALSE;
}

BOOL WINAPI IsWindow(HWND window) {
  return windowExists(window) ? TRUE : FALSE;
}

BOOL WINAPI GetWindowRect(HWND window, LPRECT rect) {
  if (!rect || !windowExists(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  WindowRecord* own = findWindow(window);
  return display().windowScreenRect(own ? own->native : (NativeWindow)(uintptr_t)window, rect)
             ? TRUE
             : FALSE;
}

BOOL WINAPI GetClientRect(HWND window, LPRECT rect) {
  if (!rect) return FALSE;
  // Our own windows answer from the recorded size; others are measured on screen, so edges 10 and
  // 110 give a width of 100.
  if (WindowRecord* w = findWindow(window)) {
    *rect = {0, 0, w->width, w->height};
    return TRUE;
  }
  RECT screen;
  if (!GetWindowRect(window, &screen)) return FALSE;
  *rect = {0, 0, screen.right - screen.left, screen.bottom - screen.top};
  return TRUE;
}

HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName) {
  const char* wanted = (className && !IS_INTRESOURCE(className)) ? className : nullptr;
  if (IS_INTRESOURCE(className) && className) {
    const WindowClass* c = findClass(className);
    if (!c) return nullptr;
    wanted = c->name.c_str();
  }
  for (auto& w : windows) {
    if (!w->alive || (w->style & WS_CHILD)) continue;
    if (wanted && strcasecmp(w->windowClass->name.c_str(), wanted) != 0) continue;
    if (windowName && w->title != windowName) continue;
    return w->handle;
  }
  // A daemon restarts a saver that exits, hundreds of times a second: one that
  // draws into the daemon's window never gives way to another's full-screen
  // saver (a running /s that handed its password check to a locker).
  if (drawsForDaemon()) return nullptr;
  Display& d = display();
  if (d.seesOtherWindows()) return (HWND)(uintptr_t)d.findTopLevel(wanted, windowName);
  return d.otherProcessShows(wanted) ? kOtherProcessWindow : nullptr;
}

HWND WINAPI GetForegroundWindow(void) {
  Display& d = display();
  return d.seesOtherWindows() ? (HWND)(uintptr_t)d.foregroundWindow() : nullptr;
}

LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowRecord* w = findWindow(window);
  switch (message) {
    case WM_NCCREATE:
      // Anything but 0 lets CreateWindowExA go on; the default 0 does the same for WM_CREATE.
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_ERASEBKGND: {
      // 0 tells the sender that the background was not erased.
      if (!w || !w->windowClass->info.hbrBackground) return 0;
      RECT r = {0, 0, w->width, w->height};
      FillRect((HDC)wParam, &r, w->windowClass->info.hbrBackground);
      return 1;
    }
    case WM_SYSKEYDOWN:
      // Bit 29 of lParam is set while Alt is held. Alt+F4 thus becomes WM_SYSCOMMAND, then
      // WM_CLOSE, then DestroyWindow, and the window's procedure can step in at each message.
      if (wParam == VK_F4 && (lParam & (1L << 29)))
        SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are not part of its number: 0xF063 & 0xFFF0 is
      // 0xF060, SC_CLOSE.
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(window, WM_CLOSE, 0, 0);
      return 0;
    default:
      return 0;
  }
}
