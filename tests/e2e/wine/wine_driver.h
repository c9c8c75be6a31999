// SPDX-License-Identifier: MIT
// What the native drivers of the Wine tests share: the environment, Windows
// paths of the build tree, a program's output as lines, the command line of
// a program run in the test prefix (HAMON_WINE_RUN), and window titles as
// winprobe takes them.
#ifndef HAMON_TESTS_E2E_WINE_WINE_DRIVER_H
#define HAMON_TESTS_E2E_WINE_WINE_DRIVER_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

inline std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A Windows path for a file of the build tree (Wine's Z: drive is /).
inline std::string winPath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// The lines of a text, without their line ends (LF or CR LF).
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// The command line of a Windows program run in the test prefix.
inline std::vector<std::string> inPrefix(std::vector<std::string> program) {
  program.insert(program.begin(), HAMON_WINE_RUN);
  return program;
}

// A window title for winprobe, in hex: Wine decodes the arguments in the
// Unix locale, which may not be able to hold it.
inline std::string hexTitle(const std::string& utf8) {
  std::string title = "hex:";
  for (unsigned char c : utf8) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", c);
    title += digits;
  }
  return title;
}

#endif
