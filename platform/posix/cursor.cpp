// SPDX-License-Identifier: MIT
// The pointer: its position and the show count that hides it below zero.
//
// A display that cannot move the pointer (a compositor's) gets what
// SetCursorPos asks for by an offset instead: every position the layer
// reports, by GetCursorPos or in a pointer message, is the display's plus
// the offset, so that the pointer is where SetCursorPos put it and moves
// from there. Before such a display has seen the pointer, GetCursorPos
// answers a promise (the middle of the screen, or what SetCursorPos asked
// for), and the first position seen is reported as the promise.
#include "display/display.h"
#include "layer_state.h"
#include "windows_api.h"

namespace posix_layer {
namespace {
int cursorCount = 0;
POINT offset = {0, 0};
bool promised = false;
POINT promise = {0, 0};

// The display has seen the pointer at `seen` (screen coordinates): a
// promise made before is kept from now on.
void keepPromise(POINT seen) {
  if (!promised) return;
  offset = {promise.x - seen.x, promise.y - seen.y};
  promised = false;
}

}  // namespace

int cursorShowCount() {
  return cursorCount;
}

void resetCursor() {
  cursorCount = 0;
  offset = {0, 0};
  promised = false;
}

void shiftPointerEvent(DisplayEvent* e) {
  Display& d = display();
  if (d.canWarpPointer()) return;
  // A wheel's place is on the screen already; the others' in the window.
  const bool screenPlace = e->kind == DisplayEvent::Wheel;
  if (e->kind != DisplayEvent::Motion && e->kind != DisplayEvent::ButtonDown &&
      e->kind != DisplayEvent::ButtonUp && !screenPlace)
    return;
  POINT seen = {e->x, e->y};
  RECT window;
  if (!screenPlace && d.windowScreenRect(e->window, &window))
    seen = {e->x + window.left, e->y + window.top};
  keepPromise(seen);
  e->x += offset.x;
  e->y += offset.y;
}

}  // namespace posix_layer

using namespace posix_layer;

BOOL WINAPI GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  Display& d = display();
  POINT seen;
  bool known = d.cursorPos(&seen);
  if (d.canWarpPointer()) {
    if (known) *point = seen;
    return known ? TRUE : FALSE;
  }
  if (known) {
    keepPromise(seen);
    *point = {seen.x + offset.x, seen.y + offset.y};
    return TRUE;
  }
  if (d.screenWidth() <= 0) return FALSE;  // no screen to be on
  if (!promised) {
    promise = {d.screenWidth() / 2, d.screenHeight() / 2};
    promised = true;
  }
  *point = promise;
  return TRUE;
}

BOOL WINAPI SetCursorPos(int x, int y) {
  Display& d = display();
  if (d.canWarpPointer()) return d.warpPointer(x, y) ? TRUE : FALSE;
  POINT seen;
  if (d.cursorPos(&seen)) {
    offset = {x - seen.x, y - seen.y};
    promised = false;
  } else if (d.screenWidth() <= 0) {
    return FALSE;  // no screen to be on
  } else {
    promise = {x, y};
    promised = true;
  }
  return TRUE;
}

int WINAPI ShowCursor(BOOL show) {
  bool wasVisible = cursorCount >= 0;
  cursorCount += show ? 1 : -1;
  bool visible = cursorCount >= 0;
  if (visible != wasVisible) display().setCursorVisible(visible);
  return cursorCount;
}
