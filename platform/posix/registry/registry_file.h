// SPDX-License-Identifier: MIT
// The registry stand-in's file: HKEY_CURRENT_USER kept as the text of a
// Windows .reg export (REGEDIT4, or the registry editor's version 5 format
// in UTF-16LE or UTF-8). The file is read and edited as text, top to bottom
// as the registry editor would import it, so that comments and keys this
// layer never asked about stay as they were. Nothing here throws: every
// allocation is a nothrow one and reports failure.
#ifndef HAMON_PLATFORM_POSIX_REGISTRY_REGISTRY_FILE_H
#define HAMON_PLATFORM_POSIX_REGISTRY_REGISTRY_FILE_H

#include <cstddef>
#include <memory>

#include "windows_api.h"

namespace posix_layer {

// Larger files count as unreadable; a real one holds a few hundred bytes.
constexpr size_t REGISTRY_FILE_LIMIT = 1024 * 1024;
// The longest full key path ("HKEY_CURRENT_USER\...") the layer handles.
constexpr size_t REGISTRY_PATH_LIMIT = 1024;

// Bytes in one block that grows with nothrow allocations.
class ByteBuffer {
 public:
  const char* data() const { return bytes_.get(); }
  char* data() { return bytes_.get(); }
  size_t size() const { return size_; }
  void clear() { size_ = 0; }
  bool reserve(size_t capacity);
  bool append(const char* bytes, size_t count);
  bool append(const char* text);
  // Replaces bytes [at, at + count) with `bytes`.
  bool replace(size_t at, size_t count, const char* bytes, size_t length);

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0, capacity_ = 0;
};

// The text of a registry file, as UTF-8 (or the ANSI bytes of a REGEDIT4
// file), and how the file holds it.
struct RegistryText {
  ByteBuffer text;
  bool utf16 = false;  // the file is UTF-16LE with a byte-order mark
};

// Turns a file's bytes into its text (a UTF-16LE file with its mark becomes
// UTF-8; a lone surrogate is kept as its three-byte form so that it is
// written back unchanged), and back.
LSTATUS decodeRegistryFile(const char* bytes, size_t size, RegistryText* out);
LSTATUS encodeRegistryFile(const RegistryText& in, ByteBuffer* out);
// The UTF-8 sequence at `s` (`left` bytes remain): its length, with the code
// point in `code` (overlong forms and surrogates included, so an unpaired
// UTF-16 half survives a round trip); 0 when it is no sequence.
size_t utf8Sequence(const unsigned char* s, size_t left, uint32_t* code);

struct TextSpan {
  const char* begin;
  size_t size;
};

// A "[path]" or "[-path]" line; start and end are the offsets of the line
// (end past its line break).
struct RegistrySection {
  TextSpan path;
  bool deletion;
  size_t start, end;
};

// A `"name"=data` or `@=data` line, with its continuation lines.
struct RegistryValueLine {
  TextSpan name;  // the quoted name with its quotes and escapes; "@" for the default value
  bool deletion;  // "name"=-
  TextSpan data;
  size_t start, end;
};

class RegistryVisitor {
 public:
  virtual ~RegistryVisitor() = default;
  virtual void section(const RegistrySection& line) = 0;
  virtual void value(const RegistryValueLine& line) = 0;
};

// Reads the text once, top to bottom, telling the visitor every section and
// every value line outside a deletion section. False for a text that is not
// a registry file or holds a line that is damaged; the visitor may then have
// seen the lines before it.
bool scanRegistry(const char* text, size_t size, RegistryVisitor* visitor);

// A value line's data: its type, its size, and at most `capacity` of its
// bytes copied to `out` (strings with their terminating zero).
bool decodeRegistryData(TextSpan data, DWORD* type, BYTE* out, size_t capacity, size_t* size);
// A value line's name unescaped into `out` (at most `capacity` bytes, no
// terminator); the default value's name is empty.
size_t decodeRegistryName(const RegistryValueLine& line, char* out, size_t capacity);
// Names and paths compare as the registry does, without regard to ASCII case.
bool sameRegistryName(const RegistryValueLine& line, const char* name);
// `path` is `key` or a key below it.
bool registryPathWithin(TextSpan path, TextSpan key);

// The final state of the file, as the registry editor would leave it.
bool registryKeyExists(const char* text, size_t size, const char* keyPath, bool* exists);
// ERROR_FILE_NOT_FOUND when the key or the value is missing, ERROR_BADDB
// for a damaged text.
LSTATUS registryQueryValue(const char* text, size_t size, const char* keyPath, const char* name,
                           DWORD* type, BYTE* out, size_t capacity, size_t* dataSize);

// Edits that keep every other line as it is. A new key is a section added at
// the end; a value replaces its last line or joins its key's last section.
LSTATUS registryAddKey(RegistryText* text, const char* keyPath);
LSTATUS registrySetValue(RegistryText* text, const char* keyPath, const char* name, DWORD type,
                         const BYTE* data, size_t size);
// The text of a system that has never stored a setting: the desktop key with
// "ScreenSaveUsePassword" as a 4-byte 0.
LSTATUS freshRegistry(RegistryText* text);

// The file in use: $HAMON_REGISTRY, else $XDG_CONFIG_HOME/hamon/registry.reg,
// else ~/.config/hamon/registry.reg; "" when none of them is set (then there
// is no file, as on a system that never stored a setting). False when the
// path is too long for `out`.
bool registryPath(char* out, size_t capacity);
// Reads the file: only a regular file of at most REGISTRY_FILE_LIMIT bytes,
// opened so that nothing can block. A missing file gives the fresh system's
// text and sets *missing.
LSTATUS readRegistry(RegistryText* text, bool* missing);
// Replaces the file through a new file created beside it and renamed over
// it; a symbolic link stays and its target is replaced. The old file stays
// as it was on any failure.
LSTATUS writeRegistry(const RegistryText& text);

// Fault injection for tests: the n-th fallible step of the registry from now
// (a file call or an allocation) fails; 0 injects nothing. Reads back how
// many steps remain before the failure (0 once it has happened).
void failRegistryStep(int n);
int registryStepsBeforeFailure();
// Every fallible step asks this first, naming itself ("allocation", "read",
// "write", "flush file", "rename", "flush directory"...).
bool registryStepFails(const char* step);
// Tests: `observer` hears the name of every step from now on; null for none.
void observeRegistrySteps(void (*observer)(const char* step));

void resetRegistryCache();
int openRegistryKeyCount();

}  // namespace posix_layer

#endif
