// SPDX-License-Identifier: MIT
// Any bytes as the registry file. The layer's answers must be those of the
// plain model (registry_model.h); every value written into a new file reads
// back the same; an edit changes what it is about and nothing else; a file
// read and written unchanged is the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "registry/registry_file.h"
#include "registry_model.h"

using namespace posix_layer;
using registry_model::check;
using registry_model::lower;
using registry_model::Model;

namespace {

std::string textOf(const RegistryText& t) {
  return std::string(t.text.data() ? t.text.data() : "", t.text.size());
}

// The model after the text has been through the file's own encoding.
Model reread(const RegistryText& t) {
  ByteBuffer bytes;
  check(encodeRegistryFile(t, &bytes) == ERROR_SUCCESS);
  RegistryText back;
  check(decodeRegistryFile(bytes.data(), bytes.size(), &back) == ERROR_SUCCESS);
  check(back.utf16 == t.utf16 && textOf(back) == textOf(t));
  Model m;
  check(registry_model::build(back.text.data(), back.text.size(), &m));
  return m;
}

void checkAnswers(const std::string& text, const Model& model) {
  for (const auto& k : model) {
    const std::string& path = k.second.path;
    if (path.find('\0') != std::string::npos) continue;
    bool exists = false;
    check(registryKeyExists(text.data(), text.size(), path.c_str(), &exists) && exists);
    for (const auto& v : k.second.values) {
      const registry_model::Value& value = v.second;
      if (value.name.find('\0') != std::string::npos) continue;
      DWORD type = 0;
      size_t size = 0;
      check(registryQueryValue(text.data(), text.size(), path.c_str(), value.name.c_str(), &type,
                               nullptr, 0, &size) == ERROR_SUCCESS);
      check(type == value.type && size == value.bytes.size());
      std::string bytes(size, '\0');
      check(registryQueryValue(text.data(), text.size(), path.c_str(), value.name.c_str(), &type,
                               reinterpret_cast<BYTE*>(&bytes[0]), size, &size) == ERROR_SUCCESS);
      check(size == 0 || std::memcmp(bytes.data(), value.bytes.data(), size) == 0);
    }
    DWORD type;
    size_t size;
    const char* absent = "\x01no such value\x01";
    check(registryQueryValue(text.data(), text.size(), path.c_str(), absent, &type, nullptr, 0,
                             &size) == ERROR_FILE_NOT_FOUND);
  }
}

// Every writable key and value of `model` stored into an empty file reads
// back as it was.
void checkRewrite(const Model& model, bool utf16) {
  RegistryText fresh;
  fresh.utf16 = utf16;
  check(fresh.text.append(utf16 ? "Windows Registry Editor Version 5.00\r\n" : "REGEDIT4\r\n"));
  Model expected;
  for (const auto& k : model) {
    const std::string& path = k.second.path;
    // A name holding a zero byte cannot be passed to the layer at all.
    if (path.find('\0') != std::string::npos) continue;
    LSTATUS added = registryAddKey(&fresh, path.c_str());
    if (!registry_model::writablePath(path, utf16)) {
      check(added == ERROR_INVALID_PARAMETER);
      continue;
    }
    check(added == ERROR_SUCCESS);
    registry_model::Key& key = expected[k.first];
    key.path = path;
    for (const auto& v : k.second.values) {
      const registry_model::Value& value = v.second;
      if (value.name.find('\0') != std::string::npos) continue;
      LSTATUS set = registrySetValue(&fresh, path.c_str(), value.name.c_str(), value.type,
                                     value.bytes.data(), value.bytes.size());
      if (!registry_model::writable(value.name, utf16)) {
        check(set == ERROR_INVALID_PARAMETER);
        continue;
      }
      check(set == ERROR_SUCCESS);
      key.values[v.first] = value;
    }
  }
  Model back = reread(fresh);
  // Keys above a key that could not be written still came with it.
  for (const auto& k : back) {
    check(model.count(k.first) == 1);
    if (!expected.count(k.first)) check(k.second.values.empty());
  }
  for (const auto& k : expected) check(back.count(k.first) && back.at(k.first) == k.second);
}

// One value set and one key added in the file itself.
void checkEdits(const RegistryText& original, const Model& model, const uint8_t* data,
                size_t size) {
  // The key and the value come from the input: one of the file's own, or
  // one it does not have.
  std::string path = "HKEY_CURRENT_USER\\Fuzz";
  std::string name = "V";
  if (size && (data[0] & 1) && !model.empty()) {
    auto it = model.begin();
    std::advance(it, data[0] % model.size());
    path = it->second.path;
    if (!it->second.values.empty() && (data[0] & 2)) name = it->second.values.begin()->second.name;
  }
  if (!registry_model::writablePath(path, original.utf16) ||
      !registry_model::writable(name, original.utf16))
    return;
  DWORD type = size > 1 ? data[1] % 8 : REG_DWORD;
  size_t length = size > 2 ? data[2] % 12 : 4;
  std::vector<BYTE> bytes(data, data + (length < size ? length : size));

  RegistryText edited;
  edited.utf16 = original.utf16;
  check(edited.text.append(original.text.data(), original.text.size()));
  check(registrySetValue(&edited, path.c_str(), name.c_str(), type, bytes.data(), bytes.size()) ==
        ERROR_SUCCESS);
  Model expected = model;
  for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1))
    expected[lower(path.substr(0, at))];
  registry_model::Key& key = expected[lower(path)];
  key.values[lower(name)] = registry_model::Value{name, type, bytes};
  Model after = reread(edited);
  check(after.size() == expected.size());
  for (const auto& k : expected)
    check(after.count(k.first) && after.at(k.first).values == k.second.values);

  // A new key: the old text stays as it was, in front.
  RegistryText grown;
  grown.utf16 = original.utf16;
  check(grown.text.append(original.text.data(), original.text.size()));
  std::string added = path + "\\Added";
  check(registryAddKey(&grown, added.c_str()) == ERROR_SUCCESS);
  check(textOf(grown).compare(0, original.text.size(), textOf(original)) == 0);
  Model withKey = reread(grown);
  Model keys = model;
  for (size_t at = added.find('\\'); at != std::string::npos; at = added.find('\\', at + 1))
    keys[lower(added.substr(0, at))];
  keys[lower(added)];
  check(withKey.size() == keys.size());
  for (const auto& k : keys)
    check(withKey.count(k.first) && withKey.at(k.first).values == k.second.values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegistryText text;
  LSTATUS decoded = decodeRegistryFile(reinterpret_cast<const char*>(data), size, &text);
  if (decoded != ERROR_SUCCESS) {
    // Only half a UTF-16 character can make a file undecodable.
    check(decoded == ERROR_BADDB && size % 2 == 1 && data[0] == 0xFF && data[1] == 0xFE);
    return 0;
  }
  // Read and written back unchanged: the very same bytes.
  ByteBuffer bytes;
  check(encodeRegistryFile(text, &bytes) == ERROR_SUCCESS);
  check(bytes.size() == size && (size == 0 || std::memcmp(bytes.data(), data, size) == 0));

  const std::string t = textOf(text);
  Model model;
  if (!registry_model::build(t.data(), t.size(), &model)) {
    // A damaged file answers nothing and takes no edit.
    DWORD type;
    size_t length;
    bool exists;
    check(!registryKeyExists(t.data(), t.size(), "HKEY_CURRENT_USER", &exists));
    check(registryQueryValue(t.data(), t.size(), "HKEY_CURRENT_USER", "", &type, nullptr, 0,
                             &length) == ERROR_BADDB);
    check(registryAddKey(&text, "HKEY_CURRENT_USER\\X") == ERROR_BADDB);
    const BYTE one = 1;
    check(registrySetValue(&text, "HKEY_CURRENT_USER\\X", "V", REG_BINARY, &one, 1) == ERROR_BADDB);
    check(textOf(text) == t);
    return 0;
  }
  checkAnswers(t, model);
  checkRewrite(model, text.utf16);
  checkEdits(text, model, data, size);
  return 0;
}
