// SPDX-License-Identifier: MIT
// Test double of the system's MPR.DLL: records the password-change call.
#include "double_log.h"

extern "C" __declspec(dllexport) DWORD WINAPI
    PwdChangePasswordA(LPCSTR provider, HWND window, DWORD reserved1, DWORD reserved2) {
  logLine("PwdChangePasswordA provider=%s window=%ld reserved=%lu,%lu",
          provider ? provider : "(null)", (long)(LONG_PTR)window, reserved1, reserved2);
  return 0;
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  logAttachDetach("mpr", module, reason, reserved);
  return TRUE;
}
