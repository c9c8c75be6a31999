// SPDX-License-Identifier: MIT
#include "program_entry.h"

#include "messages.h"
#include "monitor_covers.h"
#include "password_gate.h"
#include "saver_mode.h"
#include "saver_window.h"

namespace {

typedef DWORD(WINAPI* PwdChangePasswordFunction)(LPCSTR provider, HWND window, DWORD reserved1,
                                                 DWORD reserved2);

void changePassword() {
  HMODULE library = loadSystemLibrary("MPR.DLL");
  if (!library) {
    MessageBoxA(NULL, mprMissingText, mprMissingCaption, MB_OK);
    return;
  }
  FARPROC entry = GetProcAddress(library, "PwdChangePasswordA");
  // The entry point is valid only while the library stays loaded, so FreeLibrary has to follow the
  // call.
  if (entry)
    reinterpret_cast<PwdChangePasswordFunction>(reinterpret_cast<void (*)()>(entry))(
        "SCRSAVE", parentWindow, 0, 0);
  FreeLibrary(library);
}

}  // namespace

const char* skipProgramName(const char* processCommandLine) {
  // Read as unsigned so that bytes of 128 and up compare above ' '; as negative values they would
  // end an unquoted name early.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(processCommandLine);
  if (*p == '"') {
    ++p;
    while (*p != '\0' && *p != '"') {
      // A lead byte takes its trail byte along, but never the terminator.
      if (IsDBCSLeadByte(*p) && p[1] != '\0')
        p += 2;
      else
        ++p;
    }
    // Without a closing quote p already stands on the terminator, and the result is an empty text,
    // which parseCommandLine takes as Configure.
    if (*p == '"') ++p;
  } else {
    while (*p > ' ') ++p;
  }
  while (*p >= 1 && *p <= ' ') ++p;
  return reinterpret_cast<const char*>(p);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  moduleInstance = instance;
  // A running full-screen saver is a top-level window of our class; a
  // preview is a child window and does not count.
  if (FindWindowA(saverClassName, NULL) != NULL) return 0;
  if (parseCommandLine(commandLine, parentWindow, saverMode) == noSwitchFound) return 0;

  switch (saverMode) {
    case Configure:
      InitCommonControls();
      return 0;
    case Preview:
    case Saver:
      if (createSaverWindow(saverMode == Preview) != windowCreated) {
        MessageBoxA(NULL, windowCreationFailedText, initializationErrorCaption,
                    MB_OK | MB_SETFOREGROUND);
        return 0;
      }
      // The animation stays on the saver window's monitor; the others go black.
      if (saverMode == Saver) coverOtherMonitors();
      break;
    case ChangePassword:
      changePassword();
      return 0;
  }

  MSG message;
  while (GetMessageA(&message, NULL, 0, 0) != 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}
