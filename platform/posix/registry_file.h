// The REGEDIT4 text that backs the registry stand-in.
#ifndef HAMON_PLATFORM_POSIX_REGISTRY_FILE_H
#define HAMON_PLATFORM_POSIX_REGISTRY_FILE_H

#include <string>
#include <vector>

#include "windows_api.h"

namespace posix_layer {

struct RegistryValue {
  std::string name;  // empty: the key's default value
  DWORD type;
  std::vector<BYTE> data;  // strings include their terminating zero
};

struct RegistryKey {
  std::string path;  // e.g. HKEY_CURRENT_USER\Control Panel\desktop
  std::vector<RegistryValue> values;
  RegistryValue* find(const std::string& valueName);
};

struct RegistryFile {
  std::vector<RegistryKey> keys;
  // Returns false for text that is not REGEDIT4.
  bool parse(const std::string& text);
  std::string format() const;
  RegistryKey* findKey(const std::string& path);
  // A key exists when it or a key below it has a section.
  bool keyExists(const std::string& path) const;
  RegistryKey& addKey(const std::string& path);
};

// The file in use (see registry.cpp for how it is chosen).
std::string registryPath();
LSTATUS loadRegistry(RegistryFile* file);
LSTATUS saveRegistry(const RegistryFile& file);
int openRegistryKeyCount();

}  // namespace posix_layer

#endif
