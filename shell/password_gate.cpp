// SPDX-License-Identifier: MIT
#include "password_gate.h"

#include <cstring>

#include "messages.h"

int32_t guardDepth;

namespace {

typedef BOOL(WINAPI* VerifyScreenSavePwdFunction)(HWND parent);

void showFailure() {
  MessageBoxA(NULL, passwordCheckFailedText, settingReadErrorCaption, MB_OK);
}

// Reads "ScreenSaveUsePassword" of the desktop key into `setting` (creating
// the key if it is missing). False, with the failure message shown while the
// key is still open, when the key or the value cannot be read; a value longer
// than the buffer makes the query fail.
bool readPasswordSetting(BYTE (&setting)[4]) {
  HKEY key;
  DWORD disposition;
  char noClass[] = "";
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\desktop", 0, noClass,
                      REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &key,
                      &disposition) != ERROR_SUCCESS) {
    showFailure();
    return false;
  }
  DWORD size = sizeof setting;
  bool read =
      RegQueryValueExA(key, "ScreenSaveUsePassword", NULL, NULL, setting, &size) == ERROR_SUCCESS;
  if (!read) showFailure();
  RegCloseKey(key);
  return read;
}

// The system verifier's verdict, with `window` as its dialog's parent; the
// failure message and closeRefused when the verifier cannot be reached.
int askVerifier(HWND window) {
  HMODULE verifier = loadSystemLibrary("PASSWORD.CPL");
  if (!verifier) {
    showFailure();
    return closeRefused;
  }
  int verdict = closeRefused;
  FARPROC entry = GetProcAddress(verifier, "VerifyScreenSavePwd");
  if (!entry) {
    showFailure();
  } else {
    // Through void(*)() so the compiler accepts the change of signature.
    BOOL accepted =
        reinterpret_cast<VerifyScreenSavePwdFunction>(reinterpret_cast<void (*)()>(entry))(window);
    if (accepted) verdict = closeAllowed;
  }
  FreeLibrary(verifier);
  return verdict;
}

// The check itself: no password asked for means the saver may close;
// otherwise the verifier decides.
int checkBeforeClose(HWND window) {
  BYTE setting[4] = {0, 0, 0, 0};
  if (!readPasswordSetting(setting)) return closeRefused;
  if ((setting[0] | setting[1] | setting[2] | setting[3]) == 0) return closeAllowed;
  return askVerifier(window);
}

}  // namespace

HMODULE loadSystemLibrary(const char* fileName) {
  char path[MAX_PATH + 16];
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  size_t nameLength = std::strlen(fileName);
  if (length == 0 || length >= MAX_PATH || length + 1 + nameLength >= sizeof path) return NULL;
  path[length] = '\\';
  std::memcpy(path + length + 1, fileName, nameLength + 1);
  return LoadLibraryA(path);
}

int verifyBeforeClose(HWND window) {
  // A check already open (the verifier's modal loop delivering another close
  // request) refuses at once.
  bool checkOpen = guardDepth++ != 0;
  int verdict = checkOpen ? closeRefused : checkBeforeClose(window);
  --guardDepth;
  return verdict;
}
