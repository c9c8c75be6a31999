// SPDX-License-Identifier: MIT
// hamon --version and --help: answered on standard output with status 0 when
// they stand alone, without a display; beside a Windows switch they are no
// more than the words after it, and the switch keeps its meaning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using namespace std::chrono_literals;

struct Answer {
  int status;
  std::string out, err;
};

// Runs the program with these arguments and no display to open.
Answer run(const std::vector<std::string>& arguments) {
  Child program;
  program.environment = {"DISPLAY", "WAYLAND_DISPLAY", "XSCREENSAVER_WINDOW"};
  TempDir dir;
  std::string outFile = dir.path + "/out";
  int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return {-1, "", "cannot create " + outFile};
  std::vector<std::string> argv = {HAMON_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  start(program, argv, -1, out);
  close(out);
  if (!program.finished(10s)) return {-1, "", "did not end"};
  return {program.exitCode(), readFile(outFile), program.stderrText()};
}

TEST(ProgramInformationTest, VersionIsTheProjectsVersion) {
  Answer a = run({"--version"});
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.out, "hamon " HAMON_PROJECT_VERSION "\n");
  EXPECT_EQ(a.err, "");
}

// An answer that cannot be written is no success.
TEST(ProgramInformationTest, AnAnswerThatCannotBeWrittenFails) {
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  for (const char* argument : {"--version", "--help"}) {
    Child program;
    start(program, {HAMON_BINARY, argument}, -1, full);
    ASSERT_TRUE(program.finished(10s)) << argument;
    EXPECT_EQ(program.exitCode(), 1) << argument;
  }
  close(full);
}

TEST(ProgramInformationTest, HelpIsAShortUsagePointingAtTheManPage) {
  Answer a = run({"--help"});
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.out.compare(0, 13, "usage: hamon "), 0) << a.out;
  EXPECT_NE(a.out.find("hamon(6)"), std::string::npos) << a.out;
  EXPECT_NE(a.out.find("/s"), std::string::npos) << a.out;
  EXPECT_EQ(a.err, "");
}

// What the program would have done without the words: nothing printed, and
// the switch's own answer.
TEST(ProgramInformationTest, BesideASwitchTheyChangeNothing) {
  struct Case {
    std::vector<std::string> arguments;
    const char* err;
  } cases[] = {
      {{"/c", "--version"}, ""},
      {{"/c", "--help"}, ""},
      {{"--version", "/c"}, ""},
      {{"/x", "--help"}, ""},
      {{"/a", "567", "--version"}, "MPR.DLL: no SCRSAVE password to change on this system\n"},
      // No display: the saver says which is missing and cannot make its window.
      {{"/s", "--version"},
       "hamon: no Wayland compositor answers, and DISPLAY is not set\n"
       "初期化エラー: ウィンドウが作成できません\n"},
      {{"/s --version"},
       "hamon: no Wayland compositor answers, and DISPLAY is not set\n"
       "初期化エラー: ウィンドウが作成できません\n"},
      {{"/p", "--help"}, "初期化エラー: ウィンドウが作成できません\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += a + "|";
    SCOPED_TRACE(shown);
    Answer a = run(c.arguments);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out, "");
    EXPECT_EQ(a.err, c.err);
  }
}

// On a display, "/s --version" is the full-screen saver and a key ends it.
TEST(ProgramInformationTest, SaverSwitchBeforeVersionIsTheSaver) {
  int w = 0, h = 0;
  if (!openScreen(w, h)) GTEST_SKIP() << "no X display";
  TempDir registry;
  Child saver;
  saver.environment = {"HAMON_REGISTRY=" + registry.path + "/registry.reg", "HAMON_DISPLAY"};
  start(saver, {HAMON_BINARY, "/s", "--version"});
  ASSERT_TRUE(drawsWithin(0, 0, w, h, 5s)) << "no rings on the screen";
  xdotool("key a");
  ASSERT_TRUE(saver.finished(5s)) << "still running after the key";
  EXPECT_EQ(saver.exitCode(), 0);
  EXPECT_EQ(saver.stderrText(), "");
}

}  // namespace
