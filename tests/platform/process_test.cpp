// SPDX-License-Identifier: MIT
// The command line, the code page's lead bytes and message boxes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/display.h"
#include "hamon_version.h"
#include "posix_test.h"
#include "process_info.h"
#include "windows_api.h"

namespace {

// Checks, mostly row by row from tables, how argv and the environment become one Windows-style
// command line, and what is said when they cannot. The early tests call the parsing steps
// directly, while the fixture's tests run the whole path through programCommandLine, which also
// needs a display and a window that exists. DISPLAY and the posix_test state belong to the
// process, so the fixture sets them before each of its tests and puts DISPLAY back afterwards. The
// last tests compare GetCommandLineA with what the kernel reports and check the code page 932
// conversion behind message boxes.
TEST(CommandLineTest, TheNameIsTheSafeBasenameAndArgumentsWithBlanksAreQuoted) {
  // The program name and the arguments follow different rules. A name loses its directories, and a
  // blank or quote left in it becomes an underscore: /tmp/my dir/ha mon"x is cut to ha mon"x and
  // then becomes ha_mon_x. An argument keeps its text and gains quotes, as does an empty one,
  // which would otherwise vanish from the line. With no usable name the line starts with hamon.
  struct Case {
    std::vector<const char*> argv;
    const char* line;
  } cases[] = {
      {{"/usr/bin/hamon", "/s"}, "hamon /s"},
      {{"/opt/my savers/hamon", "/p", "123"}, "hamon /p 123"},
      {{"hamon", "a\tb", ""}, "hamon \"a\tb\" \"\""},
      {{"hamon"}, "hamon"},
      {{"/tmp/my dir/ha mon\"x", "-c"}, "ha_mon_x -c"},
      {{"/usr/bin/", "/s"}, "hamon /s"},
      {{"", "/s"}, "hamon /s"},
      {{}, "hamon"},
  };
  // The last row passes a count of 0, and data() of an empty vector may be null, so the builder
  // has to go by the count before it reads argv[0].
  for (const Case& c : cases)
    EXPECT_EQ(posix_layer::buildCommandLine((int)c.argv.size(), c.argv.data()), c.line);
}

// Zero is the answer for text that is no id, so "0" itself is refused too. 4294967295 is the
// largest id taken. strtoul alone would not do here, since it skips leading blanks and accepts a
// sign, while " 12", "+12" and "-12" must all give 0.
TEST(CommandLineTest, WindowIdsAreDecimalOrHexAndNothingElse) {
  struct Case {
    const char* text;
    posix_layer::NativeWindow id;
  } cases[] = {
      {"12345", 12345},
      {"0x1234567", 0x1234567},
      {"0X1a2B", 0x1a2b},
      {"4294967295", 0xFFFFFFFFu},
      {"0xFFFFFFFF", 0xFFFFFFFFu},
      {"4294967296", 0},
      {"0x100000000", 0},
      {"0", 0},
      {"0x", 0},
      {"", 0},
      {"12a", 0},
      {"0x12g", 0},
      {" 12", 0},
      {"12 ", 0},
      {"+12", 0},
      {"-12", 0},
      {"0b101", 0},
      {"99999999999999999999999", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(posix_layer::parseWindowId(c.text), c.id) << c.text;
  EXPECT_EQ(posix_layer::parseWindowId(nullptr), 0u);
}

// The whole argument list has to match: -root alone, or -window-id with at most one argument after
// it. The environment matters only to the root form, where an empty value counts as unset; an id
// on the command line wins, so 77 beside 0x400001 gives 77.
TEST(CommandLineTest, DaemonFormsAreRecognisedOnlyStandingAlone) {
  using posix_layer::DaemonRequest;
  struct Case {
    std::vector<const char*> argv;
    const char* environment;  // $XSCREENSAVER_WINDOW, nullptr when unset
    DaemonRequest::Kind kind;
    // Stays 0 for every kind but GivenWindow.
    posix_layer::NativeWindow window;
  } cases[] = {
      {{"hamon", "-root"}, nullptr, DaemonRequest::Root, 0},
      {{"hamon", "--root"}, nullptr, DaemonRequest::Root, 0},
      {{"hamon", "-root"}, "", DaemonRequest::Root, 0},
      {{"hamon", "-root"}, "4194305", DaemonRequest::GivenWindow, 4194305},
      {{"hamon", "--root"}, "0x400001", DaemonRequest::GivenWindow, 0x400001},
      {{"hamon", "-root"}, "window", DaemonRequest::Malformed, 0},
      {{"hamon", "-window-id", "0x1234567"}, nullptr, DaemonRequest::GivenWindow, 0x1234567},
      {{"hamon", "--window-id", "77"}, nullptr, DaemonRequest::GivenWindow, 77},
      {{"hamon", "-window-id", "77"}, "0x400001", DaemonRequest::GivenWindow, 77},
      {{"hamon", "--window-id", "0x"}, nullptr, DaemonRequest::Malformed, 0},
      {{"hamon", "-window-id", "0"}, nullptr, DaemonRequest::Malformed, 0},
      {{"hamon", "-window-id"}, nullptr, DaemonRequest::Malformed, 0},
      // Anything else is the Windows command line, whatever the environment says.
      {{"hamon"}, "0x400001", DaemonRequest::None, 0},
      {{"hamon", "/s"}, "0x400001", DaemonRequest::None, 0},
      {{"hamon", "/p", "0x400001"}, nullptr, DaemonRequest::None, 0},
      {{"hamon", "-root", "/s"}, "0x400001", DaemonRequest::None, 0},
      {{"hamon", "/s", "-root"}, nullptr, DaemonRequest::None, 0},
      {{"hamon", "-window-id", "77", "/c"}, nullptr, DaemonRequest::None, 0},
      {{"hamon", "-ROOT"}, nullptr, DaemonRequest::None, 0},
      {{"hamon", "-root "}, nullptr, DaemonRequest::None, 0},
      {{"hamon", "-root -s"}, nullptr, DaemonRequest::None, 0},
      {{"hamon", "root"}, nullptr, DaemonRequest::None, 0},
      {{"hamon", "---root"}, nullptr, DaemonRequest::None, 0},
      {{"hamon", "-windowid", "77"}, nullptr, DaemonRequest::None, 0},
      {{"hamon", "-window-id=77"}, nullptr, DaemonRequest::None, 0},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The bar after each argument tells the single argument "-root -s" from two separate ones in a
    // failure message.
    for (const char* a : c.argv) shown += std::string(a) + "|";
    // A null environment is replaced by a word first, because adding a null pointer to a
    // std::string is undefined.
    SCOPED_TRACE(shown + " XSCREENSAVER_WINDOW=" + (c.environment ? c.environment : "(unset)"));
    DaemonRequest r = posix_layer::daemonRequest((int)c.argv.size(), c.argv.data(), c.environment);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.window, c.window);
    // Checked in both directions: a malformed request must explain itself, and the other kinds
    // must leave the text empty.
    EXPECT_EQ(r.problem.empty(), c.kind != DaemonRequest::Malformed) << r.problem;
  }
}

// "--version" and "--help" only as the one argument; with anything else
// beside them, or in another spelling, the line is the Windows one.
TEST(CommandLineTest, VersionAndHelpAreAnsweredOnlyStandingAlone) {
  const std::string version = "hamon " HAMON_VERSION "\n";
  struct Case {
    std::vector<const char*> argv;
    // With both false the expected answer is an empty string, meaning the line is not a request
    // for information.
    bool version, help;
  } cases[] = {
      {{"hamon", "--version"}, true, false},
      {{"/usr/libexec/xsecurelock/saver_hamon", "--version"}, true, false},
      {{"hamon", "--help"}, false, true},
      {{"hamon", "/s", "--version"}, false, false},
      {{"hamon", "--version", "/s"}, false, false},
      {{"hamon", "/p", "--help"}, false, false},
      {{"hamon", "/c", "--help"}, false, false},
      {{"hamon", "/s --version"}, false, false},
      {{"hamon", "-version"}, false, false},
      {{"hamon", "--VERSION"}, false, false},
      {{"hamon", "--version "}, false, false},
      {{"hamon", "-h"}, false, false},
      {{"hamon", "/?"}, false, false},
      {{"hamon"}, false, false},
      {{}, false, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char* a : c.argv) shown += std::string(a) + "|";
    SCOPED_TRACE(shown);
    std::string said = posix_layer::programInformation((int)c.argv.size(), c.argv.data());
    if (c.version) {
      EXPECT_EQ(said, version);
    } else if (c.help) {
      // 13 is the length of "usage: hamon " with its closing blank.
      EXPECT_EQ(said.compare(0, 13, "usage: hamon "), 0) << said;
      EXPECT_NE(said.find("hamon(6)"), std::string::npos) << said;
      EXPECT_EQ(said.back(), '\n');
    } else {
      EXPECT_EQ(said, "");
    }
  }
}

class DaemonCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    posix_test::reset(800, 600);
    const char* saved = std::getenv("DISPLAY");
    // Copied before setenv runs, since that call may invalidate the pointer getenv returned.
    savedDisplay = saved ? saved : "";
    // Tells an unset variable from an empty one; both leave savedDisplay empty, but TearDown must
    // unset the first and restore the second.
    hadDisplay = saved != nullptr;
    setenv("DISPLAY", ":42", 1);
  }
  void TearDown() override {
    if (hadDisplay)
      setenv("DISPLAY", savedDisplay.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }

  // The command line, or "FAILED: " and the line said.
  std::string lineFor(std::vector<const char*> argv, const char* environment) {
    // Both outcomes come back as one string, so a table row can expect a line or a failure in the
    // same column.
    std::string line, failure;
    if (!posix_layer::programCommandLine((int)argv.size(), argv.data(), environment, &line,
                                         &failure))
      return "FAILED: " + failure;
    EXPECT_TRUE(failure.empty());
    return line;
  }

  std::string savedDisplay;
  bool hadDisplay = false;
};

TEST_F(DaemonCommandLineTest, DaemonFormsBecomeAPreviewInTheirWindow) {
  HWND given = posix_test::addForeignWindow(0, 0, 640, 480);
  // The decimal and hex texts name the same window. Daemon forms are rewritten with the decimal
  // one, whichever was given.
  std::string id = std::to_string((uintptr_t)given);
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx", (unsigned long)(uintptr_t)given);
  std::string root = std::to_string((unsigned long long)posix_layer::display().rootWindow());
  // Zero is what parseWindowId returns for bad text, so a root window of 0 could not be told from
  // a failed parse.
  ASSERT_NE(root, "0");
  struct Case {
    std::vector<const char*> argv;
    const char* environment;
    std::string line;
  } cases[] = {
      {{"/usr/libexec/xscreensaver/hamon", "-root"}, nullptr, "hamon /p " + root},
      {{"hamon", "--root"}, "", "hamon /p " + root},
      {{"hamon", "-root"}, id.c_str(), "hamon /p " + id},
      {{"hamon", "--root"}, hex, "hamon /p " + id},
      {{"hamon", "-window-id", hex}, nullptr, "hamon /p " + id},
      {{"/opt/my dir/hamon", "--window-id", id.c_str()}, hex, "hamon /p " + id},
      // The Windows switches are taken as they are.
      {{"hamon", "/s"}, hex, "hamon /s"},
      {{"hamon", "/p", hex}, nullptr, "hamon /p " + std::string(hex)},
      {{"hamon", "-root", "/s"}, id.c_str(), "hamon -root /s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(lineFor(c.argv, c.environment), c.line);
  }
}

// A well-formed id without a window is reported in hex even if it was given in decimal: 4294967295
// becomes 0xffffffff. Malformed text is quoted back with its control bytes escaped, so the byte
// 0x1b is printed as the four characters \x1b and never reaches a terminal as a control sequence.
TEST_F(DaemonCommandLineTest, AWindowThatCannotBeUsedIsOneLineNamingIt) {
  struct Case {
    std::vector<const char*> argv;
    const char* environment;
    const char* said;
  } cases[] = {
      {{"hamon", "-window-id", "0x1234567"},
       nullptr,
       "FAILED: hamon: no window 0x1234567 on display \":42\""},
      {{"hamon", "-window-id", "4294967295"},
       nullptr,
       "FAILED: hamon: no window 0xffffffff on display \":42\""},
      {{"hamon", "-root"}, "0x7654321", "FAILED: hamon: no window 0x7654321 on display \":42\""},
      {{"hamon", "-root"},
       "junk\x1b[2J",
       "FAILED: hamon: XSCREENSAVER_WINDOW is not a window id: \"junk\\x1b[2J\""},
      {{"hamon", "--window-id", "0x12z"}, nullptr, "FAILED: hamon: not a window id: \"0x12z\""},
      {{"hamon", "--window-id"}, nullptr, "FAILED: hamon: --window-id needs a window id"},
  };
  for (const Case& c : cases) EXPECT_EQ(lineFor(c.argv, c.environment), c.said);
}

TEST_F(DaemonCommandLineTest, NoServerIsOneLineNamingTheDisplay) {
  setenv("DISPLAY", ":65001", 1);
  // Replaces the display that SetUp installed with one that really tries to open what DISPLAY
  // names.
  posix_layer::setDisplay(posix_layer::newX11Display());
  EXPECT_EQ(lineFor({"hamon", "-root"}, nullptr), "FAILED: hamon: cannot open display \":65001\"");
  EXPECT_EQ(lineFor({"hamon", "-window-id", "0x400001"}, nullptr),
            "FAILED: hamon: cannot open display \":65001\"");
  unsetenv("DISPLAY");
  EXPECT_EQ(lineFor({"hamon", "-root"}, "0x400001"),
            "FAILED: hamon: cannot open display (DISPLAY not set)");
  // The Windows switches need no display to be read.
  EXPECT_EQ(lineFor({"hamon", "/s"}, "0x400001"), "hamon /s");
  // TearDown restores only the variable, so the display replaced above is put back here.
  posix_test::reset();
}

TEST(CommandLineTest, StartsWithThisProgramsNameAndHoldsItsArguments) {
  FILE* f = std::fopen("/proc/self/cmdline", "rb");
  ASSERT_NE(f, nullptr);
  // The kernel ends each argument with a zero byte, and each zero opens a new string. Two
  // arguments a and b therefore give "a", "b" and a spare empty string, which pop_back removes.
  std::vector<std::string> args(1);
  // An int keeps the byte 0xFF distinct from EOF.
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c)
      args.back().push_back((char)c);
    else
      args.emplace_back();
  }
  std::fclose(f);
  args.pop_back();
  ASSERT_FALSE(args.empty());
  std::string line = GetCommandLineA();
  std::string name = posix_layer::safeProgramName(args[0].c_str());
  EXPECT_EQ(line.compare(0, name.size(), name), 0) << line;
  // All of them, also those the test framework took out of argv before this ran.
  for (size_t i = 1; i < args.size(); ++i)
    EXPECT_NE(line.find(args[i]), std::string::npos) << args[i] << " missing from " << line;
  // On char pointers EXPECT_EQ compares addresses, not text.
  EXPECT_EQ(GetCommandLineA(), GetCommandLineA()) << "one buffer for the process";
}

