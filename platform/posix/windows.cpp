// Window classes, windows, the message queue, window timers and the cursor.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display.h"
#include "layer_state.h"
#include "locker.h"
#include "windows_api.h"

namespace posix_layer {
namespace {

std::vector<std::unique_ptr<WindowClass>> classes;
std::vector<std::unique_ptr<WindowRecord>> windows;
ATOM nextAtom = 0xC000;

// Posted messages and input messages wait in two fixed rings; like Windows,
// posted messages are taken before input, and timers only when both are empty.
template <size_t N>
struct MessageRing {
  MSG items[N];
  size_t head = 0, count = 0;
  bool push(const MSG& m) {
    if (count == N) return false;
    items[(head + count) % N] = m;
    ++count;
    return true;
  }
  MSG* back() { return count ? &items[(head + count - 1) % N] : nullptr; }
  // Removes and returns the first message passing the filter.
  bool take(HWND window, UINT lo, UINT hi, MSG* out) {
    for (size_t i = 0; i < count; ++i) {
      MSG& m = items[(head + i) % N];
      if (window && m.hwnd != window) continue;
      if ((lo || hi) && (m.message < lo || m.message > hi)) continue;
      *out = m;
      for (size_t j = i; j + 1 < count; ++j) items[(head + j) % N] = items[(head + j + 1) % N];
      --count;
      return true;
    }
    return false;
  }
  void clear() { head = count = 0; }
};
MessageRing<10000> posted;
MessageRing<1000> input;

bool quitPending = false;
int quitCode = 0;
bool displayGone = false;

struct Timer {
  bool active;
  HWND window;
  UINT_PTR id;
  UINT interval;
  uint64_t due;
  TIMERPROC proc;
};
Timer timers[64];

// Windows raises shorter timer periods to this minimum.
constexpr UINT TIMER_MINIMUM = 10;

int cursorCount = 0;
DeviceContext screenDC = {DC_MAGIC, nullptr, BLACKONWHITE};
DWORD lastError = 0;

const WindowClass* findClass(LPCSTR name) {
  if (!name) return nullptr;
  for (auto& c : classes) {
    if (IS_INTRESOURCE(name) ? c->atom == (ATOM)(ULONG_PTR)name
                             : strcasecmp(c->name.c_str(), name) == 0)
      return c.get();
  }
  return nullptr;
}

LRESULT callProc(WindowRecord* w, UINT message, WPARAM wParam, LPARAM lParam) {
  return w->windowClass->info.lpfnWndProc(w->handle, message, wParam, lParam);
}

WindowRecord* findByNative(NativeWindow native) {
  for (auto& w : windows)
    if (w->alive && w->native == native) return w.get();
  return nullptr;
}

// Whether a handle names a window: one of ours, or one the display knows.
bool windowExists(HWND window) {
  if (!window) return false;
  if (findWindow(window)) return true;
  return display().windowExists((NativeWindow)(uintptr_t)window);
}

void fillMessage(MSG* msg, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  msg->hwnd = window;
  msg->message = message;
  msg->wParam = wParam;
  msg->lParam = lParam;
  msg->time = (DWORD)display().now();
  msg->pt.x = msg->pt.y = 0;
}

void postInput(WindowRecord* w, UINT message, WPARAM wParam, LPARAM lParam) {
  // Pointer moves merge into the newest waiting one, as in Windows.
  MSG* last = input.back();
  if (message == WM_MOUSEMOVE && last && last->message == WM_MOUSEMOVE && last->hwnd == w->handle) {
    last->wParam = wParam;
    last->lParam = lParam;
    return;
  }
  MSG m;
  fillMessage(&m, w->handle, message, wParam, lParam);
  input.push(m);
}

void windowGoneNatively(WindowRecord* w);

void handleEvent(const DisplayEvent& e) {
  WindowRecord* w = findByNative(e.window);
  if (!w) return;
  WPARAM modifiers = e.heldButtons | (e.shift ? MK_SHIFT : 0) | (e.control ? MK_CONTROL : 0);
  switch (e.kind) {
    case DisplayEvent::KeyDown:
    case DisplayEvent::KeyUp: {
      // Alt held, Alt itself and F10 are system keys.
      bool system = e.alt || e.virtualKey == VK_MENU || e.virtualKey == VK_F10;
      bool up = e.kind == DisplayEvent::KeyUp;
      LPARAM lParam = 1 | ((LPARAM)(e.scanCode & 0xFF) << 16) | (e.alt ? (1L << 29) : 0) |
                      (up ? (3L << 30) : 0);
      UINT message = up ? (system ? WM_SYSKEYUP : WM_KEYUP) : (system ? WM_SYSKEYDOWN : WM_KEYDOWN);
      postInput(w, message, e.virtualKey, lParam);
      break;
    }
    case DisplayEvent::ButtonDown:
    case DisplayEvent::ButtonUp: {
      static const UINT downs[] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
      static const UINT ups[] = {WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP};
      static const WPARAM flags[] = {MK_LBUTTON, MK_MBUTTON, MK_RBUTTON};
      if (e.button < 1 || e.button > 3) break;
      bool down = e.kind == DisplayEvent::ButtonDown;
      WPARAM held = down ? (modifiers | flags[e.button - 1]) : (modifiers & ~flags[e.button - 1]);
      postInput(w, down ? downs[e.button - 1] : ups[e.button - 1], held, MAKELPARAM(e.x, e.y));
      break;
    }
    case DisplayEvent::Motion:
      postInput(w, WM_MOUSEMOVE, modifiers, MAKELPARAM(e.x, e.y));
      break;
    case DisplayEvent::Wheel:
      postInput(w, WM_MOUSEWHEEL, (WPARAM)MAKELONG(modifiers, e.wheelDelta), MAKELPARAM(e.x, e.y));
      break;
    case DisplayEvent::Exposed:
      callProc(w, WM_ERASEBKGND, (WPARAM)&w->dc, 0);
      break;
    case DisplayEvent::Resized:
      w->width = e.width;
      w->height = e.height;
      break;
    case DisplayEvent::Destroyed:
      windowGoneNatively(w);
      break;
  }
}

void pumpDisplay() {
  DisplayEvent e;
  while (display().pollEvent(&e)) handleEvent(e);
}

void destroyWindowTree(WindowRecord* w, bool destroyNative) {
  w->destroying = true;
  callProc(w, WM_DESTROY, 0, 0);
  for (auto& child : windows)
    if (child->alive && !child->destroying && child->parent == w->handle &&
        (child->style & WS_CHILD))
      destroyWindowTree(child.get(), false);
  callProc(w, WM_NCDESTROY, 0, 0);
  for (Timer& t : timers)
    if (t.active && t.window == w->handle) t.active = false;
  if (destroyNative) display().destroyWindow(w->native);
  w->alive = false;
}

void windowGoneNatively(WindowRecord* w) {
  if (!w->destroying) destroyWindowTree(w, false);
}

}  // namespace

WindowRecord* findWindow(HWND window) {
  if (!window) return nullptr;
  for (auto& w : windows)
    if (w->alive && w->handle == window) return w.get();
  return nullptr;
}

const std::vector<std::unique_ptr<WindowRecord>>& allWindows() {
  return windows;
}

DeviceContext* checkDC(HDC dc) {
  if (!dc) return nullptr;
  if ((DeviceContext*)dc == &screenDC) return &screenDC;
  for (auto& w : windows)
    if ((DeviceContext*)dc == &w->dc) return w->alive ? &w->dc : nullptr;
  return nullptr;
}

void resetWindows() {
  windows.clear();
  classes.clear();
  nextAtom = 0xC000;
  posted.clear();
  input.clear();
  quitPending = false;
  quitCode = 0;
  displayGone = false;
  for (Timer& t : timers) t.active = false;
  cursorCount = 0;
  screenDC.stretchMode = BLACKONWHITE;
  lastError = 0;
}

int cursorShowCount() {
  return cursorCount;
}

std::vector<MSG> postedMessages() {
  std::vector<MSG> out;
  for (size_t i = 0; i < posted.count; ++i)
    out.push_back(posted.items[(posted.head + i) % (sizeof posted.items / sizeof posted.items[0])]);
  return out;
}

int activeTimerCount() {
  int n = 0;
  for (const Timer& t : timers) n += t.active;
  return n;
}

}  // namespace posix_layer

