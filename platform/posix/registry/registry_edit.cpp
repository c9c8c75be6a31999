// SPDX-License-Identifier: MIT
// Questions put to the text of a registry file and the edits made to it,
// each in one pass that keeps nothing but offsets into the text.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "registry/registry_file.h"

namespace posix_layer {

namespace {

// What the file leaves of one key and, when `name` is given, one of its
// values, with the places an edit needs.
class KeyState : public RegistryVisitor {
 public:
  KeyState(const char* key, const char* name) : key_{key, std::strlen(key)}, name_(name) {}

  void section(const RegistrySection& line) override {
    inKey_ = false;
    if (line.deletion) {
      // Deleting a key deletes everything below it.
      if (registryPathWithin(key_, line.path)) exists = found = hasSection = false;
      return;
    }
    // A key below this one brings it into being.
    if (registryPathWithin(line.path, key_)) exists = true;
    if (line.path.size == key_.size && registryPathWithin(line.path, key_)) {
      inKey_ = hasSection = true;
      sectionEnd = line.end;
    }
  }

  void value(const RegistryValueLine& line) override {
    if (!inKey_) return;
    sectionEnd = line.end;
    if (!name_ || !sameRegistryName(line, name_)) return;
    found = !line.deletion;
    data = line.data;
    valueStart = line.start;
    valueEnd = line.end;
  }

  bool exists = false, found = false, hasSection = false;
  TextSpan data = {nullptr, 0};
  size_t valueStart = 0, valueEnd = 0, sectionEnd = 0;

 private:
  TextSpan key_;
  const char* name_;
  bool inKey_ = false;
};

bool validUtf8(const char* text, size_t size) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < size;) {
    uint32_t code;
    size_t length = utf8Sequence(s + i, size - i, &code);
    if (!length) return false;
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    unsigned c = s[i];
    if ((c == 0xE0 && s[i + 1] < 0xA0) || (c == 0xED && s[i + 1] >= 0xA0) ||
        (c == 0xF0 && s[i + 1] < 0x90) || (c == 0xF4 && s[i + 1] >= 0x90))
      return false;
    i += length;
  }
  return true;
}

// A name or a key path this text can hold on one line.
bool writableName(const RegistryText& text, const char* name, size_t size) {
  if (std::memchr(name, '\r', size) || std::memchr(name, '\n', size)) return false;
  return !text.utf16 || validUtf8(name, size);
}

// A key path that reads back as that key: not empty, and not taken for a
// deletion.
bool writablePath(const RegistryText& text, const char* path) {
  size_t size = std::strlen(path);
  return size && path[0] != '-' && writableName(text, path, size);
}

// The text's first line break says which it uses; one that is its first byte
// is a line feed alone.
const char* lineBreakOf(const ByteBuffer& text) {
  if (text.size() == 0) return "\r\n";
  const char* newline = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
  return newline && (newline == text.data() || newline[-1] != '\r') ? "\n" : "\r\n";
}

bool appendQuoted(ByteBuffer* out, const char* text, size_t size) {
  if (!out->append("\"", 1)) return false;
  for (size_t i = 0; i < size; ++i) {
    if ((text[i] == '\\' || text[i] == '"') && !out->append("\\", 1)) return false;
    if (!out->append(text + i, 1)) return false;
  }
  return out->append("\"", 1);
}

bool formatValueLine(const RegistryText& text, const char* name, DWORD type, const BYTE* data,
                     size_t size, const char* lineBreak, ByteBuffer* out) {
  size_t nameSize = std::strlen(name);
  if (!(nameSize ? appendQuoted(out, name, nameSize) : out->append("@")) || !out->append("="))
    return false;
  const char* chars = reinterpret_cast<const char*>(data);
  bool plainString = type == REG_SZ && size >= 1 && data[size - 1] == 0 &&
                     !std::memchr(chars, 0, size - 1) && writableName(text, chars, size - 1);
  char piece[24];
  if (plainString) {
    if (!appendQuoted(out, chars, size - 1)) return false;
  } else if (type == REG_DWORD && size == 4) {
    std::snprintf(piece, sizeof piece, "dword:%08x",
                  (unsigned)(data[0] | data[1] << 8 | data[2] << 16 | (uint32_t)data[3] << 24));
    if (!out->append(piece)) return false;
  } else {
    if (type == REG_BINARY)
      std::snprintf(piece, sizeof piece, "hex:");
    else
      std::snprintf(piece, sizeof piece, "hex(%x):", (unsigned)type);
    if (!out->append(piece) || !out->reserve(out->size() + size * 3)) return false;
    for (size_t b = 0; b < size; ++b) {
      std::snprintf(piece, sizeof piece, "%s%02x", b ? "," : "", data[b]);
      if (!out->append(piece)) return false;
    }
  }
  return out->append(lineBreak);
}

