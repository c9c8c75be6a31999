// SPDX-License-Identifier: MIT
// Shared by the test doubles of the system's password libraries: a line log
// in the file named by HAMON_DOUBLE_LOG.
#ifndef HAMON_TESTS_E2E_WINE_DOUBLE_LOG_H
#define HAMON_TESTS_E2E_WINE_DOUBLE_LOG_H

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

inline void logLine(const char* format, ...) {
  const char* path = std::getenv("HAMON_DOUBLE_LOG");
  if (!path) return;
  FILE* log = std::fopen(path, "ab");
  if (!log) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(log, format, args);
  va_end(args);
  std::fputc('\n', log);
  std::fclose(log);
}

// Where the library was loaded from, and whether it is being released by
// FreeLibrary (reserved is NULL) or dropped at process exit.
inline void logAttachDetach(const char* name, HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    char path[MAX_PATH] = "";
    GetModuleFileNameA(module, path, MAX_PATH);
    logLine("%s loaded from %s", name, path);
  } else if (reason == DLL_PROCESS_DETACH) {
    logLine("%s %s", name, reserved ? "dropped at process exit" : "released");
  }
}

#endif
