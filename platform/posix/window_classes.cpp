// SPDX-License-Identifier: MIT
// Window classes, the stock icon and cursor, and the common controls.
#include <strings.h>

#include <memory>
#include <vector>

#include "layer_state.h"
#include "windows_api.h"

namespace posix_layer {
namespace {

std::vector<std::unique_ptr<WindowClass>> classes;
ATOM nextAtom = 0xC000;

// Stock icon and cursor: the system's arrow and application icon only.
struct StockResource {
  int id;
} applicationIcon = {32512}, arrowCursor = {32512};

}  // namespace

const WindowClass* findClass(LPCSTR name) {
  if (!name) return nullptr;
  for (auto& c : classes) {
    if (IS_INTRESOURCE(name) ? c->atom == (ATOM)(ULONG_PTR)name
                             : strcasecmp(c->name.c_str(), name) == 0)
      return c.get();
  }
  return nullptr;
}

void resetClasses() {
  classes.clear();
  nextAtom = 0xC000;
}

}  // namespace posix_layer

using namespace posix_layer;

ATOM WINAPI RegisterClassA(const WNDCLASSA* windowClass) {
  if (!windowClass || !windowClass->lpfnWndProc || !windowClass->lpszClassName ||
      IS_INTRESOURCE(windowClass->lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (findClass(windowClass->lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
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

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR iconName) {
  // The program module holds no icons for the layer to load.
  if (instance || !IS_INTRESOURCE(iconName)) return nullptr;
  return (ULONG_PTR)iconName == 32512 ? (HICON)&applicationIcon : nullptr;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR cursorName) {
  if (instance || !IS_INTRESOURCE(cursorName)) return nullptr;
  return (ULONG_PTR)cursorName == 32512 ? (HCURSOR)&arrowCursor : nullptr;
}

// The common controls' classes are never used here: nothing to register.
void WINAPI InitCommonControls(void) {}
