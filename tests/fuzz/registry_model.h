// SPDX-License-Identifier: MIT
// What a registry file leaves behind, worked out the plain way for the fuzz
// targets: every section and value line applied in turn to a map of keys,
// as the registry editor imports a file. The layer answers each question
// in one pass without keeping anything; this keeps everything.
#ifndef HAMON_TESTS_FUZZ_REGISTRY_MODEL_H
#define HAMON_TESTS_FUZZ_REGISTRY_MODEL_H

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "registry/registry_file.h"

namespace registry_model {

inline void check(bool condition) {
  if (!condition) std::abort();
}

inline std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return s;
}

struct Value {
  std::string name;  // as last written
  DWORD type;
  std::vector<BYTE> bytes;
  bool operator==(const Value& o) const {
    return lower(name) == lower(o.name) && type == o.type && bytes == o.bytes;
  }
};

struct Key {
  std::string path;                     // as first written
  std::map<std::string, Value> values;  // by lower-case name
  bool operator==(const Key& o) const { return lower(path) == lower(o.path) && values == o.values; }
};

// Keys by lower-case path.
typedef std::map<std::string, Key> Model;

class Builder : public posix_layer::RegistryVisitor {
 public:
  void section(const posix_layer::RegistrySection& line) override {
    std::string path(line.path.begin, line.path.size);
    current.clear();
    if (line.deletion) {
      // The key and everything below it.
      std::string gone = lower(path);
      for (auto it = model.begin(); it != model.end();) {
        const std::string& k = it->first;
        if (k == gone || (k.size() > gone.size() && k.compare(0, gone.size(), gone) == 0 &&
                          k[gone.size()] == '\\'))
          it = model.erase(it);
        else
          ++it;
      }
      return;
    }
    // The key and every key above it.
    for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1))
      add(path.substr(0, at));
    add(path);
    current = lower(path);
  }

  void value(const posix_layer::RegistryValueLine& line) override {
    check(model.count(current) == 1);
    Key& key = model[current];
    std::string name(posix_layer::decodeRegistryName(line, nullptr, 0), '\0');
    posix_layer::decodeRegistryName(line, &name[0], name.size());
    if (line.deletion) {
      key.values.erase(lower(name));
      return;
    }
    Value v{name, 0, {}};
    size_t size = 0;
    check(posix_layer::decodeRegistryData(line.data, &v.type, nullptr, 0, &size));
    v.bytes.resize(size);
    size_t again = 0;
    DWORD type = 0;
    check(posix_layer::decodeRegistryData(line.data, &type, v.bytes.data(), size, &again));
    check(again == size && type == v.type);
    key.values[lower(name)] = v;
  }

  Model model;

 private:
  void add(const std::string& path) {
    Key& k = model[lower(path)];
    if (k.path.empty()) k.path = path;
  }
  std::string current;
};

// False for a text the layer calls damaged.
inline bool build(const char* text, size_t size, Model* out) {
  Builder b;
  bool ok = posix_layer::scanRegistry(text, size, &b);
  *out = b.model;
  return ok;
}

inline bool validUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = (unsigned char)s[i];
    size_t n;
    unsigned min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      min = 0x10000;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    unsigned code = c & (0x3F >> n);
    for (size_t k = 1; k <= n; ++k) {
      unsigned char d = (unsigned char)s[i + k];
      if ((d & 0xC0) != 0x80) return false;
      code = code << 6 | (d & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return false;
    i += n + 1;
  }
  return true;
}

// A name or a path the layer can put on a line of this text.
inline bool writable(const std::string& s, bool utf16) {
  if (s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
  return !utf16 || validUtf8(s);
}

inline bool writablePath(const std::string& s, bool utf16) {
  return writable(s, utf16) && !s.empty() && s[0] != '-';
}

}  // namespace registry_model

#endif
