// SPDX-License-Identifier: MIT
// The message queue: posted and input messages, the quit request, the
// display's events turned into input messages, and the message loop's calls.
#include "display/display.h"
#include "layer_state.h"
#include "windows_api.h"

namespace posix_layer {
namespace {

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
  const MSG& at(size_t i) const { return items[(head + i) % N]; }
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

void postKey(WindowRecord* w, const DisplayEvent& e) {
  // Alt held, Alt itself and F10 are system keys.
  bool system = e.alt || e.virtualKey == VK_MENU || e.virtualKey == VK_F10;
  bool up = e.kind == DisplayEvent::KeyUp;
  LPARAM lParam =
      1 | ((LPARAM)(e.scanCode & 0xFF) << 16) | (e.alt ? (1L << 29) : 0) | (up ? (3L << 30) : 0);
  UINT message = up ? (system ? WM_SYSKEYUP : WM_KEYUP) : (system ? WM_SYSKEYDOWN : WM_KEYDOWN);
  postInput(w, message, e.virtualKey, lParam);
}

void postButton(WindowRecord* w, const DisplayEvent& e, WPARAM modifiers) {
  static const UINT downs[] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
  static const UINT ups[] = {WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP};
  static const WPARAM flags[] = {MK_LBUTTON, MK_MBUTTON, MK_RBUTTON};
  if (e.button < 1 || e.button > 3) return;
  bool down = e.kind == DisplayEvent::ButtonDown;
  WPARAM held = down ? (modifiers | flags[e.button - 1]) : (modifiers & ~flags[e.button - 1]);
  postInput(w, down ? downs[e.button - 1] : ups[e.button - 1], held, MAKELPARAM(e.x, e.y));
}

void handleEvent(DisplayEvent e) {
  WindowRecord* w = findByNative(e.window);
  if (!w) return;
  shiftPointerEvent(&e);
  WPARAM modifiers = e.heldButtons | (e.shift ? MK_SHIFT : 0) | (e.control ? MK_CONTROL : 0);
  switch (e.kind) {
    case DisplayEvent::KeyDown:
    case DisplayEvent::KeyUp:
      postKey(w, e);
      break;
    case DisplayEvent::ButtonDown:
    case DisplayEvent::ButtonUp:
      postButton(w, e, modifiers);
      break;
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
      // Only a real change of size is news to the window, as on Windows.
      if (e.width == w->width && e.height == w->height) break;
      w->width = e.width;
      w->height = e.height;
      callProc(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(e.width, e.height));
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

// Asked to end by a signal: every window goes as if destroyed (the window
// procedures hear WM_DESTROY) and the message loop ends, now and on every
// later call.
BOOL endOnSignal(MSG* msg) {
  for (size_t i = 0; i < allWindows().size(); ++i) {
    WindowRecord* w = allWindows()[i].get();
    if (w->alive && !w->destroying) DestroyWindow(w->handle);
  }
  fillMessage(msg, nullptr, WM_QUIT, (WPARAM)(quitPending ? quitCode : 0), 0);
  quitPending = false;
  return FALSE;
}

}  // namespace

void fillMessage(MSG* msg, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  msg->hwnd = window;
  msg->message = message;
  msg->wParam = wParam;
  msg->lParam = lParam;
  msg->time = (DWORD)display().now();
  msg->pt.x = msg->pt.y = 0;
}

std::vector<MSG> postedMessages() {
  std::vector<MSG> out;
  for (size_t i = 0; i < posted.count; ++i) out.push_back(posted.at(i));
  return out;
}

void resetMessages() {
  posted.clear();
  input.clear();
  quitPending = false;
  quitCode = 0;
  displayGone = false;
}

}  // namespace posix_layer

using namespace posix_layer;

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowRecord* w = findWindow(window);
  return w ? callProc(w, message, wParam, lParam) : 0;
}

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window && !findWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  MSG m;
  fillMessage(&m, window, message, wParam, lParam);
  if (!posted.push(m)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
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
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  watchEndSignals();
  for (;;) {
    if (!displayGone) pumpDisplay();
    if (endSignalled()) return endOnSignal(msg);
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
    int64_t timeout;
    if (takeDueTimer(window, filterMin, filterMax, msg, &timeout)) return TRUE;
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
