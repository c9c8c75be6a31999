// SPDX-License-Identifier: MIT
// Device contexts: the screen's, and one for each of our windows, kept in
// its record.
#include "layer_state.h"
#include "windows_api.h"

namespace posix_layer {
namespace {
DeviceContext screenDC = {DC_MAGIC, nullptr, BLACKONWHITE};
}

DeviceContext* checkDC(HDC dc) {
  if (!dc) return nullptr;
  if ((DeviceContext*)dc == &screenDC) return &screenDC;
  for (auto& w : allWindows())
    if ((DeviceContext*)dc == &w->dc) return w->alive ? &w->dc : nullptr;
  return nullptr;
}

void resetDeviceContexts() {
  screenDC.stretchMode = BLACKONWHITE;
}

}  // namespace posix_layer

using namespace posix_layer;

HDC WINAPI GetDC(HWND window) {
  if (!window) return (HDC)&screenDC;
  WindowRecord* w = findWindow(window);
  return w ? (HDC)&w->dc : nullptr;
}

int WINAPI ReleaseDC(HWND, HDC dc) {
  return checkDC(dc) ? 1 : 0;
}
