// SPDX-License-Identifier: MIT
// make_icon: turns the text picture of the icon into a Windows .ico file.
//
//   make_icon SOURCE.txt OUTPUT.ico
//
// The source holds "colour L RRGGBB" lines (at most 16, in palette order),
// then 32 rows of 32 palette letters, top row first. Lines starting with '#'
// and empty lines are skipped. The result is one 32 x 32, 4-bit image with
// an all-opaque mask. Runs on the build machine.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int side = 32;
const int paletteSize = 16;

const char* sourceName;
int lineNumber;

[[noreturn]] void fail(const char* reason) {
  if (lineNumber > 0)
    std::fprintf(stderr, "make_icon: %s:%d: %s\n", sourceName, lineNumber, reason);
  else
    std::fprintf(stderr, "make_icon: %s: %s\n", sourceName, reason);
  std::exit(1);
}

void put16(std::vector<uint8_t>& out, unsigned value) {
  out.push_back(value & 0xFF);
  out.push_back((value >> 8) & 0xFF);
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_icon SOURCE.txt OUTPUT.ico\n");
    return 2;
  }
  sourceName = argv[1];
  FILE* source = std::fopen(sourceName, "r");
  if (!source) fail(std::strerror(errno));

  char letters[paletteSize];
  uint32_t colours[paletteSize] = {};
  int colourCount = 0;
  std::vector<std::string> rows;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, source)) {
    ++lineNumber;
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line.compare(0, 7, "colour ") == 0) {
      if (!rows.empty()) fail("colour line after the picture");
      if (colourCount == paletteSize) fail("more than 16 colours");
      unsigned rgb;
      char letter;
      char end;
      if (std::sscanf(line.c_str() + 7, "%c %6x%c", &letter, &rgb, &end) != 2 ||
          line.size() != 7 + 1 + 1 + 6)
        fail("expected: colour LETTER RRGGBB");
      if (std::memchr(letters, letter, colourCount)) fail("letter given twice");
      letters[colourCount] = letter;
      colours[colourCount++] = rgb;
      continue;
    }
    if (line.size() != side) fail("a row must have 32 letters");
    for (char c : line)
      if (!std::memchr(letters, c, colourCount)) fail("letter not in the palette");
    if (rows.size() == side) fail("more than 32 rows");
    rows.push_back(line);
  }
  std::fclose(source);
  lineNumber = 0;
  if (rows.size() != side) fail("the picture must have 32 rows");

  const uint32_t headerSize = 40;
  const uint32_t colourBytes = paletteSize * 4;
  const uint32_t pixelBytes = side * side / 2;
  const uint32_t maskBytes = side * side / 8;
  const uint32_t imageSize = headerSize + colourBytes + pixelBytes + maskBytes;

  std::vector<uint8_t> out;
  // Icon directory with its one entry.
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  out.push_back(side);
  out.push_back(side);
  out.push_back(paletteSize);
  out.push_back(0);
  put16(out, 1);  // planes
  put16(out, 4);  // bits per pixel
  put32(out, imageSize);
  put32(out, 6 + 16);
  // The image: a bitmap header whose height counts colour rows and mask rows.
  put32(out, headerSize);
  put32(out, side);
  put32(out, side * 2);
  put16(out, 1);
  put16(out, 4);
  put32(out, 0);
  put32(out, pixelBytes + maskBytes);
  put32(out, 0);
  put32(out, 0);
  put32(out, paletteSize);
  put32(out, 0);
  for (uint32_t rgb : colours) {
    out.push_back(rgb & 0xFF);
    out.push_back((rgb >> 8) & 0xFF);
    out.push_back((rgb >> 16) & 0xFF);
    out.push_back(0);
  }
  // Rows bottom-up, two pixels per byte, the left one in the high half.
  for (int y = side - 1; y >= 0; --y) {
    for (int x = 0; x < side; x += 2) {
      int left = static_cast<const char*>(std::memchr(letters, rows[y][x], colourCount)) - letters;
      int right =
          static_cast<const char*>(std::memchr(letters, rows[y][x + 1], colourCount)) - letters;
      out.push_back(static_cast<uint8_t>(left << 4 | right));
    }
  }
  out.insert(out.end(), maskBytes, 0);

  FILE* icon = std::fopen(argv[2], "wb");
  if (!icon || std::fwrite(out.data(), 1, out.size(), icon) != out.size() ||
      std::fclose(icon) != 0) {
    std::fprintf(stderr, "make_icon: %s: %s\n", argv[2], std::strerror(errno));
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
