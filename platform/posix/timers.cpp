// Window timers: a fixed table, each timer due at a time of the display's
// clock; GetMessageA delivers the earliest due one when nothing else waits.
#include "display.h"
#include "layer_state.h"
#include "windows_api.h"

namespace posix_layer {
namespace {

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

}  // namespace

bool takeDueTimer(HWND window, UINT filterMin, UINT filterMax, MSG* msg, int64_t* waitMs) {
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
    return true;
  }
  *waitMs = next ? (int64_t)(next->due - now) : -1;
  return false;
}

void killTimersOf(HWND window) {
  for (Timer& t : timers)
    if (t.active && t.window == window) t.active = false;
}

int activeTimerCount() {
  int n = 0;
  for (const Timer& t : timers) n += t.active;
  return n;
}

void resetTimers() {
  for (Timer& t : timers) t.active = false;
}

}  // namespace posix_layer

using namespace posix_layer;

UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC timerProc) {
  // Only window timers: nothing here uses thread timers.
  if (!findWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (elapse < TIMER_MINIMUM) elapse = TIMER_MINIMUM;
  Timer* slot = nullptr;
  for (Timer& t : timers)
    if (t.active && t.window == window && t.id == id) slot = &t;
  for (Timer& t : timers)
    if (!slot && !t.active) slot = &t;
  if (!slot) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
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
