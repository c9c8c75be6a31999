// SPDX-License-Identifier: MIT
// Bytes of registry files as the registry editor writes them, for tests.
#ifndef HAMON_TESTS_PLATFORM_REGISTRY_BYTES_H
#define HAMON_TESTS_PLATFORM_REGISTRY_BYTES_H

#include <string>

// UTF-16LE with its byte-order mark, from ASCII text.
inline std::string utf16(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

#endif