using namespace posix_layer;

DWORD WINAPI GetLastError(void) {
  return lastError;
}
void WINAPI SetLastError(DWORD error) {
  lastError = error;
}

ATOM WINAPI RegisterClassA(const WNDCLASSA* windowClass) {
  if (!windowClass || !windowClass->lpfnWndProc || !windowClass->lpszClassName ||
      IS_INTRESOURCE(windowClass->lpszClassName)) {
    lastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  if (findClass(windowClass->lpszClassName)) {
    lastError = ERROR_CLASS_ALREADY_EXISTS;
    return 0;
  }
  auto c = std::make_unique<WindowClass>();
  c->name = windowClass->lpszClassName;
  c->info = *windowClass;
  c->info.lpszClassName = nullptr;  // the copy in `name` is the one kept
  c->info.lpszMenuName = nullptr;
  c->atom = nextAtom++;
  classes.push_back(std::move(c));
  return classes.back()->atom;
}

namespace {
// Stock icon and cursor: the system's arrow and application icon only.
struct StockResource {
  int id;
} applicationIcon = {32512}, arrowCursor = {32512};
}  // namespace

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR iconName) {
  // The program module holds no icons for the layer to load.
  if (instance || !IS_INTRESOURCE(iconName)) return nullptr;
  return (ULONG_PTR)iconName == 32512 ? (HICON)&applicationIcon : nullptr;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR cursorName) {
  if (instance || !IS_INTRESOURCE(cursorName)) return nullptr;
  return (ULONG_PTR)cursorName == 32512 ? (HCURSOR)&arrowCursor : nullptr;
}

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param) {
  const WindowClass* windowClass = findClass(className);
  if (!windowClass) {
    lastError = ERROR_CANNOT_FIND_WND_CLASS;
    return nullptr;
  }
  bool child = (style & WS_CHILD) != 0;
  // A child needs a parent, and a given parent or owner must be a window.
  if ((child && !parent) || (parent && !windowExists(parent))) {
    lastError = ERROR_INVALID_WINDOW_HANDLE;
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
  request.topmostPopup = !child && (style & WS_POPUP) && (exStyle & WS_EX_TOPMOST);
  request.className = windowClass->name.c_str();
  request.title = windowName ? windowName : "";
  NativeWindow native = display().createWindow(request);
  if (!native) {
    lastError = ERROR_INVALID_WINDOW_HANDLE;
    return nullptr;
  }

  auto record = std::make_unique<WindowRecord>();
  WindowRecord* w = record.get();
  w->handle = (HWND)(uintptr_t)native;
  w->native = native;
  w->windowClass = windowClass;
  w->title = request.title;
  w->style = style;
  w->exStyle = exStyle;
  w->parent = parent;
  w->x = x;
  w->y = y;
  w->width = width;
  w->height = height;
  w->alive = true;
  w->destroying = false;
  w->dc = {DC_MAGIC, w->handle, BLACKONWHITE};
  windows.push_back(std::move(record));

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
  if (style & WS_VISIBLE) display().showWindow(native, request.topmostPopup);
  return w->handle;
}

BOOL WINAPI DestroyWindow(HWND window) {
  WindowRecord* w = findWindow(window);
  if (!w) {
    lastError = ERROR_INVALID_WINDOW_HANDLE;
    return FALSE;
  }
  if (!w->destroying) destroyWindowTree(w, true);
  return TRUE;
}

BOOL WINAPI IsWindow(HWND window) {
  return windowExists(window) ? TRUE : FALSE;
}

BOOL WINAPI GetWindowRect(HWND window, LPRECT rect) {
  if (!rect || !windowExists(window)) {
    lastError = ERROR_INVALID_WINDOW_HANDLE;
    return FALSE;
  }
  WindowRecord* own = findWindow(window);
  return display().windowScreenRect(own ? own->native : (NativeWindow)(uintptr_t)window, rect)
             ? TRUE
             : FALSE;
}

BOOL WINAPI GetClientRect(HWND window, LPRECT rect) {
  if (!rect) return FALSE;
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
  return (HWND)(uintptr_t)display().findTopLevel(wanted, windowName);
}

HWND WINAPI GetForegroundWindow(void) {
  return (HWND)(uintptr_t)display().foregroundWindow();
}

LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowRecord* w = findWindow(window);
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_ERASEBKGND: {
      if (!w || !w->windowClass->info.hbrBackground) return 0;
      RECT r = {0, 0, w->width, w->height};
      FillRect((HDC)wParam, &r, w->windowClass->info.hbrBackground);
      return 1;
    }
    case WM_SYSKEYDOWN:
      if (wParam == VK_F4 && (lParam & (1L << 29)))
        SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(window, WM_CLOSE, 0, 0);
      return 0;
    default:
      return 0;
  }
}

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowRecord* w = findWindow(window);
  return w ? callProc(w, message, wParam, lParam) : 0;
}

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window && !findWindow(window)) {
    lastError = ERROR_INVALID_WINDOW_HANDLE;
    return FALSE;
  }
  MSG m;
  fillMessage(&m, window, message, wParam, lParam);
  if (!posted.push(m)) {
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return FALSE;
  }
  return TRUE;
}

