// SPDX-License-Identifier: MIT
// Window timers: a fixed table, each timer due at a tick of the system's
// clock; GetMessageA delivers the earliest due one when nothing else waits.
//
// A default Windows system delivers window timers on its clock tick, 64 times
// a second (every 15.625 ms): a timer comes at the first tick at or after its
// time, so one of 10 ms comes once a tick. The layer keeps the same ticks on
// the display's millisecond clock: tick k is at k * 1000 / 64 ms and has come
// once now * 64 >= k * 1000.
#include "display/display.h"
#include "layer_state.h"
#include "windows_api.h"

namespace posix_layer {
namespace {

struct Timer {
  bool active;
  HWND window;
  UINT_PTR id;
  UINT interval;
  uint64_t dueTick;
  TIMERPROC proc;
};
Timer timers[64];

// Windows raises shorter timer periods to this minimum.
constexpr UINT TIMER_MINIMUM = 10;
constexpr uint64_t TICKS_PER_SECOND = 64;

// The first tick at or after `ms`.
uint64_t tickAtOrAfter(uint64_t ms) {
  return (ms * TICKS_PER_SECOND + 999) / 1000;
}
// The latest tick that has come at `ms`.
uint64_t tickAt(uint64_t ms) {
  return ms * TICKS_PER_SECOND / 1000;
}
// The first whole millisecond at which the tick has come.
uint64_t msOfTick(uint64_t tick) {
  return (tick * 1000 + TICKS_PER_SECOND - 1) / TICKS_PER_SECOND;
}

}  // namespace

bool takeDueTimer(HWND window, UINT filterMin, UINT filterMax, MSG* msg, int64_t* waitMs) {
  uint64_t now = display().now();
  Timer* next = nullptr;
  for (Timer& t : timers) {
    if (!t.active || (window && t.window != window)) continue;
    if ((filterMin || filterMax) && (WM_TIMER < filterMin || WM_TIMER > filterMax)) continue;
    if (!next || t.dueTick < next->dueTick) next = &t;
  }
  if (next && next->dueTick <= tickAt(now)) {
    fillMessage(msg, next->window, WM_TIMER, next->id, (LPARAM)next->proc);
    // Again an interval after the tick that has come (a late delivery does
    // not make up for missed ticks).
    next->dueTick = tickAt(now) + tickAtOrAfter(next->interval);
    return true;
  }
  *waitMs = next ? (int64_t)(msOfTick(next->dueTick) - now) : -1;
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
  *slot = {true, window, id, elapse, tickAtOrAfter(display().now() + elapse), timerProc};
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
