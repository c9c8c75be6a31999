// SPDX-License-Identifier: MIT
// Reading the text of a .reg file: its lines, names and value data, in one
// pass that keeps nothing; and the nothrow buffer the registry works in.
#include <cstdint>
#include <cstring>
#include <new>

#include "registry/registry_file.h"

namespace posix_layer {

// Walks registry text line by line and hands each section and value line to a visitor as spans
// into the caller's text, so the text must outlive them. The scan decodes each value with no
// output space, which both checks it and leaves a later decode to the same functions. Decoders
// count every byte but store only what fits, so a first call can measure and a second fill. The
// buffer's editing methods go through one growth step and report failure by returning false, with
// the contents unchanged.
bool ByteBuffer::reserve(size_t capacity) {
  if (capacity <= capacity_) return true;
  if (registryStepFails("allocation")) return false;
  // Doubling keeps repeated appends cheap; it stops at SIZE_MAX instead of wrapping, and a first
  // allocation, where doubling gives 0, takes the requested capacity.
  size_t grown = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
  if (grown < capacity) grown = capacity;
  std::unique_ptr<char[]> bigger(new (std::nothrow) char[grown]);
  if (!bigger) return false;
  if (size_) std::memcpy(bigger.get(), bytes_.get(), size_);
  bytes_ = std::move(bigger);
  capacity_ = grown;
  return true;
}

bool ByteBuffer::append(const char* bytes, size_t count) {
  // The subtraction tests for overflow without overflowing itself. The source must not lie inside
  // this buffer, because growing frees the old block before the copy.
  if (count > SIZE_MAX - size_ || !reserve(size_ + count)) return false;
  if (count) std::memcpy(bytes_.get() + size_, bytes, count);
  size_ += count;
  return true;
}

bool ByteBuffer::append(const char* text) {
  return append(text, std::strlen(text));
}

// Swaps count bytes at an offset for length new ones. With size 10, at 4, count 2 and length 5,
// the four tail bytes move from 6 to 9 and the size becomes 13.
bool ByteBuffer::replace(size_t at, size_t count, const char* bytes, size_t length) {
  if (at > size_ || count > size_ - at) return false;
  if (length > count && (length - count > SIZE_MAX - size_ || !reserve(size_ + length - count)))
    return false;
  char* base = bytes_.get();
  // The tail moves before the new bytes land, or they would overwrite it; memmove is needed
  // because the two ranges can overlap.
  if (base) std::memmove(base + at + length, base + at + count, size_ - at - count);
  if (length) std::memcpy(base + at, bytes, length);
  size_ = size_ - count + length;
  return true;
}

namespace {

const char HEADER4[] = "REGEDIT4";
const char HEADER5[] = "Windows Registry Editor Version 5.00";

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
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
  size_t start, next;
};

bool nextLine(const char* text, size_t size, size_t* at, Line* line) {
  if (*at >= size) return false;
  const char* begin = text + *at;
  const char* newline = static_cast<const char*>(std::memchr(begin, '\n', size - *at));
  size_t length = newline ? (size_t)(newline - begin) : size - *at;
  line->begin = begin;
  line->start = *at;
  // Set before the carriage return is trimmed, so offsets still cover the whole break: "ab\r\ncd"
  // gives size 2 and next 4.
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
      // Skips the escaped character, so \" does not close the text; a backslash as the last
      // character runs off the end and yields 0.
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
    // Only a backslash at a line break or at the end of the data is a separator; any other stays
    // put and fails as a hex digit.
    if (i < size && text[i] == '\\' &&
        (i + 1 == size || text[i + 1] == '\r' || text[i + 1] == '\n')) {
      ++i;
      continue;
    }
    return i;
  }
}

