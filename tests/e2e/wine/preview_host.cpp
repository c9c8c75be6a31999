// SPDX-License-Identifier: MIT
// preview_host: plays the display settings' preview pane. It opens a
// borderless window of W x H at (100, 100), starts "SAVER /p <its handle>"
// and then answers commands read from standard input, one per line:
//
//   child    the first child window: "child HWND class=C x=X y=Y w=W h=H"
//            (position relative to the host), or "child none" after 10 s
//   alive    "running", or "exited CODE"
//   close    destroys the host window, waits up to 15 s for the saver to end:
//            "exited CODE" or "still running"; then the host ends
//
// It first prints "host HWND" and "started PID". The end of the input closes
// like "close".
//
//   preview_host SAVER W H
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

HWND host;
PROCESS_INFORMATION saver;

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void pump() {
  MSG message;
  while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

DWORD WINAPI readCommands(LPVOID mainThread) {
  char line[256];
  while (std::fgets(line, sizeof line, stdin)) {
    line[std::strcspn(line, "\r\n")] = '\0';
    PostThreadMessageA(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(mainThread)), WM_APP, 0,
                       reinterpret_cast<LPARAM>(_strdup(line)));
  }
  PostThreadMessageA(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(mainThread)), WM_APP, 0,
                     reinterpret_cast<LPARAM>(_strdup("close")));
  return 0;
}

void reportChild() {
  DWORD start = GetTickCount();
  HWND child = NULL;
  while (!(child = GetWindow(host, GW_CHILD)) && GetTickCount() - start < 10000) {
    pump();
    Sleep(10);
  }
  if (!child) {
    say("child none");
    return;
  }
  char cls[64] = "";
  GetClassNameA(child, cls, sizeof cls);
  RECT hostRect, childRect;
  GetWindowRect(host, &hostRect);
  GetWindowRect(child, &childRect);
  say("child %lu class=%s x=%ld y=%ld w=%ld h=%ld", (unsigned long)(ULONG_PTR)child, cls,
      childRect.left - hostRect.left, childRect.top - hostRect.top,
      childRect.right - childRect.left, childRect.bottom - childRect.top);
}

void reportAlive() {
  DWORD code = 0;
  GetExitCodeProcess(saver.hProcess, &code);
  if (code == STILL_ACTIVE)
    say("running");
  else
    say("exited %lu", code);
}

void closeHost() {
  DestroyWindow(host);
  DWORD start = GetTickCount();
  while (GetTickCount() - start < 15000) {
    if (MsgWaitForMultipleObjects(1, &saver.hProcess, FALSE, 100, QS_ALLINPUT) == WAIT_OBJECT_0)
      break;
    pump();
  }
  reportAlive();
}

}  // namespace

int main(int argc, char** argv) {
  // Plain \n line ends for the scripts that read the output.
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc != 4) {
    std::fprintf(stderr, "usage: preview_host SAVER W H\n");
    return 2;
  }
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(NULL);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
  windowClass.lpszClassName = "HamonPreviewHost";
  RegisterClassA(&windowClass);
  host = CreateWindowExA(0, windowClass.lpszClassName, "Preview host", WS_POPUP | WS_VISIBLE, 100,
                         100, std::atoi(argv[2]), std::atoi(argv[3]), NULL, NULL,
                         windowClass.hInstance, NULL);
  if (!host) {
    say("no host window");
    return 1;
  }
  say("host %lu", (unsigned long)(ULONG_PTR)host);

  char commandLine[1024];
  std::snprintf(commandLine, sizeof commandLine, "\"%s\" /p %lu", argv[1],
                (unsigned long)(ULONG_PTR)host);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &saver)) {
    say("cannot start %s", argv[1]);
    return 1;
  }
  say("started %lu", saver.dwProcessId);

  CreateThread(NULL, 0, readCommands, reinterpret_cast<LPVOID>(GetCurrentThreadId()), 0, NULL);
  MSG message;
  while (GetMessageA(&message, NULL, 0, 0) > 0) {
    if (message.hwnd == NULL && message.message == WM_APP) {
      char* command = reinterpret_cast<char*>(message.lParam);
      bool done = false;
      if (std::strcmp(command, "child") == 0) {
        reportChild();
      } else if (std::strcmp(command, "alive") == 0) {
        reportAlive();
      } else if (std::strcmp(command, "close") == 0) {
        closeHost();
        done = true;
      } else {
        say("unknown command %s", command);
      }
      std::free(command);
      if (done) break;
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}