// Each edge of the two lead ranges, 0x81 to 0x9F and 0xE0 to 0xFC, is tested with its outside
// neighbour. The gap between them holds the single-byte half-width katakana, which must not
// swallow the byte that follows.
TEST(LeadByteTest, CodePage932Ranges) {
  struct Case {
    int byte;
    bool lead;
  } cases[] = {{0x00, false}, {'A', false}, {0x7F, false}, {0x80, false},
               {0x81, true},  {0x9F, true}, {0xA0, false}, {0xDF, false},
               {0xE0, true},  {0xFC, true}, {0xFD, false}, {0xFF, false}};
  for (const Case& c : cases) EXPECT_EQ(IsDBCSLeadByte((BYTE)c.byte) != 0, c.lead) << c.byte;
}

TEST(MessageBoxTest, WritesCaptionAndTextInUtf8AndIsRecorded) {
  // Starts from a clean record, so that exactly one box is expected below.
  posix_test::reset();
  // "初期化エラー" / "ウィンドウが作成できません"
  const char caption[] = "\x8f\x89\x8a\xfa\x89\xbb\x83\x47\x83\x89\x81\x5b";
  const char text[] =
      "\x83\x45\x83\x42\x83\x93\x83\x68\x83\x45\x82\xaa\x8d\xec\x90\xac\x82\xc5\x82\xab\x82\xdc"
      "\x82\xb9\x82\xf1";
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(NULL, text, caption, MB_OK | MB_SETFOREGROUND), IDOK);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "初期化エラー: ウィンドウが作成できません\n");
  auto boxes = posix_test::messageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  // The record keeps the caption in its code page bytes, but the text already converted.
  EXPECT_EQ(boxes[0].caption, caption);
  EXPECT_EQ(boxes[0].textUtf8, "ウィンドウが作成できません");
  EXPECT_EQ(boxes[0].type, (UINT)(MB_OK | MB_SETFOREGROUND));
  EXPECT_EQ(boxes[0].owner, (HWND)NULL);
}

TEST(MessageBoxTest, BytesOutsideTheCodePageDoNotStopTheText) {
  EXPECT_EQ(posix_layer::cp932ToUtf8("MPR.DLL\x82\xaa"), "MPR.DLLが");
  // Only the bad byte is replaced; decoding resumes at the z.
  EXPECT_EQ(posix_layer::cp932ToUtf8("a\xa0z"), "a?z");
  EXPECT_EQ(posix_layer::cp932ToUtf8("\x82"), "?") << "a lone lead byte at the end";
}

}  // namespace
