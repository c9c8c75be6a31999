// SPDX-License-Identifier: MIT
// Test double of the system's PASSWORD.CPL: records each verification and
// answers as HAMON_PASSWORD_ANSWER says:
//   yes / no    at once
//   wait        like a dialog: keeps delivering the thread's messages until
//               the file named by HAMON_PASSWORD_ANSWER_FILE holds yes or
//               no (no after 30 s), noting every close request that reaches
//               the parent meanwhile.
#include <cstring>

#include "double_log.h"

namespace {

int readAnswerFile() {
  const char* path = std::getenv("HAMON_PASSWORD_ANSWER_FILE");
  if (!path) return -1;
  FILE* file = std::fopen(path, "r");
  if (!file) return -1;
  char text[8] = "";
  size_t length = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[length] = '\0';
  if (std::strncmp(text, "yes", 3) == 0) return 1;
  if (std::strncmp(text, "no", 2) == 0) return 0;
  return -1;
}

int answerLikeADialog(HWND parent) {
  DWORD start = GetTickCount();
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
      bool closeRequest = message.message == WM_CLOSE && message.hwnd == parent;
      TranslateMessage(&message);
      DispatchMessageA(&message);
      if (closeRequest)
        logLine("close request during the check: window %s",
                IsWindow(parent) ? "still open" : "destroyed");
    }
    int answer = readAnswerFile();
    if (answer >= 0) return answer;
    if (GetTickCount() - start > 30000) return 0;
    Sleep(10);
  }
}

}  // namespace

extern "C" __declspec(dllexport) BOOL WINAPI VerifyScreenSavePwd(HWND parent) {
  char cls[64] = "";
  GetClassNameA(parent, cls, sizeof cls);
  logLine("VerifyScreenSavePwd window=%ld class=%s", (long)(LONG_PTR)parent, cls);
  const char* mode = std::getenv("HAMON_PASSWORD_ANSWER");
  int answer = 0;
  if (mode && std::strcmp(mode, "yes") == 0)
    answer = 1;
  else if (mode && std::strcmp(mode, "wait") == 0)
    answer = answerLikeADialog(parent);
  logLine("VerifyScreenSavePwd answers %s", answer ? "yes" : "no");
  return answer;
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  logAttachDetach("password", module, reason, reserved);
  return TRUE;
}
