// SPDX-License-Identifier: MIT
// Any bytes as the process command line: the program's name is skipped, then
// the switches are read from what is left, as the entry does. The same bytes,
// cut at their zero bytes, as the arguments of a Linux process: the command
// line the layer makes of them must come apart exactly at the program's name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "posix_test.h"
#include "process_info.h"
#include "program_entry.h"
#include "saver_mode.h"

namespace {

const char* const kSwitches[] = {"-c", "-C", "/c", "/C", "-p", "-P", "/p", "/P",
                                 "-s", "-S", "/s", "/S", "-a", "-A", "/a", "/A"};

HWND foreground = NULL;

void check(bool condition) {
  if (!condition) std::abort();
}

bool holdsSwitch(const char* line) {
  for (const char* s : kSwitches)
    if (std::strstr(line, s)) return true;
  return false;
}

void checkSkip(const char* line) {
  const char* rest = skipProgramName(line);
  size_t length = std::strlen(line);
  // Into the same text, never past its end, and never onto a blank.
  check(rest >= line && rest <= line + length);
  unsigned char first = static_cast<unsigned char>(*rest);
  check(first == 0 || first > ' ');
  if (line[0] != '"') {
    // An unquoted name stops at the first byte of 32 or less.
    for (const char* p = line; p < rest; ++p)
      if (static_cast<unsigned char>(*p) <= ' ') {
        for (const char* q = p; q < rest; ++q) check(static_cast<unsigned char>(*q) <= ' ');
        break;
      }
  }
}

void checkParse(const char* line) {
  HWND window = reinterpret_cast<HWND>(uintptr_t{0xBAD});
  SaverMode mode = static_cast<SaverMode>(77);
  int result = parseCommandLine(line, window, mode);
  if (line[0] == '\0') {
    check(result == 0 && mode == Configure && window == NULL);
    return;
  }
  check(window == NULL || result == 0);
  if (!holdsSwitch(line)) {
    check(result == 1 && mode == 77 && window == NULL);
    return;
  }
  check(result == 0);
  check(mode == Configure || mode == Preview || mode == Saver || mode == ChangePassword);
  // A handle of 0 (or none) is the foreground window, which is not NULL here.
  check(window != NULL);
}

// "/p" and a 32-bit number: that number is the window, 0 the foreground.
void checkHandle(int32_t value, const char* separator) {
  char line[32];
  std::snprintf(line, sizeof line, "/p%s%ld", separator, static_cast<long>(value));
  HWND window = NULL;
  SaverMode mode = Configure;
  check(parseCommandLine(line, window, mode) == 0 && mode == Preview);
  check(window == (value ? reinterpret_cast<HWND>(static_cast<intptr_t>(value)) : foreground));
}

// argv[0] is any path; a lone "/s" after it must still start the saver.
void checkArguments(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size && parts.size() <= 8; ++i) {
    if (data[i] == 0)
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(data[i]);
  }
  std::vector<const char*> argv;
  for (const std::string& part : parts) argv.push_back(part.c_str());
  std::string line = posix_layer::buildCommandLine(static_cast<int>(argv.size()), argv.data());
  std::string name = posix_layer::safeProgramName(argv[0]);
  check(!name.empty() && line.compare(0, name.size(), name) == 0);
  for (unsigned char c : name) check(c > ' ' && c != '"' && c < 0x7F);
  size_t rest = name.size();
  while (rest < line.size() && line[rest] >= 1 && line[rest] <= ' ') ++rest;
  check(skipProgramName(line.c_str()) == line.c_str() + rest);

  const char* saver[] = {argv[0], "/s"};
  std::string saverLine = posix_layer::buildCommandLine(2, saver);
  HWND window = NULL;
  SaverMode mode = Configure;
  check(parseCommandLine(skipProgramName(saverLine.c_str()), window, mode) == 0 && mode == Saver);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  posix_test::reset();
  foreground = posix_test::addForeignWindow(0, 0, 100, 100);
  posix_test::setForegroundWindow(foreground);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the bytes and a terminator, so that reading past it is caught.
  std::unique_ptr<char[]> line(new char[size + 1]);
  std::memcpy(line.get(), data, size);
  line[size] = '\0';
  checkSkip(line.get());
  checkParse(line.get());
  checkParse(skipProgramName(line.get()));
  checkArguments(data, size);
  if (size >= 4) {
    int32_t value;
    std::memcpy(&value, data, 4);
    checkHandle(value, data[0] & 1 ? " " : "\t ");
  }
  return 0;
}
