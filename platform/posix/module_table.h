// SPDX-License-Identifier: MIT
// The layer's table of module stand-ins.
#ifndef HAMON_PLATFORM_POSIX_MODULE_TABLE_H
#define HAMON_PLATFORM_POSIX_MODULE_TABLE_H

#include <string>
#include <vector>

#include "windows_api.h"

namespace posix_layer {

struct ModuleProc {
  std::string name;
  FARPROC address;
};

struct ModuleEntry {
  std::string name;
  std::vector<ModuleProc> procs;
  int loads, frees, references;
  // A stand-in that is only there while this answers true; null: always.
  bool (*present)();
};

// Adds a stand-in or replaces the one of that name (tests register doubles).
void registerModule(const char* name, const std::vector<ModuleProc>& procs);
void removeModule(const char* name);
const ModuleEntry* moduleEntry(const char* name);

}  // namespace posix_layer

#endif
