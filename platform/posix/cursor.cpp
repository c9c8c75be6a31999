// SPDX-License-Identifier: MIT
// The pointer: its position and the show count that hides it below zero.
#include "display/display.h"
#include "layer_state.h"
#include "windows_api.h"

namespace posix_layer {
namespace {
int cursorCount = 0;
}

int cursorShowCount() {
  return cursorCount;
}

void resetCursor() {
  cursorCount = 0;
}

}  // namespace posix_layer

using namespace posix_layer;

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
