// SPDX-License-Identifier: MIT
// The registry calls of the shell over the registry file (registry_file.h):
// HKEY_CURRENT_USER and the keys opened below it. Every call reads the file
// afresh, so an edit made while the saver runs counts at the next close.
#include <cstring>
#include <memory>
#include <new>

#include "registry/registry_file.h"
#include "windows_api.h"

namespace posix_layer {

namespace {

// Maps handles to full key paths and runs each create, query and set against text freshly read
// from the registry file. An open key is a node in the list headed by `openKeys`, and the node's
// address is the handle the caller gets. A call first turns its handle back into a path, then has
// the text scanned or edited, and a change reaches the disk through writeRegistry. The list is the
// only state held here; nodes leave it through RegCloseKey or resetRegistryCache.
const char ROOT[] = "HKEY_CURRENT_USER";

struct OpenKey {
  char path[REGISTRY_PATH_LIMIT + 1];
  OpenKey* next;
};
OpenKey* openKeys = nullptr;

// The full path a handle stands for, or null for a handle that is not one.
const char* keyPath(HKEY key) {
  if (key == HKEY_CURRENT_USER) return ROOT;
  // The handle is only compared with the addresses in the list, not followed, so a value that
  // matches no node gives null.
  for (OpenKey* k = openKeys; k; k = k->next)
    if ((HKEY)k == key) return k->path;
  return nullptr;
}

// `base`\`subKey` without the trailing backslashes of `subKey`.
LSTATUS joinPath(const char* base, const char* subKey, char* out) {
  size_t baseLength = std::strlen(base);
  size_t subLength = subKey ? std::strlen(subKey) : 0;
  while (subLength && subKey[subLength - 1] == '\\') --subLength;
  // A subkey that starts with a backslash, or is nothing but backslashes, is refused, while null
  // or empty names `base` itself. "Control Panel\desktop\" under HKEY_CURRENT_USER loses its last
  // backslash and gives 17 + 1 + 21 = 39 characters.
  if (subKey && subKey[0] && (subLength == 0 || subKey[0] == '\\')) return ERROR_BAD_FORMAT;
  size_t length = baseLength + (subLength ? 1 + subLength : 0);
  // The limit leaves out the terminator, so `out` must hold REGISTRY_PATH_LIMIT + 1 bytes.
  if (length > REGISTRY_PATH_LIMIT) return ERROR_INVALID_PARAMETER;
  std::memcpy(out, base, baseLength);
  if (subLength) {
    out[baseLength] = '\\';
    std::memcpy(out + baseLength + 1, subKey, subLength);
  }
  out[length] = 0;
  return ERROR_SUCCESS;
}

}  // namespace

// Frees every handle, so keys still open become invalid, and cancels a pending injected failure.
void resetRegistryCache() {
  while (openKeys) {
    OpenKey* next = openKeys->next;
    delete openKeys;
    openKeys = next;
  }
  failRegistryStep(0);
}

int openRegistryKeyCount() {
  int count = 0;
  for (OpenKey* k = openKeys; k; k = k->next) ++count;
  return count;
}

}  // namespace posix_layer

using namespace posix_layer;

LSTATUS WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM,
                               const LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  const char* base = keyPath(key);
  if (!base) return ERROR_INVALID_HANDLE;
  char path[REGISTRY_PATH_LIMIT + 1];
  LSTATUS status = joinPath(base, subKey, path);
  if (status != ERROR_SUCCESS) return status;
  // The handle first, so that a key is never created for a call that fails.
  std::unique_ptr<OpenKey> handle(registryStepFails("allocation") ? nullptr
                                                                  : new (std::nothrow) OpenKey);
  if (!handle) return ERROR_NOT_ENOUGH_MEMORY;
  RegistryText text;
  bool missing;
  status = readRegistry(&text, &missing);
  if (status != ERROR_SUCCESS) return status;
  bool existed;
  if (!registryKeyExists(text.text.data(), text.text.size(), path, &existed)) return ERROR_BADDB;
  // Only a missing key costs a write. If the edit or the write fails, the return frees the
  // unlinked handle and `result` stays untouched.
  if (!existed) {
    status = registryAddKey(&text, path);
    if (status == ERROR_SUCCESS) status = writeRegistry(text);
    if (status != ERROR_SUCCESS) return status;
  }
  // No step after this can fail, so the list takes ownership here.
  OpenKey* opened = handle.release();
  std::memcpy(opened->path, path, sizeof path);
  opened->next = openKeys;
  openKeys = opened;
  *result = (HKEY)opened;
  if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                                LPBYTE data, LPDWORD dataSize) {
  const char* path = keyPath(key);
  if (!path) return ERROR_INVALID_HANDLE;
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  RegistryText text;
  bool missing;
  LSTATUS status = readRegistry(&text, &missing);
  if (status != ERROR_SUCCESS) return status;
  DWORD valueType;
  size_t size;
  // Copies nothing unless the whole value fits.
  size_t capacity = data ? *dataSize : 0;
  BYTE* out = data;
  // This pass has no buffer and only learns the type and size.
  status = registryQueryValue(text.text.data(), text.text.size(), path, valueName ? valueName : "",
                              &valueType, nullptr, 0, &size);
  if (status != ERROR_SUCCESS) return status;
  if (type) *type = valueType;
  // A one-character string needs 2 bytes with its zero: given room for 1, the caller gets
  // ERROR_MORE_DATA, 2 in `dataSize` and an untouched buffer.
  if (data && capacity < size) {
    *dataSize = (DWORD)size;
    return ERROR_MORE_DATA;
  }
  if (data)
    registryQueryValue(text.text.data(), text.text.size(), path, valueName ? valueName : "",
                       &valueType, out, capacity, &size);
  if (dataSize) *dataSize = (DWORD)size;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type,
                              const BYTE* data, DWORD dataSize) {
  const char* path = keyPath(key);
  if (!path) return ERROR_INVALID_HANDLE;
  if (reserved || (!data && dataSize)) return ERROR_INVALID_PARAMETER;
  RegistryText text;
  bool missing;
  LSTATUS status = readRegistry(&text, &missing);
  if (status != ERROR_SUCCESS) return status;
  // When the file is missing, `text` is the fresh system's text, so the first value stored also
  // writes those default lines.
  status = registrySetValue(&text, path, valueName ? valueName : "", type, data, dataSize);
  if (status != ERROR_SUCCESS) return status;
  return writeRegistry(text);
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
  if (key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  for (OpenKey** link = &openKeys; *link; link = &(*link)->next) {
    if ((HKEY)*link == key) {
      OpenKey* k = *link;
      *link = k->next;
      delete k;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_INVALID_HANDLE;
}
