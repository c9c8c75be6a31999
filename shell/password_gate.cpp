#include "password_gate.h"

#include <cstring>

#include "messages.h"

int32_t guardDepth;

namespace {

typedef BOOL(WINAPI* VerifyScreenSavePwdFunction)(HWND parent);

void showFailure() {
  MessageBoxA(NULL, passwordCheckFailedText, settingReadErrorCaption, MB_OK);
}

int keepRunning() {
  showFailure();
  --guardDepth;
  return 1;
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
  if (guardDepth++ != 0) {
    --guardDepth;
    return 1;
  }

  HKEY key;
  DWORD disposition;
  char noClass[] = "";
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\desktop", 0, noClass,
                      REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &key,
                      &disposition) != ERROR_SUCCESS)
    return keepRunning();

  // Any value up to 4 bytes; a longer one makes the query fail.
  BYTE setting[4] = {0, 0, 0, 0};
  DWORD size = sizeof setting;
  if (RegQueryValueExA(key, "ScreenSaveUsePassword", NULL, NULL, setting, &size) != ERROR_SUCCESS) {
    showFailure();
    RegCloseKey(key);
    --guardDepth;
    return 1;
  }
  RegCloseKey(key);

  if ((setting[0] | setting[1] | setting[2] | setting[3]) == 0) {
    --guardDepth;
    return 0;
  }

  HMODULE verifier = loadSystemLibrary("PASSWORD.CPL");
  if (!verifier) return keepRunning();
  FARPROC entry = GetProcAddress(verifier, "VerifyScreenSavePwd");
  if (!entry) {
    showFailure();
    FreeLibrary(verifier);
    --guardDepth;
    return 1;
  }
  // Through void(*)() so the compiler accepts the change of signature.
  BOOL accepted =
      reinterpret_cast<VerifyScreenSavePwdFunction>(reinterpret_cast<void (*)()>(entry))(window);
  FreeLibrary(verifier);
  --guardDepth;
  return accepted ? 0 : 1;
}
