// SPDX-License-Identifier: MIT
// The last error of the one thread.
#include "layer_state.h"
#include "windows_api.h"

namespace posix_layer {
namespace {
DWORD lastError = 0;
}

void resetLastError() {
  lastError = 0;
}

}  // namespace posix_layer

DWORD WINAPI GetLastError(void) {
  return posix_layer::lastError;
}

void WINAPI SetLastError(DWORD error) {
  posix_layer::lastError = error;
}