void WINAPI PostQuitMessage(int exitCode) {
  quitPending = true;
  quitCode = exitCode;
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
  if (!msg || (window && !findWindow(window))) {
    lastError = ERROR_INVALID_WINDOW_HANDLE;
    return -1;
  }
  for (;;) {
    if (!displayGone) pumpDisplay();
    if (posted.take(window, filterMin, filterMax, msg)) return msg->message != WM_QUIT;
    if (quitPending) {
      quitPending = false;
      fillMessage(msg, nullptr, WM_QUIT, (WPARAM)quitCode, 0);
      return FALSE;
    }
    if (input.take(window, filterMin, filterMax, msg)) return TRUE;
    if (displayGone) {
      // Nothing can reach the program any more: end its message loop.
      fillMessage(msg, nullptr, WM_QUIT, 0, 0);
      return FALSE;
    }
    uint64_t now = display().now();
    Timer* next = nullptr;
    for (Timer& t : timers) {
      if (!t.active || (window && t.window != window)) continue;
      if ((filterMin || filterMax) && (WM_TIMER < filterMin || WM_TIMER > filterMax)) continue;
      if (!next || t.due < next->due) next = &t;
    }
    if (next && next->due <= now) {
      fillMessage(msg, next->window, WM_TIMER, next->id, (LPARAM)next->proc);
      next->due = now + next->interval;
      return TRUE;
    }
    int64_t timeout = next ? (int64_t)(next->due - now) : -1;
    if (!waitForInput(timeout)) displayGone = true;
  }
}

