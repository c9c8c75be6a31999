// SPDX-License-Identifier: MIT
// A registry file's bytes and its text: UTF-16LE files (with their
// byte-order mark, as the registry editor writes them) are worked on as
// UTF-8 and written back as UTF-16LE; every other file is its own text.
#include <cstdint>

#include "registry/registry_file.h"

namespace posix_layer {

namespace {

// Converts between a file's bytes and the text the registry code edits. Decoding drops the
// byte-order mark and notes it in `utf16`; encoding reads that flag to restore the mark and the
// two-byte units. Files without the mark pass through byte for byte both ways. The UTF-8 writer
// and reader here both let surrogate codes through, which the round trip of an unpaired half
// depends on.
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

bool appendUnit(ByteBuffer* out, uint32_t unit) {
  char bytes[2] = {(char)(unit & 0xFF), (char)(unit >> 8)};
  return out->append(bytes, 2);
}

}  // namespace

LSTATUS decodeRegistryFile(const char* bytes, size_t size, RegistryText* out) {
  out->text.clear();
  out->utf16 = size >= 2 && (unsigned char)bytes[0] == 0xFF && (unsigned char)bytes[1] == 0xFE;
  if (!out->utf16) return out->text.append(bytes, size) ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
  if (size % 2) return ERROR_BADDB;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
  // Three bytes of UTF-8 at most for every two of UTF-16.
  if (!out->text.reserve(size / 2 * 3)) return ERROR_NOT_ENOUGH_MEMORY;
  for (size_t i = 2; i < size; i += 2) {
    uint32_t c = s[i] | s[i + 1] << 8;
    // Units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra step skips the
    // second half. A half without its partner falls through as it is.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < size) {
      uint32_t low = s[i + 2] | s[i + 3] << 8;
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (!appendUtf8(&out->text, c)) return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

size_t utf8Sequence(const unsigned char* s, size_t left, uint32_t* code) {
  unsigned c = s[0];
  // `n` counts the continuation bytes; 4 marks a byte that cannot start a sequence.
  size_t n = c < 0x80                 ? 0
             : c >= 0xC2 && c <= 0xDF ? 1
             : c >= 0xE0 && c <= 0xEF ? 2
             : c >= 0xF0 && c <= 0xF4 ? 3
                                      : 4;
  if (n == 4 || left <= n) return 0;
  // The mask keeps the lead byte's payload bits: for E2 82 AC, `n` is 2, the mask is 0x0F, and the
  // value grows from 2 to 0x82 to 0x20AC.
  uint32_t value = n == 0 ? c : c & (0x3F >> n);
  for (size_t k = 1; k <= n; ++k) {
    if ((s[k] & 0xC0) != 0x80) return 0;
    value = value << 6 | (s[k] & 0x3F);
  }
  *code = value;
  return n + 1;
}

LSTATUS encodeRegistryFile(const RegistryText& in, ByteBuffer* out) {
  out->clear();
  const char* text = in.text.data();
  size_t size = in.text.size();
  if (!in.utf16) return out->append(text, size) ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
  // Two bytes of output for each byte of text is the most needed, reached by ASCII; a four-byte
  // sequence becomes two units, also four bytes.
  if (!out->reserve(2 + size * 2) || !out->append("\xFF\xFE", 2)) return ERROR_NOT_ENOUGH_MEMORY;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < size;) {
    uint32_t code;
    size_t length = utf8Sequence(s + i, size - i, &code);
    if (!length) return ERROR_BADDB;
    i += length;
    // Undoes the pairing done when decoding: 0x1F600 leaves 0xF600, split into D83D and DE00.
    bool ok = code < 0x10000 ? appendUnit(out, code)
                             : appendUnit(out, 0xD800 + ((code - 0x10000) >> 10)) &&
                                   appendUnit(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
    if (!ok) return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

}  // namespace posix_layer
