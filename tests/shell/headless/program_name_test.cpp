// SPDX-License-Identifier: MIT
// The layer's command line taken apart by the program's own name skipping:
// whatever path the program was started from, what follows the name is
// exactly the arguments.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "process_info.h"
#include "program_entry.h"
#include "saver_mode.h"

namespace {

struct NameCase {
  const char* name;
  std::string path;
};

// Paths with blanks, quotes and control bytes, and UTF-8 whose bytes fall in
// both double-byte lead ranges of code page 932 (0x81-0x9F, 0xE0-0xFC),
// also as the name's last byte, where a lead byte would swallow a closing
// quote.
const NameCase nameCases[] = {
    {"plain", "/usr/bin/hamon"},
    {"bare name", "hamon"},
    {"blank in the folder", "/tmp/my dir/hamon"},
    {"blank in the name", "/tmp/ha mon"},
    {"tab and line feed", "/tmp/ha\tm\non"},
    {"double quote", "/tmp/\"hamon"},
    {"quotes around it", "\"/tmp/my dir/hamon\""},
    {"quote at the end", "/tmp/hamon\""},
    {"control bytes",
     "/tmp/\x01\x1f"
     "hamon\x7f"},
    {"escape sequence", "/tmp/\x1b[31mhamon"},
    {"hiragana last (E3 81 82)", "/tmp/my dir/hamon\xe3\x81\x82"},
    {"euro sign (E2 82 AC)", "/tmp/hamon\xe2\x82\xac"},
    {"kanji (E6 B3 A2 E7 B4 8B)", "/tmp/\xe6\xb3\xa2\xe7\xb4\x8b"},
    {"four-byte (F0 9D 84 9E)", "/tmp/\xf0\x9d\x84\x9e hamon"},
    {"raw lead bytes last", "/tmp/hamon\x81\x9f\xe0\xfc"},
    {"raw 0x80 and 0xFD-0xFF", "/tmp/\x80hamon\xfd\xfe\xff"},
    {"switch inside the name", "/tmp/-c-saver"},
    {"slash switch as the name", "/s"},
    {"folder only", "/tmp/dir/"},
    {"empty", ""},
};

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.name;
}

class ProgramNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProgramNameTest, WhatFollowsTheNameIsExactlyTheArguments) {
  struct Arguments {
    std::vector<const char*> args;
    const char* rest;
    SaverMode mode;
  } forms[] = {
      {{"/s"}, "/s", Saver},
      {{"/p", "123"}, "/p 123", Preview},
      {{"-a"}, "-a", ChangePassword},
      {{}, "", Configure},
  };
  const std::string& path = GetParam().path;
  for (const Arguments& form : forms) {
    std::vector<const char*> argv = {path.c_str()};
    argv.insert(argv.end(), form.args.begin(), form.args.end());
    std::string line = posix_layer::buildCommandLine((int)argv.size(), argv.data());
    SCOPED_TRACE("line: " + line);
    const char* rest = skipProgramName(line.c_str());
    EXPECT_STREQ(rest, form.rest);
    HWND window;
    SaverMode mode = Configure;
    EXPECT_EQ(parseCommandLine(rest, window, mode), 0);
    EXPECT_EQ(mode, form.mode);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ProgramNameTest, ::testing::ValuesIn(nameCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                           std::string name;
                           for (char c : std::string(info.param.name))
                             name += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                             (c >= '0' && c <= '9')
                                         ? c
                                         : '_';
                           return name;
                         });

}  // namespace