BOOL WINAPI TranslateMessage(const MSG* msg) {
  // No character messages are generated: nothing in the program reads them.
  return msg && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) ? TRUE : FALSE;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  WindowRecord* w = findWindow(msg->hwnd);
  if (!w) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    ((TIMERPROC)msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, (DWORD)display().now());
    return 0;
  }
  return callProc(w, msg->message, msg->wParam, msg->lParam);
}

UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC timerProc) {
  // Only window timers: nothing here uses thread timers.
  if (!findWindow(window)) {
    lastError = ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  if (elapse < TIMER_MINIMUM) elapse = TIMER_MINIMUM;
  Timer* slot = nullptr;
  for (Timer& t : timers)
    if (t.active && t.window == window && t.id == id) slot = &t;
  for (Timer& t : timers)
    if (!slot && !t.active) slot = &t;
  if (!slot) {
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
  *slot = {true, window, id, elapse, display().now() + elapse, timerProc};
  return id ? id : 1;
}

BOOL WINAPI KillTimer(HWND window, UINT_PTR id) {
  for (Timer& t : timers) {
    if (t.active && t.window == window && t.id == id) {
      t.active = false;
      return TRUE;
    }
  }
  return FALSE;
}

BOOL WINAPI GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  return display().cursorPos(point) ? TRUE : FALSE;
}

BOOL WINAPI SetCursorPos(int x, int y) {
  return display().setCursorPos(x, y) ? TRUE : FALSE;
}

int WINAPI ShowCursor(BOOL show) {
  bool wasVisible = cursorCount >= 0;
  cursorCount += show ? 1 : -1;
  bool visible = cursorCount >= 0;
  if (visible != wasVisible) display().setCursorVisible(visible);
  return cursorCount;
}

// Device contexts.
HDC WINAPI GetDC(HWND window) {
  if (!window) return (HDC)&screenDC;
  WindowRecord* w = findWindow(window);
  return w ? (HDC)&w->dc : nullptr;
}

int WINAPI ReleaseDC(HWND, HDC dc) {
  return checkDC(dc) ? 1 : 0;
}

void WINAPI InitCommonControls(void) {}
