// SPDX-License-Identifier: MIT
// Any bytes as the process's arguments (split at NUL bytes, the first being
// the program's path): the command line the layer makes from them is taken
// apart by the program's name skipping exactly where the arguments begin, and
// the daemons' forms are read without harm.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "process_info.h"
#include "program_entry.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts(1);
  for (char c : bytes) {
    if (c)
      parts.back() += c;
    else
      parts.emplace_back();
  }
  std::vector<const char*> argv;
  for (const std::string& p : parts) argv.push_back(p.c_str());

  std::string line = posix_layer::buildCommandLine((int)argv.size(), argv.data());
  std::string name = posix_layer::safeProgramName(argv[0]);
  check(!name.empty() && line.compare(0, name.size(), name) == 0);
  // The name skipping ends the name where the layer ended it, and skips only
  // the blanks after it.
  const char* rest = skipProgramName(line.c_str());
  size_t at = name.size();
  while (at < line.size() && (unsigned char)line[at] >= 1 && (unsigned char)line[at] <= ' ') ++at;
  check(rest == line.c_str() + at);

  posix_layer::DaemonRequest request =
      posix_layer::daemonRequest((int)argv.size(), argv.data(), argv.size() > 1 ? argv[1] : "");
  check(request.kind != posix_layer::DaemonRequest::GivenWindow ||
        (request.window != 0 && request.window <= 0xFFFFFFFFu));
  check((request.kind == posix_layer::DaemonRequest::Malformed) == !request.problem.empty());
  // A window id reads back as what it was written as.
  posix_layer::NativeWindow id = posix_layer::parseWindowId(argv[0]);
  if (id) {
    char decimal[32], hex[32];
    std::snprintf(decimal, sizeof decimal, "%llu", (unsigned long long)id);
    std::snprintf(hex, sizeof hex, "0x%llx", (unsigned long long)id);
    check(posix_layer::parseWindowId(decimal) == id && posix_layer::parseWindowId(hex) == id);
  }
  return 0;
}
