// Reading and editing the text of a .reg file. One pass over the text for
// every question, nothing kept but offsets into it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "registry_file.h"

namespace posix_layer {

// Answers questions about one key or value in registry text and edits that text in place.
// decodeRegistryFile turns file bytes into the working text, converting UTF-16 to UTF-8 and noting
// it in a flag, and encodeRegistryFile goes back by that flag. In between, queries and edits run
// scanRegistry with a KeyState, which follows sections and deletions in text order and ends with
// the final state of the key and the offsets an edit needs. Edits splice formatted lines into the
// ByteBuffer, which makes earlier offsets and spans stale, so registryAddKey and registrySetValue
// scan anew on each call.
bool ByteBuffer::reserve(size_t capacity) {
  if (capacity <= capacity_) return true;
  if (registryStepFails()) return false;
  size_t grown = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
  if (grown < capacity) grown = capacity;
  std::unique_ptr<char[]> bigger(new (std::nothrow) char[grown]);
  // Failing here leaves bytes, size and capacity as they were, since the new block takes over only
  // after the old bytes are copied into it.
  if (!bigger) return false;
  if (size_) std::memcpy(bigger.get(), bytes_.get(), size_);
  bytes_ = std::move(bigger);
  capacity_ = grown;
  return true;
}

bool ByteBuffer::append(const char* bytes, size_t count) {
  // Comparing against the remaining range avoids a sum that wraps to a small number, which reserve
  // would accept.
  if (count > SIZE_MAX - size_ || !reserve(size_ + count)) return false;
  if (count) std::memcpy(bytes_.get() + size_, bytes, count);
  size_ += count;
  return true;
}

bool ByteBuffer::append(const char* text) {
  return append(text, std::strlen(text));
}

bool ByteBuffer::replace(size_t at, size_t count, const char* bytes, size_t length) {
  if (at > size_ || count > size_ - at) return false;
  // Room is made before anything moves, so a failed replace leaves the text intact. The base
  // pointer is read afterwards because reserve may change it.
  if (length > count && (length - count > SIZE_MAX - size_ || !reserve(size_ + length - count)))
    return false;
  char* base = bytes_.get();
  if (base) std::memmove(base + at + length, base + at + count, size_ - at - count);
  if (length) std::memcpy(base + at, bytes, length);
  size_ = size_ - count + length;
  return true;
}

namespace {

const char HEADER4[] = "REGEDIT4";
const char HEADER5[] = "Windows Registry Editor Version 5.00";

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool blank(char c) {
  return c == ' ' || c == '\t';
}

bool startsWith(const char* text, size_t size, const char* prefix) {
  size_t n = std::strlen(prefix);
  return size >= n && std::memcmp(text, prefix, n) == 0;
}

bool sameText(const char* a, size_t aSize, const char* b, size_t bSize) {
  if (aSize != bSize) return false;
  for (size_t i = 0; i < aSize; ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// One physical line: [begin, begin + size) without its line break; `next`
// is the offset past the line break.
struct Line {
  const char* begin;
  size_t size;
  // Both are offsets from the start of the whole text, which is what an edit needs to cut or
  // insert at a line.
  size_t start, next;
};

bool nextLine(const char* text, size_t size, size_t* at, Line* line) {
  if (*at >= size) return false;
  const char* begin = text + *at;
  const char* newline = static_cast<const char*>(std::memchr(begin, '\n', size - *at));
  size_t length = newline ? (size_t)(newline - begin) : size - *at;
  line->begin = begin;
  line->start = *at;
  line->next = *at + length + (newline ? 1 : 0);
  if (length && begin[length - 1] == '\r') --length;
  line->size = length;
  *at = line->next;
  return true;
}

bool blankLine(const Line& line) {
  for (size_t i = 0; i < line.size; ++i)
    if (!blank(line.begin[i])) return false;
  return true;
}

// The quoted text at text[0] == '"': its length with both quotes, or 0 when
// it does not end on this line.
size_t quotedLength(const char* text, size_t size) {
  if (size == 0 || text[0] != '"') return 0;
  for (size_t i = 1; i < size; ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return 0;
}

// Hex data: whitespace, and a backslash that ends a line before the line it
// continues, lie between the digits.
size_t skipSeparators(const char* text, size_t size, size_t i) {
  for (;;) {
    while (i < size && (blank(text[i]) || text[i] == '\r' || text[i] == '\n')) ++i;
    // A backslash counts as a separator only right before a line break or at the end of the data.
    // Anywhere else it stays in place and makes decodeHex fail.
    if (i < size && text[i] == '\\' &&
        (i + 1 == size || text[i + 1] == '\r' || text[i + 1] == '\n')) {
      ++i;
      continue;
    }
    return i;
  }
}

bool decodeHex(const char* text, size_t size, BYTE* out, size_t capacity, size_t* count) {
  size_t n = 0;
  size_t i = skipSeparators(text, size, 0);
  while (i < size) {
    int hi = hexDigit(text[i]);
    int lo = i + 1 < size ? hexDigit(text[i + 1]) : -1;
    if (hi < 0 || lo < 0) return false;
    if (n < capacity) out[n] = (BYTE)(hi * 16 + lo);
    ++n;
    i = skipSeparators(text, size, i + 2);
    if (i < size) {
      if (text[i] != ',') return false;
      i = skipSeparators(text, size, i + 1);
    }
  }
  *count = n;
  return true;
}

// Parses "hex(N):"; the digits of N, at most 8 of them.
bool hexType(const char* text, size_t size, DWORD* type, size_t* dataStart) {
  if (!startsWith(text, size, "hex(")) return false;
  uint32_t value = 0;
  size_t i = 4, digits = 0;
  // The value may wrap on a long run of digits, which does no harm because more than eight are
  // refused below. For hex(2): the type is 2 and the data starts at offset 7.
  for (; i < size && hexDigit(text[i]) >= 0; ++i, ++digits) value = value * 16 + hexDigit(text[i]);
  if (digits == 0 || digits > 8 || i + 1 >= size || text[i] != ')' || text[i + 1] != ':')
    return false;
  *type = value;
  *dataStart = i + 2;
  return true;
}

}  // namespace

bool decodeRegistryData(TextSpan data, DWORD* type, BYTE* out, size_t capacity, size_t* size) {
  const char* text = data.begin;
  size_t length = data.size;
  if (length && text[0] == '"') {
    size_t quoted = quotedLength(text, length);
    if (!quoted) return false;
    for (size_t i = quoted; i < length; ++i)
      if (!blank(text[i])) return false;
    size_t n = 0;
    // The bounds leave out both quotes, and a backslash yields the character after it: "C:\\a"
    // gives four characters, and a size of 5 with the terminating zero.
    for (size_t i = 1; i + 1 < quoted; ++i) {
      if (text[i] == '\\') ++i;
      if (n < capacity) out[n] = (BYTE)text[i];
      ++n;
    }
    if (n < capacity) out[n] = 0;
    *type = REG_SZ;
    *size = n + 1;
    return true;
  }
  if (startsWith(text, length, "dword:")) {
    size_t digits = length - 6;
    if (digits == 0 || digits > 8) return false;
    uint32_t value = 0;
    for (size_t i = 6; i < length; ++i) {
      int d = hexDigit(text[i]);
      if (d < 0) return false;
      value = value * 16 + (uint32_t)d;
    }
    for (size_t i = 0; i < 4 && i < capacity; ++i) out[i] = (BYTE)(value >> (8 * i));
    *type = REG_DWORD;
    *size = 4;
    return true;
  }
  if (startsWith(text, length, "hex:")) {
    *type = REG_BINARY;
    return decodeHex(text + 4, length - 4, out, capacity, size);
  }
  size_t start;
  if (hexType(text, length, type, &start))
    return decodeHex(text + start, length - start, out, capacity, size);
  return false;
}

size_t decodeRegistryName(const RegistryValueLine& line, char* out, size_t capacity) {
  if (line.name.size < 2 || line.name.begin[0] != '"') return 0;
  size_t n = 0;
  for (size_t i = 1; i + 1 < line.name.size; ++i) {
    if (line.name.begin[i] == '\\') ++i;
    if (n < capacity) out[n] = line.name.begin[i];
    ++n;
  }
  return n;
}

bool sameRegistryName(const RegistryValueLine& line, const char* name) {
  if (line.name.size < 2 || line.name.begin[0] != '"') return name[0] == 0;
  size_t n = 0;
  for (size_t i = 1; i + 1 < line.name.size; ++i, ++n) {
    if (line.name.begin[i] == '\\') ++i;
    // Testing for the end of the given name first keeps the loop from reading past its terminating
    // zero when the stored name is longer.
    if (name[n] == 0 || lower(line.name.begin[i]) != lower(name[n])) return false;
  }
  return name[n] == 0;
}

namespace {

bool pathWithin(TextSpan path, TextSpan key) {
  if (path.size < key.size || !sameText(path.begin, key.size, key.begin, key.size)) return false;
  return path.size == key.size || path.begin[key.size] == '\\';
}

}  // namespace

bool registryPathWithin(TextSpan path, const char* key) {
  return pathWithin(path, TextSpan{key, std::strlen(key)});
}

// The visitor is called while the text is still being checked, so what it gathered counts only if
// this returns true. Offsets include a leading UTF-8 byte order mark, and text without a header,
// empty text included, fails.
bool scanRegistry(const char* text, size_t size, RegistryVisitor* visitor) {
  size_t at = startsWith(text, size, "\xEF\xBB\xBF") ? 3 : 0;
  Line line;
  bool header = false;
  while (!header && nextLine(text, size, &at, &line)) {
    if (blankLine(line)) continue;
    if (!sameText(line.begin, line.size, HEADER4, sizeof HEADER4 - 1) &&
        !sameText(line.begin, line.size, HEADER5, sizeof HEADER5 - 1))
      return false;
    header = true;
  }
  if (!header) return false;
  bool inSection = false, deleting = false;
  while (nextLine(text, size, &at, &line)) {
    if (blankLine(line) || line.begin[0] == ';') continue;
    if (line.begin[0] == '[') {
      if (line.begin[line.size - 1] != ']' || line.size < 2) return false;
      RegistrySection section;
      // The flag is added below as 0 or 1 to step over the minus sign: [-A\B] has size 6, so its
      // path starts at 2 and has length 3.
      deleting = line.size > 2 && line.begin[1] == '-';
      section.deletion = deleting;
      section.path = TextSpan{line.begin + 1 + deleting, line.size - 2 - deleting};
      section.start = line.start;
      section.end = line.next;
      inSection = true;
      visitor->section(section);
      continue;
    }
    // Lines under a deleted key are skipped unchecked until the next section line.
    if (deleting) continue;
    if (!inSection) return false;
    RegistryValueLine value;
    size_t nameLength = line.begin[0] == '@' ? 1 : quotedLength(line.begin, line.size);
    if (!nameLength || nameLength >= line.size || line.begin[nameLength] != '=') return false;
    value.name = TextSpan{line.begin, nameLength};
    value.start = line.start;
    const char* data = line.begin + nameLength + 1;
    size_t dataSize = line.size - nameLength - 1;
    // Hex data may go on over lines that end in a backslash.
    if (startsWith(data, dataSize, "hex")) {
      // Each round takes one more line and looks at its last character again; data that ends the
      // text on a backslash stops when nextLine finds nothing more.
      while (data[dataSize - 1] == '\\' && nextLine(text, size, &at, &line))
        dataSize = (size_t)(line.begin + line.size - data);
    }
    value.data = TextSpan{data, dataSize};
    value.end = line.next;
    value.deletion = dataSize == 1 && data[0] == '-';
    if (!value.deletion) {
      DWORD type;
      size_t bytes;
      if (!decodeRegistryData(value.data, &type, nullptr, 0, &bytes)) return false;
    }
    visitor->value(value);
  }
  return true;
}

namespace {

// What the file leaves of one key and, when `name` is given, one of its
// values, with the places an edit needs.
class KeyState : public RegistryVisitor {
 public:
  // Both strings are kept as pointers, so they must outlive the scan. A null name asks about the
  // key alone.
  KeyState(const char* key, const char* name) : key_{key, std::strlen(key)}, name_(name) {}

  // Later lines override earlier ones. A deletion clears all that was known if this key is the
  // deleted one or lies below it, and a later section can bring the key back with no values left
  // over.
  void section(const RegistrySection& line) override {
    inKey_ = false;
    if (line.deletion) {
      // Deleting a key deletes everything below it.
      if (pathWithin(key_, line.path)) exists = found = hasSection = false;
      return;
    }
    // A key below this one brings it into being.
    if (pathWithin(line.path, key_)) exists = true;
    // Equal length turns the prefix test into a test for the same path, regardless of ASCII case.
    if (line.path.size == key_.size && pathWithin(line.path, key_)) {
      inKey_ = hasSection = true;
      sectionEnd = line.end;
    }
  }

  // sectionEnd moves past every value of the key, so a new value lands right after the last one
  // and before any blank lines or comments that follow. The last line with the wanted name
  // decides: a deletion there makes found false again.
  void value(const RegistryValueLine& line) override {
    if (!inKey_) return;
    sectionEnd = line.end;
    if (!name_ || !sameRegistryName(line, name_)) return;
    found = !line.deletion;
    data = line.data;
    valueStart = line.start;
    valueEnd = line.end;
  }

  // data, valueStart and valueEnd mean something only when found is true, and sectionEnd only when
  // hasSection is.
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
    unsigned c = s[i];
    // The lead byte tells how many bytes follow; 4 marks a byte that can't start a character, such
    // as a stray continuation byte or C0.
    size_t n = c < 0x80                 ? 0
               : c >= 0xC2 && c <= 0xDF ? 1
               : c >= 0xE0 && c <= 0xEF ? 2
               : c >= 0xF0 && c <= 0xF4 ? 3
                                        : 4;
    if (n == 4 || size - i <= n) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    // These second bytes would give an overlong form, a surrogate or a code above 10FFFF. The
    // index is in range because these lead bytes have at least two bytes after them.
    if ((c == 0xE0 && s[i + 1] < 0xA0) || (c == 0xED && s[i + 1] >= 0xA0) ||
        (c == 0xF0 && s[i + 1] < 0x90) || (c == 0xF4 && s[i + 1] >= 0x90))
      return false;
    i += n + 1;
  }
  return true;
}

// A name or a key path this text can hold on one line.
bool writableName(const RegistryText& text, const char* name, size_t size) {
  if (std::memchr(name, '\r', size) || std::memchr(name, '\n', size)) return false;
  // Text that came from UTF-16 must be converted back on saving, and encodeRegistryFile fails on
  // malformed UTF-8. Other text is saved byte for byte, so any encoding will do.
  return !text.utf16 || validUtf8(name, size);
}

// A key path that reads back as that key: not empty, and not taken for a
// deletion.
bool writablePath(const RegistryText& text, const char* path) {
  size_t size = std::strlen(path);
  return size && path[0] != '-' && writableName(text, path, size);
}

// The first line break decides for the whole text, so inserted lines match their neighbours;
// without one, it is a carriage return and line feed.
const char* lineBreakOf(const ByteBuffer& text) {
  if (text.size() == 0) return "\r\n";
  const char* newline = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
  return newline && newline > text.data() && newline[-1] != '\r' ? "\n" : "\r\n";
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
  // Quotes can hold only a string with a single zero, at its end, and no line breaks. Other REG_SZ
  // data is written as hex(1): and reads back byte for byte.
  bool plainString = type == REG_SZ && size >= 1 && data[size - 1] == 0 &&
                     !std::memchr(chars, 0, size - 1) && writableName(text, chars, size - 1);
  char piece[24];
  if (plainString) {
    if (!appendQuoted(out, chars, size - 1)) return false;
  } else if (type == REG_DWORD && size == 4) {
    // The cast keeps a top byte of 80 or more from being shifted into the sign bit of an int.
    std::snprintf(piece, sizeof piece, "dword:%08x",
                  (unsigned)(data[0] | data[1] << 8 | data[2] << 16 | (uint32_t)data[3] << 24));
    if (!out->append(piece)) return false;
  } else {
    if (type == REG_BINARY)
      std::snprintf(piece, sizeof piece, "hex:");
    else
      std::snprintf(piece, sizeof piece, "hex(%x):", (unsigned)type);
    // Two digits and a comma take three characters per byte, so reserving them at once spares the
    // loop repeated growth.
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
  // The extra empty line ends the continuation. Otherwise scanRegistry would take the inserted
  // line as more hex data of the value above it.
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

// A key with no section of its own still exists when a key below it has one.
bool registryKeyExists(const char* text, size_t size, const char* keyPath, bool* exists) {
  KeyState state(keyPath, nullptr);
  if (!scanRegistry(text, size, &state)) return false;
  *exists = state.exists;
  return true;
}

// A missing key and a missing value both give ERROR_FILE_NOT_FOUND. Data larger than capacity is
// still a success, so the caller must compare dataSize with capacity.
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
  // This also covers a key that exists only through a key below it; no section is added for it
  // then.
  if (exists) return ERROR_SUCCESS;
  return appendSection(text, keyPath, lineBreakOf(text->text)) ? ERROR_SUCCESS
                                                               : ERROR_NOT_ENOUGH_MEMORY;
}

LSTATUS registrySetValue(RegistryText* text, const char* keyPath, const char* name, DWORD type,
                         const BYTE* data, size_t size) {
  if (!writablePath(*text, keyPath) || !writableName(*text, name, std::strlen(name)))
    return ERROR_INVALID_PARAMETER;
  // Refusing oversized data first keeps it from being formatted into text about three times as
  // long.
  if (size > REGISTRY_FILE_LIMIT) return ERROR_NOT_ENOUGH_MEMORY;
  KeyState state(keyPath, name);
  if (!scanRegistry(text->text.data(), text->text.size(), &state)) return ERROR_BADDB;
  const char* lineBreak = lineBreakOf(text->text);
  ByteBuffer line;
  if (!formatValueLine(*text, name, type, data, size, lineBreak, &line))
    return ERROR_NOT_ENOUGH_MEMORY;
  bool done;
  if (state.found) {
    // The span runs over any continued hex lines, so the new single line replaces the whole old
    // value.
    done = text->text.replace(state.valueStart, state.valueEnd - state.valueStart, line.data(),
                              line.size());
  } else if (state.hasSection) {
    // The value may have been deleted by an earlier line of this section; inserting after the last
    // value puts the new one behind that line, where it takes effect.
    done = insertLine(&text->text, state.sectionEnd, line, lineBreak);
  } else {
    // The new section ends in a line break, so the value can follow it directly.
    done = appendSection(text, keyPath, lineBreak) && text->text.append(line.data(), line.size());
  }
  return done ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

// Gives the text a header, without which the scans behind queries and edits fail. Its line breaks
// are the ones lineBreakOf finds for later edits.
LSTATUS freshRegistry(RegistryText* text) {
  text->text.clear();
  text->utf16 = false;
  return text->text.append(
             "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\desktop]\r\n"
             "\"ScreenSaveUsePassword\"=dword:00000000\r\n")
             ? ERROR_SUCCESS
             : ERROR_NOT_ENOUGH_MEMORY;
}

namespace {

bool appendUtf8(ByteBuffer* out, uint32_t c) {
  char bytes[4];
  size_t n;
  if (c < 0x80) {
    bytes[0] = (char)c;
    n = 1;
  } else if (c < 0x800) {
    bytes[0] = (char)(0xC0 | c >> 6);
    bytes[1] = (char)(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    bytes[0] = (char)(0xE0 | c >> 12);
    bytes[1] = (char)(0x80 | (c >> 6 & 0x3F));
    bytes[2] = (char)(0x80 | (c & 0x3F));
    n = 3;
  } else {
    bytes[0] = (char)(0xF0 | c >> 18);
    bytes[1] = (char)(0x80 | (c >> 12 & 0x3F));
    bytes[2] = (char)(0x80 | (c >> 6 & 0x3F));
    bytes[3] = (char)(0x80 | (c & 0x3F));
    n = 4;
  }
  return out->append(bytes, n);
}

// Low byte first, to match the FF FE mark; the unit must be below 10000 hex.
bool appendUnit(ByteBuffer* out, uint32_t unit) {
  char bytes[2] = {(char)(unit & 0xFF), (char)(unit >> 8)};
  return out->append(bytes, 2);
}

}  // namespace

LSTATUS decodeRegistryFile(const char* bytes, size_t size, RegistryText* out) {
  out->text.clear();
  out->utf16 = size >= 2 && (unsigned char)bytes[0] == 0xFF && (unsigned char)bytes[1] == 0xFE;
  // Without the UTF-16 mark the bytes are kept as they are, even a UTF-8 mark, which scanRegistry
  // steps over.
  if (!out->utf16) return out->text.append(bytes, size) ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
  if (size % 2) return ERROR_BADDB;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
  // Three bytes of UTF-8 at most for every two of UTF-16.
  if (!out->text.reserve(size / 2 * 3)) return ERROR_NOT_ENOUGH_MEMORY;
  for (size_t i = 2; i < size; i += 2) {
    uint32_t c = s[i] | s[i + 1] << 8;
    // A high surrogate joins the low one after it into one character: D83D and DE00 give 1F600.
    // The index test makes sure that a second unit is there.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < size) {
      uint32_t low = s[i + 2] | s[i + 3] << 8;
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // An unpaired surrogate is written as three bytes, D800 as ED A0 80. encodeRegistryFile
    // accepts that form and restores the same unit, so saving doesn't lose it.
    if (!appendUtf8(&out->text, c)) return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

LSTATUS encodeRegistryFile(const RegistryText& in, ByteBuffer* out) {
  out->clear();
  const char* text = in.text.data();
  size_t size = in.text.size();
  if (!in.utf16) return out->append(text, size) ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
  // Each byte of UTF-8 becomes at most two bytes of UTF-16, and the mark takes the other two.
  if (!out->reserve(2 + size * 2) || !out->append("\xFF\xFE", 2)) return ERROR_NOT_ENOUGH_MEMORY;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < size;) {
    unsigned c = s[i];
    size_t n = c < 0x80                 ? 0
               : c >= 0xC2 && c <= 0xDF ? 1
               : c >= 0xE0 && c <= 0xEF ? 2
               : c >= 0xF0 && c <= 0xF4 ? 3
                                        : 4;
    if (n == 4 || size - i <= n) return ERROR_BADDB;
    // The shift leaves just the payload bits of the lead byte: 1F, 0F or 07 for one, two or three
    // bytes to follow.
    uint32_t code = n == 0 ? c : c & (0x3F >> n);
    for (size_t k = 1; k <= n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return ERROR_BADDB;
      code = code << 6 | (s[i + k] & 0x3F);
    }
    i += n + 1;
    // Codes from 10000 up are split into a surrogate pair: 1F600 less 10000 is F600, whose upper
    // bits give D83D and lower ten bits DE00.
    bool ok = code < 0x10000 ? appendUnit(out, code)
                             : appendUnit(out, 0xD800 + ((code - 0x10000) >> 10)) &&
                                   appendUnit(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
    if (!ok) return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

}  // namespace posix_layer
