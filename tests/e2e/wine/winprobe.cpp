// SPDX-License-Identifier: MIT
// winprobe: looks at the windows of a Wine prefix from inside it, for the
// end-to-end tests.
//
//   winprobe list                       every top-level window and its children
//   winprobe wait CLASS [MS]            waits for a visible top-level window of CLASS
//   winprobe wait-title TITLE [MS]      the same by title; prints its children too
//   winprobe gone CLASS [MS]            waits until no top-level window of CLASS is left
//   winprobe hidden CLASS [MS]          waits until none of them is visible (a window
//                                       being destroyed is hidden at once)
//   winprobe count CLASS                number of visible top-level windows of CLASS
//   winprobe dismiss TITLE              presses OK on the message box with TITLE
//   winprobe cursor                     cursor visibility and position
//   winprobe icon FILE ID               the icon group ID of FILE: format and pixels
//   winprobe icon-groups FILE           the names of FILE's icon groups
//   winprobe version FILE               FILE's version resource: the fixed versions,
//                                       the translations and each one's strings
//   winprobe monitors                   the monitors, the screen's HORZRES x VERTRES
//                                       and its LOGPIXELSX
//   winprobe manifest FILE              FILE's application manifest (resource type 24,
//                                       id 1) as it is stored
//
// Windows are printed one per line as
//   window HWND pid=P class=C title=T x=X y=Y w=W h=H style=0x.. exstyle=0x.. visible=V
// (children as "child ..." with text= instead of title=), text in UTF-8.
// Exit status 0 on success, 1 when a wait times out or nothing matches.
//
// A TITLE may be given as "hex:" and the hex digits of its UTF-8 bytes: Wine
// decodes the arguments in the Unix locale, which may not be able to hold it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* text) {
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
  if (length <= 0) return std::string();
  std::string out(length, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], length, NULL, NULL);
  out.resize(length - 1);
  return out;
}

std::wstring textArg(const wchar_t* arg) {
  if (std::wcsncmp(arg, L"hex:", 4) != 0) return arg;
  std::string bytes;
  for (const wchar_t* p = arg + 4; p[0] && p[1]; p += 2) {
    wchar_t pair[3] = {p[0], p[1], L'\0'};
    bytes.push_back(static_cast<char>(std::wcstoul(pair, NULL, 16)));
  }
  int length = MultiByteToWideChar(CP_UTF8, 0, bytes.c_str(), -1, NULL, 0);
  if (length <= 0) return std::wstring();
  std::wstring text(length, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.c_str(), -1, &text[0], length);
  text.resize(length - 1);
  return text;
}

std::wstring className(HWND window) {
  wchar_t name[256] = L"";
  GetClassNameW(window, name, 256);
  return name;
}

std::wstring windowText(HWND window) {
  wchar_t text[1024] = L"";
  // InternalGetWindowText does not send messages, so a hung window cannot
  // block the probe.
  InternalGetWindowText(window, text, 1024);
  return text;
}

void printWindow(const char* kind, HWND window) {
  RECT rect = {0, 0, 0, 0};
  GetWindowRect(window, &rect);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  std::printf(
      "%s %lu pid=%lu class=%s %s=%s x=%ld y=%ld w=%ld h=%ld style=0x%08lx exstyle=0x%08lx "
      "visible=%d\n",
      kind, (unsigned long)(ULONG_PTR)window, pid, utf8(className(window).c_str()).c_str(),
      std::strcmp(kind, "window") == 0 ? "title" : "text", utf8(windowText(window).c_str()).c_str(),
      rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
      (unsigned long)GetWindowLongW(window, GWL_STYLE),
      (unsigned long)GetWindowLongW(window, GWL_EXSTYLE), IsWindowVisible(window) ? 1 : 0);
}

