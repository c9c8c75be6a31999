// The process: its command line in the Windows form, the ANSI code page's
// lead bytes, and message boxes.
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display.h"
#include "process_info.h"
#include "windows_api.h"

namespace posix_layer {

std::string buildCommandLine(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i) line += ' ';
    const char* arg = argv[i] ? argv[i] : "";
    // Arguments with blanks are quoted, so the program name stays one word.
    bool quote = !arg[0] || std::strpbrk(arg, " \t") != nullptr;
    if (quote) line += '"';
    line += arg;
    if (quote) line += '"';
  }
  return line;
}

std::string cp932ToUtf8(const char* text) {
  if (!text) return std::string();
  std::string out;
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == (iconv_t)-1) return text;
  size_t inLeft = std::strlen(text);
  char* in = const_cast<char*>(text);
  char buffer[256];
  while (inLeft > 0) {
    char* o = buffer;
    size_t outLeft = sizeof buffer;
    size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    out.append(buffer, (size_t)(o - buffer));
    if (r == (size_t)-1 && errno != E2BIG) {
      out += '?';  // a byte that is not CP932
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}

namespace {

// A plain pointer, so that no constructor of this file can run after the
// arguments were captured and wipe them.
char* commandLine = nullptr;

void keep(const std::string& line) {
  std::free(commandLine);
  commandLine = strdup(line.c_str());
}

// glibc hands functions in .init_array the program's arguments.
void captureArguments(int argc, char** argv, char**) {
  keep(buildCommandLine(argc, argv));
}
__attribute__((section(".init_array"),
               used)) void (*captureArgumentsEntry)(int, char**, char**) = captureArguments;

void readProcCommandLine() {
  FILE* f = std::fopen("/proc/self/cmdline", "rb");
  std::string raw;
  if (f) {
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) raw.append(buffer, got);
    std::fclose(f);
  }
  std::vector<const char*> args;
  for (size_t at = 0; at < raw.size(); at += std::strlen(raw.c_str() + at) + 1)
    args.push_back(raw.c_str() + at);
  keep(buildCommandLine((int)args.size(), args.data()));
}

}  // namespace
}  // namespace posix_layer

using namespace posix_layer;

LPSTR WINAPI GetCommandLineA(void) {
  if (!commandLine) readProcCommandLine();
  static char empty[1] = {0};
  return commandLine ? commandLine : empty;
}

BOOL WINAPI IsDBCSLeadByte(BYTE testChar) {
  return (testChar >= 0x81 && testChar <= 0x9F) || (testChar >= 0xE0 && testChar <= 0xFC);
}

// A message box is a line on standard error, `caption: text`, in UTF-8; there
// is no one to click it, so it answers OK at once.
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::string textUtf8 = cp932ToUtf8(text ? text : "");
  std::string captionUtf8 = cp932ToUtf8(caption ? caption : "Error");
  std::fprintf(stderr, "%s: %s\n", captionUtf8.c_str(), textUtf8.c_str());
  std::fflush(stderr);
  display().messageBox(owner, text, caption, type, textUtf8.c_str(), captionUtf8.c_str());
  return IDOK;
}