// The two digits of a byte must be adjacent, with a comma between bytes. Empty data gives count 0,
// and a trailing comma is accepted.
bool decodeHex(const char* text, size_t size, BYTE* out, size_t capacity, size_t* count) {
  size_t n = 0;
  size_t i = skipSeparators(text, size, 0);
  while (i < size) {
    int hi = hexDigit(text[i]);
    int lo = i + 1 < size ? hexDigit(text[i + 1]) : -1;
    if (hi < 0 || lo < 0) return false;
    if (n < capacity) out[n] = (BYTE)(hi * 16 + lo);
    // Counts past the capacity too, so the caller learns the full size; out may be null when
    // capacity is 0.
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
  for (; i < size && hexDigit(text[i]) >= 0; ++i, ++digits) value = value * 16 + hexDigit(text[i]);
  // More than 8 digits may have wrapped the value, so they are rejected here. For "hex(2):" the
  // type is 2 and the data starts at 7.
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
    // Nothing but spaces and tabs may follow the closing quote.
    for (size_t i = quoted; i < length; ++i)
      if (!blank(text[i])) return false;
    size_t n = 0;
    for (size_t i = 1; i + 1 < quoted; ++i) {
      // Drops the backslash and keeps the character after it, so "C:\\x" decodes to four
      // characters and size 5 with the zero.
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
    // Lowest byte first on any host: dword:00000102 gives 02 01 00 00.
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

// Returns the full unescaped length, even beyond capacity, and writes no terminating zero. The
// default value's @ gives 0.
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
  // An unquoted name is the default value's @, which matches only the empty name.
  if (line.name.size < 2 || line.name.begin[0] != '"') return name[0] == 0;
  size_t n = 0;
  for (size_t i = 1; i + 1 < line.name.size; ++i, ++n) {
    if (line.name.begin[i] == '\\') ++i;
    // The end of name is tested first, so the comparison never reads past its zero.
    if (name[n] == 0 || lower(line.name.begin[i]) != lower(name[n])) return false;
  }
  return name[n] == 0;
}

bool registryPathWithin(TextSpan path, TextSpan key) {
  if (path.size < key.size || !sameText(path.begin, key.size, key.begin, key.size)) return false;
  // The backslash test keeps a key A\B from claiming A\BC.
  return path.size == key.size || path.begin[key.size] == '\\';
}

// Visitor calls happen during the scan, so a false return may follow sections and values already
// delivered.
bool scanRegistry(const char* text, size_t size, RegistryVisitor* visitor) {
  size_t at = startsWith(text, size, "\xEF\xBB\xBF") ? 3 : 0;
  Line line;
  bool header = false;
  while (!header && nextLine(text, size, &at, &line)) {
    if (blankLine(line)) continue;
    bool known =
        (line.size == sizeof HEADER4 - 1 && !std::memcmp(line.begin, HEADER4, line.size)) ||
        (line.size == sizeof HEADER5 - 1 && !std::memcmp(line.begin, HEADER5, line.size));
    if (!known) return false;
    header = true;
  }
  if (!header) return false;
  bool inSection = false, deleting = false;
  while (nextLine(text, size, &at, &line)) {
    if (blankLine(line) || line.begin[0] == ';') continue;
    if (line.begin[0] == '[') {
      // Blank lines were skipped above, so size is at least 1 and reading the last character is
      // valid.
      if (line.begin[line.size - 1] != ']' || line.size < 2) return false;
      RegistrySection section;
      deleting = line.size > 2 && line.begin[1] == '-';
      section.deletion = deleting;
      // The flag counts as 1 to step over the minus: "[-A\B]" has size 6 and yields a path of 3
      // characters.
      section.path = TextSpan{line.begin + 1 + deleting, line.size - 2 - deleting};
      section.start = line.start;
      section.end = line.next;
      inSection = true;
      visitor->section(section);
      continue;
    }
    // Lines under a deleted section are skipped unparsed, so even malformed ones pass.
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
      // The "hex" prefix keeps dataSize above 0 here. Each step replaces line, so value.end below
      // falls after the last continued line, while the span keeps the breaks for the decoder to
      // skip.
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

}  // namespace posix_layer
