// SPDX-License-Identifier: MIT
// Monitors: one, the screen of the display (an X screen holds every monitor
// under one window; the Wayland display covers each output itself). Tests
// may lay out others.
#include <algorithm>
#include <vector>

#include "display/display.h"
#include "layer_state.h"
#include "windows_api.h"

namespace posix_layer {
namespace {

// Laid out by a test; empty: the display's screen.
std::vector<RECT> laidOut;

// A handle is the monitor's place in the list, from 1.
HMONITOR handleOf(size_t index) {
  return (HMONITOR)(uintptr_t)(index + 1);
}

}  // namespace

std::vector<RECT> monitorRects() {
  if (!laidOut.empty()) return laidOut;
  return {RECT{0, 0, display().screenWidth(), display().screenHeight()}};
}

void layOutMonitors(const std::vector<RECT>& monitors) {
  laidOut = monitors;
}

void resetMonitors() {
  laidOut.clear();
}

}  // namespace posix_layer

using namespace posix_layer;

// Calls enumProc for every monitor (clipped to `clip` when given, and left
// out when nothing of it is inside) in screen coordinates. Only the whole
// screen is provided: a device context to clip to is not.
BOOL WINAPI EnumDisplayMonitors(HDC dc, LPCRECT clip, MONITORENUMPROC enumProc, LPARAM data) {
  if (dc || !enumProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<RECT> monitors = monitorRects();
  for (size_t i = 0; i < monitors.size(); ++i) {
    RECT r = monitors[i];
    if (clip) {
      r = {std::max(r.left, clip->left), std::max(r.top, clip->top), std::min(r.right, clip->right),
           std::min(r.bottom, clip->bottom)};
      if (r.left >= r.right || r.top >= r.bottom) continue;
    }
    if (!enumProc(handleOf(i), NULL, &r, data)) break;
  }
  return TRUE;
}

// The first monitor is the primary one. There is no taskbar: the work area
// is the whole monitor.
BOOL WINAPI GetMonitorInfoA(HMONITOR monitor, LPMONITORINFO info) {
  std::vector<RECT> monitors = monitorRects();
  uintptr_t index = (uintptr_t)monitor;
  if (!info || info->cbSize != sizeof(MONITORINFO) || index < 1 || index > monitors.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->rcMonitor = monitors[index - 1];
  info->rcWork = info->rcMonitor;
  info->dwFlags = index == 1 ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}
