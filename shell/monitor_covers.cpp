// SPDX-License-Identifier: MIT
#include "monitor_covers.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "saver_mode.h"
#include "saver_window.h"

std::vector<HWND> coverWindows;

namespace {

bool sameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool within(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

struct MonitorSearch {
  RECT saverRect;
  std::vector<RECT> toCover;
};

BOOL CALLBACK noteMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  MonitorSearch& search = *reinterpret_cast<MonitorSearch*>(data);
  MONITORINFO info;
  info.cbSize = sizeof info;
  if (GetMonitorInfoA(monitor, &info) && !(info.dwFlags & MONITORINFOF_PRIMARY) &&
      !within(info.rcMonitor, search.saverRect))
    search.toCover.push_back(info.rcMonitor);
  return TRUE;
}

void registerCoverClass() {
  WNDCLASSA windowClass;
  windowClass.style = 0;
  windowClass.lpfnWndProc = coverWindowProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = moduleInstance;
  windowClass.hIcon = NULL;
  windowClass.hCursor = NULL;
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  windowClass.lpszMenuName = NULL;
  windowClass.lpszClassName = coverClassName;
  // Fails harmlessly when an earlier call registered it.
  RegisterClassA(&windowClass);
}

void cover(const RECT& monitor) {
  HWND window =
      CreateWindowExA(WS_EX_TOPMOST, coverClassName, "", WS_POPUP | WS_CLIPSIBLINGS, monitor.left,
                      monitor.top, monitor.right - monitor.left, monitor.bottom - monitor.top,
                      saverWindow, NULL, moduleInstance, NULL);
  // Shown without taking the keyboard from the saver window.
  if (window) ShowWindow(window, SW_SHOWNOACTIVATE);
}

bool farFromSavedCursor(LONG savedAxis, LONG screenAxis) {
  return std::labs(static_cast<long>(savedAxis) - screenAxis) > moveTolerance;
}

void closeSaver() {
  PostMessageA(saverWindow, WM_CLOSE, 0, 0);
}

}  // namespace

void coverOtherMonitors() {
  if (saverMode != Saver || !saverWindow) return;
  MonitorSearch search;
  if (!GetWindowRect(saverWindow, &search.saverRect)) return;
  EnumDisplayMonitors(NULL, NULL, noteMonitor, reinterpret_cast<LPARAM>(&search));

  // A cover that still lies on a monitor to cover stays; the others go.
  std::vector<HWND> stale;
  for (HWND window : coverWindows) {
    RECT rect;
    auto same = [&](const RECT& monitor) { return sameRect(monitor, rect); };
    auto found = search.toCover.end();
    if (GetWindowRect(window, &rect))
      found = std::find_if(search.toCover.begin(), search.toCover.end(), same);
    if (found != search.toCover.end())
      search.toCover.erase(found);
    else
      stale.push_back(window);
  }
  for (HWND window : stale) DestroyWindow(window);

  if (search.toCover.empty()) return;
  registerCoverClass();
  for (const RECT& monitor : search.toCover) cover(monitor);
}

LRESULT CALLBACK coverWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      coverWindows.push_back(window);
      break;

    case WM_MOUSEMOVE: {
      // The saver window's rule, on the screen: a cover's client coordinates
      // (signed words) start at its monitor's corner.
      ++mouseMoveCount;
      RECT rect = {0, 0, 0, 0};
      GetWindowRect(window, &rect);
      LONG x = rect.left + static_cast<int16_t>(LOWORD(lParam));
      LONG y = rect.top + static_cast<int16_t>(HIWORD(lParam));
      if (mouseMoveCount > ignoredMoves && farFromSavedCursor(savedCursor.x, x) &&
          farFromSavedCursor(savedCursor.y, y)) {
        closeSaver();
        return 0;
      }
      break;
    }

    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    // A cover never closes by itself: the saver window's close decides for all.
    case WM_CLOSE:
      closeSaver();
      return 0;

    case WM_SYSCOMMAND:
      return 0;

    case WM_DESTROY:
      coverWindows.erase(std::remove(coverWindows.begin(), coverWindows.end(), window),
                         coverWindows.end());
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}