BOOL CALLBACK collect(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

std::vector<HWND> topLevelWindows() {
  std::vector<HWND> windows;
  EnumWindows(collect, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::vector<HWND> childWindows(HWND parent) {
  std::vector<HWND> windows;
  EnumChildWindows(parent, collect, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

void printWithChildren(HWND window) {
  printWindow("window", window);
  for (HWND child : childWindows(window)) printWindow("child", child);
}

HWND findTopLevel(const std::wstring& cls, const std::wstring& title, bool visibleOnly) {
  for (HWND window : topLevelWindows()) {
    if (visibleOnly && !IsWindowVisible(window)) continue;
    if (!cls.empty() && className(window) != cls) continue;
    if (!title.empty() && windowText(window) != title) continue;
    return window;
  }
  return NULL;
}

DWORD timeoutArg(int argc, wchar_t** argv, int index) {
  return argc > index ? static_cast<DWORD>(std::wcstoul(argv[index], NULL, 10)) : 10000;
}

int waitFor(const std::wstring& cls, const std::wstring& title, DWORD timeout) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND window = findTopLevel(cls, title, true);
    if (window) {
      printWithChildren(window);
      return 0;
    }
    if (GetTickCount() - start > timeout) return 1;
    Sleep(50);
  }
}

int waitGone(const std::wstring& cls, DWORD timeout, bool visibleOnly) {
  DWORD start = GetTickCount();
  while (findTopLevel(cls, L"", visibleOnly)) {
    if (GetTickCount() - start > timeout) return 1;
    Sleep(50);
  }
  return 0;
}

int dismiss(const std::wstring& title) {
  HWND box = findTopLevel(L"", title, true);
  if (!box) return 1;
  HWND ok = GetDlgItem(box, IDOK);
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
  return 0;
}

int cursor() {
  CURSORINFO info;
  info.cbSize = sizeof info;
  if (!GetCursorInfo(&info)) return 1;
  std::printf("cursor showing=%d x=%ld y=%ld\n", (info.flags & CURSOR_SHOWING) ? 1 : 0,
              info.ptScreenPos.x, info.ptScreenPos.y);
  return 0;
}

// Prints the group's entries and, for its first image, the palette and the
// pixels as palette indexes in hex, top row first.
int icon(const wchar_t* file, int id) {
  HMODULE module = LoadLibraryExW(file, NULL, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) {
    std::printf("cannot open the file\n");
    return 1;
  }
  LANGID japanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);
  HRSRC group = FindResourceExW(module, MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(id), japanese);
  if (!group) {
    std::printf("no Japanese icon group %d\n", id);
    return 1;
  }
  const BYTE* dir = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
  int count = dir[4] | dir[5] << 8;
  std::printf("group %d language 0x%04x entries %d\n", id, japanese, count);
  int firstIcon = 0;
  for (int i = 0; i < count; ++i) {
    const BYTE* entry = dir + 6 + 14 * i;
    int iconId = entry[12] | entry[13] << 8;
    if (i == 0) firstIcon = iconId;
    std::printf("entry %d width %d height %d colours %d planes %d bits %d\n", i, entry[0], entry[1],
                entry[2], entry[4] | entry[5] << 8, entry[6] | entry[7] << 8);
  }
  HRSRC image = FindResourceExW(module, MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(firstIcon), japanese);
  if (!image) {
    std::printf("no Japanese icon image %d\n", firstIcon);
    return 1;
  }
  const BYTE* bits = static_cast<const BYTE*>(LockResource(LoadResource(module, image)));
  const BITMAPINFOHEADER* header = reinterpret_cast<const BITMAPINFOHEADER*>(bits);
  std::printf("image width %ld height %ld bits %d\n", header->biWidth, header->biHeight / 2,
              header->biBitCount);
  if (header->biBitCount != 4 || header->biWidth != 32 || header->biHeight != 64) return 1;
  const RGBQUAD* palette = reinterpret_cast<const RGBQUAD*>(bits + header->biSize);
  for (int i = 0; i < 16; ++i)
    std::printf("palette %x %02x%02x%02x\n", i, palette[i].rgbRed, palette[i].rgbGreen,
                palette[i].rgbBlue);
  const BYTE* pixels = reinterpret_cast<const BYTE*>(palette + 16);
  for (int y = 0; y < 32; ++y) {
    const BYTE* row = pixels + (31 - y) * 16;
    std::printf("row ");
    for (int x = 0; x < 32; ++x) std::printf("%x", x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4);
    std::printf("\n");
  }
  return 0;
}

BOOL CALLBACK printName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR) {
  if (IS_INTRESOURCE(name))
    std::printf("icon group %u\n", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name)));
  else
    std::printf("icon group \"%s\"\n", utf8(name).c_str());
  return TRUE;
}

