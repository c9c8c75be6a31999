// SPDX-License-Identifier: MIT
#include "display/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace posix_layer {

// Read on every call: the lines are rare (failures, and what a connection
// found), and a test may change the setting.
bool debugLogging(const char* area) {
  const char* setting = std::getenv("HAMON_DEBUG");
  if (!setting || !area) return false;
  const size_t length = std::strlen(area);
  for (const char* p = setting; *p;) {
    const char* end = std::strchr(p, ',');
    const size_t n = end ? (size_t)(end - p) : std::strlen(p);
    if ((n == length && std::strncmp(p, area, n) == 0) ||
        (n == 3 && std::strncmp(p, "all", 3) == 0))
      return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

void debugLog(const char* area, const char* format, ...) {
  if (!debugLogging(area)) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // One write, so that lines of other processes on the same terminal do not
  // cut into it.
  std::string line = std::string("hamon: ") + area + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace posix_layer
