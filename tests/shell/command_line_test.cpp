// SPDX-License-Identifier: MIT
// The switches and window handles of the command line, the skipping of the
// program's own name, and the gate's refusal of a nested check.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "password_gate.h"
#include "program_entry.h"
#include "saver_mode.h"

namespace {

HWND handle(intptr_t value) {
  return (HWND)value;
}

// The line in C escapes, for the names of failing cases.
void printLine(const char* line, std::ostream* os) {
  *os << '"';
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(line); *p; ++p) {
    if (*p >= 0x20 && *p < 0x7F && *p != '"' && *p != '\\') {
      *os << static_cast<char>(*p);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", *p);
      *os << escaped;
    }
  }
  *os << '"';
}

enum class Owner { None, Foreground, Given };

struct ParseCase {
  const char* line;
  int result;
  SaverMode mode;
  Owner owner;
  intptr_t window;  // for Owner::Given
};

const ParseCase parseCases[] = {
    {"", 0, Configure, Owner::None, 0},
    {"/S", 0, Saver, Owner::Foreground, 0},
    {"/s", 0, Saver, Owner::Foreground, 0},
    {"-s", 0, Saver, Owner::Foreground, 0},
    {"-S", 0, Saver, Owner::Foreground, 0},
    {"/c", 0, Configure, Owner::Foreground, 0},
    {"-C", 0, Configure, Owner::Foreground, 0},
    {"/p 123", 0, Preview, Owner::Given, 123},
    {"/p123", 0, Preview, Owner::Given, 123},
    {"/P 7", 0, Preview, Owner::Given, 7},
    {"-P", 0, Preview, Owner::Foreground, 0},
    {"/a 567", 0, ChangePassword, Owner::Given, 567},
    {"-A 9", 0, ChangePassword, Owner::Given, 9},
    {"/a", 0, ChangePassword, Owner::Foreground, 0},
    // Every switch of the table on its own.
    {"-c", 0, Configure, Owner::Foreground, 0},
    {"/C", 0, Configure, Owner::Foreground, 0},
    {"-p", 0, Preview, Owner::Foreground, 0},
    {"/p", 0, Preview, Owner::Foreground, 0},
    {"/P", 0, Preview, Owner::Foreground, 0},
    {"-a", 0, ChangePassword, Owner::Foreground, 0},
    {"-A", 0, ChangePassword, Owner::Foreground, 0},
    {"/A", 0, ChangePassword, Owner::Foreground, 0},
    // The number must follow the switch directly (after blanks).
    {"/c:567", 0, Configure, Owner::Foreground, 0},
    // A switch inside a longer word still counts.
    {"C:\\WINDOWS\\my-saver.scr", 0, Saver, Owner::Foreground, 0},
    {"x/px 42", 0, Preview, Owner::Foreground, 0},
    // Table order decides, not the position in the line.
    {"-p 12 /s", 0, Preview, Owner::Given, 12},
    {"/s -c", 0, Configure, Owner::Foreground, 0},
    {"/S /c 3", 0, Configure, Owner::Given, 3},
    {"/a 5 /p 6", 0, Preview, Owner::Given, 6},
    // Signs and blanks before the digits.
    {"/p -5", 0, Preview, Owner::Given, -5},
    {"/p +42", 0, Preview, Owner::Given, 42},
    {"/p -0", 0, Preview, Owner::Foreground, 0},
    {"/p - 5", 0, Preview, Owner::Foreground, 0},
    {"/p +-5", 0, Preview, Owner::Foreground, 0},
    {"/p \t\n\v\f\r 77", 0, Preview, Owner::Given, 77},
    {"/p 00012", 0, Preview, Owner::Given, 12},
    {"/p 12abc", 0, Preview, Owner::Given, 12},
    {"/p 1 2", 0, Preview, Owner::Given, 1},
    {"/p 0", 0, Preview, Owner::Foreground, 0},
    {" /s ", 0, Saver, Owner::Foreground, 0},
    // The value is kept as 32 bits.
    {"/p 4294967297", 0, Preview, Owner::Given, 1},
    {"/p 2147483648", 0, Preview, Owner::Given, INT32_MIN},
    {"/p -2147483647", 0, Preview, Owner::Given, -2147483647},
    {"/p 4294967296", 0, Preview, Owner::Foreground, 0},
    // No switch at all.
    {"/x", 1, Configure, Owner::None, 0},
    {"/X /Q", 1, Configure, Owner::None, 0},
    {"screen saver", 1, Configure, Owner::None, 0},
    {" ", 1, Configure, Owner::None, 0},
    {"-", 1, Configure, Owner::None, 0},
    {"\\s", 1, Configure, Owner::None, 0},
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  printLine(c.line, os);
}

class ParseCommandLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLine, SelectsModeAndWindow) {
  const ParseCase& c = GetParam();
  // Values that no case produces, so that an untouched output shows.
  const SaverMode untouched = static_cast<SaverMode>(77);
  SaverMode mode = untouched;
  HWND window = handle(0x5A5A);
  EXPECT_EQ(parseCommandLine(c.line, window, mode), c.result);
  if (c.result == 1) {
    EXPECT_EQ(mode, untouched) << "a line without a switch leaves the mode alone";
  } else {
    EXPECT_EQ(mode, c.mode);
  }
  switch (c.owner) {
    case Owner::None:
      EXPECT_EQ(window, handle(0));
      break;
    case Owner::Foreground:
      EXPECT_EQ(window, GetForegroundWindow());
      break;
    case Owner::Given:
      EXPECT_EQ(window, handle(c.window));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseCommandLine, ::testing::ValuesIn(parseCases));

struct SkipCase {
  const char* line;
  size_t restAt;  // offset of the text after the name
};

// Double-byte lead bytes of code page 932 are 0x81-0x9F and 0xE0-0xFC.
const SkipCase skipCases[] = {
    {"hamon.scr /s", 10},
    {"hamon.scr", 9},
    {"", 0},
    {"hamon.scr   /p 5  ", 12},
    {"hamon.scr\t/s", 10},
    {"hamon.scr \x01\x1f /s", 13},
    // Only bytes 1 to 32 are skipped after the name.
    {"hamon.scr \x7f/s", 10},
    {"hamon.scr \xa0/s", 10},
    // Unquoted names take bytes of 128 and above along.
    {"\xa0\xe0x.scr /s", 8},
    {"C:\\\x83\x5c\x83\x5c.scr /s", 12},
    // A line that starts with a blank has an empty name.
    {" /s", 1},
    {"\t\r\n/s", 3},
    {"\"C:\\Program Files\\hamon.scr\" /s", 29},
    {"\"C:\\x y\\r.scr\"/s", 14},
    {"\"a\"b /s", 3},
    {"\"\" /c", 3},
    {"\"unterminated name /s", 21},
    {"\"", 1},
    // A lead byte carries the byte after it, even a quote.
    {"\"C:\\\x83\"x.scr\" /s", 13},
    {"\"\x81\"\" /s", 5},
    {"\"\x9f\"\" /s", 5},
    {"\"\xe0\"\" /s", 5},
    {"\"\xfc\"\" /s", 5},
    {"\"\x83\x5c\x83\x5c\" /s", 7},
    // Bytes that are not lead bytes end the name at the quote.
    {"\"\x80\" /s", 4},
    {"\"\xa0\" /s", 4},
    {"\"\xb1\" /s", 4},
    {"\"\xdf\" /s", 4},
    {"\"\xfd\" /s", 4},
    // A lead byte right before the end does not take the terminator.
    {"\"abc\x83", 5},
};

void PrintTo(const SkipCase& c, std::ostream* os) {
  printLine(c.line, os);
}

class SkipProgramName : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipProgramName, PointsIntoTheLineAfterTheName) {
  const SkipCase& c = GetParam();
  // A copy without spare bytes, so reading past the end would show.
  size_t length = std::strlen(c.line);
  char* line = new char[length + 1];
  std::memcpy(line, c.line, length + 1);
  const char* rest = skipProgramName(line);
  EXPECT_EQ(rest - line, static_cast<ptrdiff_t>(c.restAt));
  EXPECT_EQ(std::strcmp(line, c.line), 0) << "the line is read in place, not changed";
  delete[] line;
}

INSTANTIATE_TEST_SUITE_P(Cases, SkipProgramName, ::testing::ValuesIn(skipCases));

TEST(PasswordGate, RefusesACheckWhileAnotherIsOpen) {
  guardDepth = 1;
  EXPECT_EQ(verifyBeforeClose(NULL), 1);
  EXPECT_EQ(guardDepth, 1);
  guardDepth = 0;
}

}  // namespace