int iconGroups(const wchar_t* file) {
  HMODULE module = LoadLibraryExW(file, NULL, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return 1;
  EnumResourceNamesW(module, MAKEINTRESOURCEW(14), printName, 0);
  FreeLibrary(module);
  return 0;
}

// The system's own reading of the resource, as Explorer's properties show it.
int version(const wchar_t* file) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(file, &ignored);
  if (!size) {
    std::printf("no version resource\n");
    return 1;
  }
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(file, 0, size, block.data())) return 1;
  VS_FIXEDFILEINFO* fixed = NULL;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
      length < sizeof *fixed)
    return 1;
  std::printf("file version %lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16,
              fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
              fixed->dwFileVersionLS & 0xFFFF);
  std::printf("product version %lu.%lu.%lu.%lu\n", fixed->dwProductVersionMS >> 16,
              fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16,
              fixed->dwProductVersionLS & 0xFFFF);
  WORD* pairs = NULL;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&pairs),
                      &length))
    return 1;
  const wchar_t* names[] = {L"FileDescription", L"FileVersion", L"ProductName", L"ProductVersion",
                            L"OriginalFilename"};
  for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2) {
    std::printf("translation %04x %u\n", pairs[i], pairs[i + 1]);
    for (const wchar_t* name : names) {
      wchar_t path[64];
      std::swprintf(path, 64, L"\\StringFileInfo\\%04x%04x\\%ls", pairs[i], pairs[i + 1], name);
      wchar_t* value = NULL;
      UINT chars = 0;
      if (VerQueryValueW(block.data(), path, reinterpret_cast<void**>(&value), &chars) && value)
        std::printf("string %04x%04x %s=%s\n", pairs[i], pairs[i + 1], utf8(name).c_str(),
                    utf8(value).c_str());
    }
  }
  return 0;
}

BOOL CALLBACK printMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM) {
  MONITORINFO info;
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  const RECT& r = info.rcMonitor;
  std::printf("monitor x=%ld y=%ld w=%ld h=%ld primary=%d\n", r.left, r.top, r.right - r.left,
              r.bottom - r.top, (info.dwFlags & MONITORINFOF_PRIMARY) ? 1 : 0);
  return TRUE;
}

int monitors() {
  if (!EnumDisplayMonitors(NULL, NULL, printMonitor, 0)) return 1;
  HDC screen = GetDC(NULL);
  std::printf("screen %d x %d dpi %d\n", GetDeviceCaps(screen, HORZRES),
              GetDeviceCaps(screen, VERTRES), GetDeviceCaps(screen, LOGPIXELSX));
  ReleaseDC(NULL, screen);
  return 0;
}

// The bytes of the manifest resource, written out unchanged.
int manifest(const wchar_t* file) {
  HMODULE module = LoadLibraryExW(file, NULL, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return 1;
  int status = 1;
  if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    const void* bytes = LockResource(LoadResource(module, found));
    DWORD size = SizeofResource(module, found);
    if (bytes && std::fwrite(bytes, 1, size, stdout) == size) status = 0;
  }
  FreeLibrary(module);
  return status;
}

int usage() {
  std::fprintf(stderr,
               "usage: winprobe list|wait|wait-title|gone|hidden|count|dismiss|cursor|icon|"
               "icon-groups|version|monitors|manifest ...\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Plain \n line ends for the scripts that read the output.
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc < 2) return usage();
  std::wstring command = argv[1];
  int status = 2;
  if (command == L"list") {
    for (HWND window : topLevelWindows()) printWithChildren(window);
    status = 0;
  } else if (command == L"wait" && argc >= 3) {
    status = waitFor(argv[2], L"", timeoutArg(argc, argv, 3));
  } else if (command == L"wait-title" && argc >= 3) {
    status = waitFor(L"", textArg(argv[2]), timeoutArg(argc, argv, 3));
  } else if (command == L"gone" && argc >= 3) {
    status = waitGone(argv[2], timeoutArg(argc, argv, 3), false);
  } else if (command == L"hidden" && argc >= 3) {
    status = waitGone(argv[2], timeoutArg(argc, argv, 3), true);
  } else if (command == L"count" && argc >= 3) {
    int count = 0;
    for (HWND window : topLevelWindows())
      if (IsWindowVisible(window) && className(window) == argv[2]) ++count;
    std::printf("%d\n", count);
    status = 0;
  } else if (command == L"dismiss" && argc >= 3) {
    status = dismiss(textArg(argv[2]));
  } else if (command == L"cursor") {
    status = cursor();
  } else if (command == L"icon" && argc >= 4) {
    status = icon(argv[2], std::wcstol(argv[3], NULL, 10));
  } else if (command == L"icon-groups" && argc >= 3) {
    status = iconGroups(argv[2]);
  } else if (command == L"version" && argc >= 3) {
    status = version(argv[2]);
  } else if (command == L"monitors") {
    status = monitors();
  } else if (command == L"manifest" && argc >= 3) {
    status = manifest(argv[2]);
  } else {
    return usage();
  }
  std::fflush(stdout);
  return status;
}