// The line ending at `at` (past its line break) ends in a backslash, so a
// hex value on it would go on to the next line.
bool continuesAt(const ByteBuffer& text, size_t at) {
  const char* s = text.data();
  if (at && s[at - 1] == '\n') --at;
  if (at && s[at - 1] == '\r') --at;
  return at && s[at - 1] == '\\';
}

// Puts `line` at offset `at`, on a line of its own.
bool insertLine(ByteBuffer* text, size_t at, const ByteBuffer& line, const char* lineBreak) {
  ByteBuffer piece;
  // A last line without its line break gets one; one that ends in a
  // carriage return has half of it already.
  char last = at ? text->data()[at - 1] : '\n';
  if (last != '\n' && !piece.append(last == '\r' ? "\n" : lineBreak)) return false;
  if (at && continuesAt(*text, at) && !piece.append(lineBreak)) return false;
  return piece.append(line.data(), line.size()) && text->replace(at, 0, piece.data(), piece.size());
}

bool sectionLine(const char* keyPath, const char* lineBreak, ByteBuffer* out) {
  return out->append("[") && out->append(keyPath) && out->append("]") && out->append(lineBreak);
}

// A blank line, then the key's section, at the end of the text.
bool appendSection(RegistryText* text, const char* keyPath, const char* lineBreak) {
  ByteBuffer piece;
  if (!piece.append(lineBreak) || !sectionLine(keyPath, lineBreak, &piece)) return false;
  return insertLine(&text->text, text->text.size(), piece, lineBreak);
}

}  // namespace

bool registryKeyExists(const char* text, size_t size, const char* keyPath, bool* exists) {
  KeyState state(keyPath, nullptr);
  if (!scanRegistry(text, size, &state)) return false;
  *exists = state.exists;
  return true;
}

LSTATUS registryQueryValue(const char* text, size_t size, const char* keyPath, const char* name,
                           DWORD* type, BYTE* out, size_t capacity, size_t* dataSize) {
  KeyState state(keyPath, name);
  if (!scanRegistry(text, size, &state)) return ERROR_BADDB;
  if (!state.found) return ERROR_FILE_NOT_FOUND;
  return decodeRegistryData(state.data, type, out, capacity, dataSize) ? ERROR_SUCCESS
                                                                       : ERROR_BADDB;
}

LSTATUS registryAddKey(RegistryText* text, const char* keyPath) {
  if (!writablePath(*text, keyPath)) return ERROR_INVALID_PARAMETER;
  bool exists;
  if (!registryKeyExists(text->text.data(), text->text.size(), keyPath, &exists))
    return ERROR_BADDB;
  if (exists) return ERROR_SUCCESS;
  return appendSection(text, keyPath, lineBreakOf(text->text)) ? ERROR_SUCCESS
                                                               : ERROR_NOT_ENOUGH_MEMORY;
}

LSTATUS registrySetValue(RegistryText* text, const char* keyPath, const char* name, DWORD type,
                         const BYTE* data, size_t size) {
  if (!writablePath(*text, keyPath) || !writableName(*text, name, std::strlen(name)))
    return ERROR_INVALID_PARAMETER;
  if (size > REGISTRY_FILE_LIMIT) return ERROR_NOT_ENOUGH_MEMORY;
  KeyState state(keyPath, name);
  if (!scanRegistry(text->text.data(), text->text.size(), &state)) return ERROR_BADDB;
  const char* lineBreak = lineBreakOf(text->text);
  ByteBuffer line;
  if (!formatValueLine(*text, name, type, data, size, lineBreak, &line))
    return ERROR_NOT_ENOUGH_MEMORY;
  bool done;
  if (state.found) {
    done = text->text.replace(state.valueStart, state.valueEnd - state.valueStart, line.data(),
                              line.size());
  } else if (state.hasSection) {
    done = insertLine(&text->text, state.sectionEnd, line, lineBreak);
  } else {
    done = appendSection(text, keyPath, lineBreak) && text->text.append(line.data(), line.size());
  }
  return done ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

LSTATUS freshRegistry(RegistryText* text) {
  text->text.clear();
  text->utf16 = false;
  return text->text.append(
             "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\desktop]\r\n"
             "\"ScreenSaveUsePassword\"=dword:00000000\r\n")
             ? ERROR_SUCCESS
             : ERROR_NOT_ENOUGH_MEMORY;
}

}  // namespace posix_layer
