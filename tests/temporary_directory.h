// SPDX-License-Identifier: MIT
// Where the tests make their own files and folders: $TMPDIR when it is an
// absolute path, else /tmp. A run with TMPDIR set to a fresh
// directory shows what the tests leave behind.
#ifndef HAMON_TESTS_TEMPORARY_DIRECTORY_H
#define HAMON_TESTS_TEMPORARY_DIRECTORY_H

#include <stdlib.h>

#include <string>
#include <vector>

inline std::string temporaryDirectory() {
  const char* dir = getenv("TMPDIR");
  if (!dir || dir[0] != '/') return "/tmp";
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// "<temporaryDirectory()>/<prefix>-XXXXXX", for mkdtemp and mkstemp.
inline std::vector<char> temporaryPattern(const char* prefix) {
  std::string pattern = temporaryDirectory() + "/" + prefix + "-XXXXXX";
  return std::vector<char>(pattern.c_str(), pattern.c_str() + pattern.size() + 1);
}

// A new directory there, or "" when none can be made.
inline std::string makeTemporaryDirectory(const char* prefix) {
  std::vector<char> pattern = temporaryPattern(prefix);
  return mkdtemp(pattern.data()) ? std::string(pattern.data()) : std::string();
}

#endif
