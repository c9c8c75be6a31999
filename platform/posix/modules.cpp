// SPDX-License-Identifier: MIT
// Module loading: LoadLibraryA finds stand-ins in a table the layer owns.
// A name without a stand-in fails as a missing DLL does. Names are matched
// without regard to case, bare or under the directory GetSystemDirectoryA
// reports.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "layer_state.h"
#include "module_table.h"
#include "windows_api.h"

namespace posix_layer {
namespace {

const char SYSTEM_DIRECTORY[] = "C:\\WINDOWS\\SYSTEM";

// The native password-change component: this system keeps no screen-saver
// password of its own, so there is nothing to change.
DWORD WINAPI nativePwdChangePassword(LPCSTR provider, HWND, DWORD, DWORD) {
  std::fprintf(stderr, "MPR.DLL: no %s password to change on this system\n",
               provider ? provider : "(null)");
  return ERROR_NOT_SUPPORTED;
}

std::vector<std::unique_ptr<ModuleEntry>> modules;
bool installed = false;
ModuleEntry programModule{"", {}, 0, 0, 0, nullptr};

void installDefaults() {
  modules.clear();
  installed = true;
  // PASSWORD.CPL hands the check to a screen locker, and is there only when
  // one is: without it, closing fails closed, as on a Windows system without
  // the component.
  auto password = std::make_unique<ModuleEntry>();
  password->name = "PASSWORD.CPL";
  password->procs.push_back(
      {"VerifyScreenSavePwd", (FARPROC)(void (*)()) & lockerVerifyScreenSavePwd});
  password->present = &lockerAvailable;
  modules.push_back(std::move(password));
  auto mpr = std::make_unique<ModuleEntry>();
  mpr->name = "MPR.DLL";
  mpr->procs.push_back({"PwdChangePasswordA", (FARPROC)(void (*)()) & nativePwdChangePassword});
  modules.push_back(std::move(mpr));
}

void table() {
  if (!installed) installDefaults();
}

ModuleEntry* checkModule(HMODULE module) {
  table();
  for (auto& m : modules)
    if ((HMODULE)m.get() == module) return m.get();
  return nullptr;
}

ModuleEntry* findModule(const std::string& name) {
  table();
  for (auto& m : modules)
    if (strcasecmp(m->name.c_str(), name.c_str()) == 0) return m.get();
  return nullptr;
}

}  // namespace

void resetModules() {
  installDefaults();
}

void registerModule(const char* name, const std::vector<ModuleProc>& procs) {
  table();
  ModuleEntry* entry = findModule(name);
  if (!entry) {
    modules.push_back(std::make_unique<ModuleEntry>());
    entry = modules.back().get();
  }
  entry->name = name;
  entry->procs = procs;
  entry->loads = entry->frees = entry->references = 0;
  entry->present = nullptr;
}

void removeModule(const char* name) {
  table();
  for (size_t i = 0; i < modules.size(); ++i)
    if (strcasecmp(modules[i]->name.c_str(), name) == 0) modules.erase(modules.begin() + (long)i);
}

const ModuleEntry* moduleEntry(const char* name) {
  return findModule(name);
}

}  // namespace posix_layer

using namespace posix_layer;

HMODULE WINAPI LoadLibraryA(LPCSTR fileName) {
  if (!fileName || !fileName[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string name = fileName;
  size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) {
    std::string directory = name.substr(0, slash);
    if (strcasecmp(directory.c_str(), SYSTEM_DIRECTORY) != 0) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    name = name.substr(slash + 1);
  }
  if (name.find('.') == std::string::npos) name += ".DLL";
  ModuleEntry* m = findModule(name);
  if (!m || (m->present && !m->present())) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++m->loads;
  ++m->references;
  return (HMODULE)m;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  ModuleEntry* m = checkModule(module);
  if (!m || !procName || IS_INTRESOURCE(procName)) {
    SetLastError(m ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  for (auto& p : m->procs)
    if (p.name == procName) return p.address;
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  ModuleEntry* m = checkModule(module);
  if (!m || m->references == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  --m->references;
  ++m->frees;
  return TRUE;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
  if (!moduleName) return (HMODULE)&programModule;
  std::string name = moduleName;
  if (name.find('.') == std::string::npos) name += ".DLL";
  ModuleEntry* m = findModule(name);
  if (!m || m->references == 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return (HMODULE)m;
}

UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size) {
  UINT length = (UINT)std::strlen(SYSTEM_DIRECTORY);
  if (!buffer || size <= length) return length + 1;
  std::memcpy(buffer, SYSTEM_DIRECTORY, length + 1);
  return length;
}
