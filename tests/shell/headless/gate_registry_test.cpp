// SPDX-License-Identifier: MIT
// The gate over registry files as an adversary leaves them, and over a
// registry whose every step can fail: the saver fails closed, says so once,
// and is ready for the next close request.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "headless_fixture.h"
#include "password_gate.h"
#include "raster_image.h"
#include "registry/registry_bytes.h"
#include "saver_mode.h"
#include "saver_window.h"

namespace {

// Puts a registry file, or something else, at the path the gate reads, asks the gate to let the
// saver close, and compares its result with the verifier calls and message boxes it caused. Two
// tests call verifyBeforeClose directly through checkGate, case after case in one process, so each
// case first resets the platform double and the verifier log. The last test runs the whole program
// and arms a failure at a later registry step on each pass.
const std::string DESKTOP = "[HKEY_CURRENT_USER\\Control Panel\\desktop]\r\n";
const std::string REGEDIT4 = "REGEDIT4\r\n\r\n";

class GateRegistryTest : public HeadlessShellTest {
 protected:
  // The failure is disarmed first. The path may then hold a file, a FIFO, a link or a directory:
  // unlink removes the first three and rmdir the last. Both must run before the base tear-down,
  // which clears registryFile and only unlinks what it finds, so a directory would keep the whole
  // folder from being removed.
  void TearDown() override {
    posix_test::failRegistryStep(0);
    unlink(registryFile.c_str());
    rmdir(registryFile.c_str());
    HeadlessShellTest::TearDown();
  }
  // Unlike setRegistry, an empty string here still leaves a file, one of zero length.
  void writeBytes(const std::string& bytes) {
    std::ofstream(registryFile, std::ios::binary) << bytes;
  }
};

// A result of 1 keeps the saver up and 0 lets it close.
struct Expect {
  int result;
  size_t verifierCalls;
  size_t boxes;
};

// The counts are totals since the last reset, not differences, so a caller that loops over cases
// has to reset before each one. Guard and open keys are checked whatever the outcome, because a
// refusal must release them too.
void checkGate(HWND window, const Expect& e) {
  EXPECT_EQ(verifyBeforeClose(window), e.result);
  EXPECT_EQ(verifierLog.parents.size(), e.verifierCalls);
  std::vector<posix_test::MessageBoxRecord> boxes = posix_test::messageBoxes();
  EXPECT_EQ(boxes.size(), e.boxes);
  for (const posix_test::MessageBoxRecord& b : boxes) {
    EXPECT_EQ(b.textUtf8, passwordFailureUtf8);
    EXPECT_EQ(b.captionUtf8, passwordFailureCaptionUtf8);
  }
  EXPECT_EQ(guardDepth, 0);
  EXPECT_EQ(posix_test::openRegistryKeys(), 0);
}

// Any of the four bytes being non-zero asks for the password; the verifier
// here always refuses it.
TEST_F(GateRegistryTest, EveryByteOfTheSettingCounts) {
  const Expect asks = {1, 1, 0}, closes = {0, 0, 0};
  // A dword is stored low byte first, so dword:00000100 is the bytes 00 01 00 00 and would look
  // like zero to a test of the first byte alone. The values shorter than four bytes, hex:00 and
  // hex:, count as zero.
  struct Case {
    const char* value;
    Expect expect;
  } cases[] = {
      {"dword:00000000", closes}, {"dword:00000001", asks}, {"dword:00000100", asks},
      {"dword:00010000", asks},   {"dword:01000000", asks}, {"hex:00,00,00,00", closes},
      {"hex:00,00,00,80", asks},  {"hex:00", closes},       {"hex(4):00,00,01,00", asks},
      {"hex:", closes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    posix_test::reset();
    // Cleared before installVerifier, which stores the answers in this same log.
    verifierLog = VerifierLog();
    installVerifier({FALSE});
    setPasswordValue(std::string("\"ScreenSaveUsePassword\"=") + c.value);
    checkGate(posix_test::addForeignWindow(0, 0, 10, 10), c.expect);
  }
}

TEST_F(GateRegistryTest, FilesThatAreNoRegistryOrMissTheSettingKeepTheSaverUp) {
  const Expect fails = {1, 0, 1};
  // Taken alone this setting lets the saver close, so a failing case built on it fails because of
  // the damage to the file and not because a password was asked for.
  const std::string zero = "\"ScreenSaveUsePassword\"=dword:00000000\r\n";
  const std::string one = "\"ScreenSaveUsePassword\"=dword:00000001\r\n";
  struct Case {
    const char* name;
    std::string bytes;  // the file, unless `make` makes something else
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero never ends, so a gate
    // that simply read to the end of the file would hang on these cases.
    void (*make)(const std::string& path);
    Expect expect;
  } cases[] = {
      {"a FIFO", "", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, fails},
      {"/dev/zero", "", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       fails},
      {"a directory", "", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
       fails},
      {"above 1 MiB", REGEDIT4 + DESKTOP + zero + ";" + std::string(1024 * 1024, 'x'), nullptr,
       fails},
      {"the value deleted", REGEDIT4 + DESKTOP + zero + "\"ScreenSaveUsePassword\"=-\r\n", nullptr,
       fails},
      {"the key deleted", REGEDIT4 + DESKTOP + zero + "[-HKEY_CURRENT_USER\\Control Panel]\r\n",
       nullptr, fails},
      {"an empty dword", REGEDIT4 + DESKTOP + "\"ScreenSaveUsePassword\"=dword:\r\n", nullptr,
       fails},
      {"version 5 in UTF-16, a 4-byte 0",
       utf16("Windows Registry Editor Version 5.00\r\n\r\n" + DESKTOP + zero),
       nullptr,
       {0, 0, 0}},
      {"version 5 in UTF-16, a 4-byte 1",
       utf16("Windows Registry Editor Version 5.00\r\n\r\n" + DESKTOP + one),
       nullptr,
       {1, 1, 0}},
      {"version 5 in UTF-8, a 4-byte 0",
       "Windows Registry Editor Version 5.00\r\n\r\n" + DESKTOP + zero,
       nullptr,
       {0, 0, 0}},
      {"UTF-16 cut in the middle of a character",
       utf16("Windows Registry Editor Version 5.00\r\n\r\n" + DESKTOP + zero) + "\r", nullptr,
       fails},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    posix_test::reset();
    verifierLog = VerifierLog();
    installVerifier({FALSE});
    // Whatever the previous case left must go first: mkfifo, symlink and mkdir fail on an existing
    // path, and writeBytes would write through a leftover link.
    unlink(registryFile.c_str());
    rmdir(registryFile.c_str());
    if (c.make)
      c.make(registryFile);
    else
      writeBytes(c.bytes);
    checkGate(posix_test::addForeignWindow(0, 0, 10, 10), c.expect);
  }
}

// The whole saver with the n-th fallible step of the registry failing, for
// every step the gate takes: the failure message, the saver still up and
// animating, the guard released; with no failure the same key closes it.
TEST_F(GateRegistryTest, EachRegistryStepOfTheGateFailingKeepsTheSaverUp) {
  const std::string file = REGEDIT4 + DESKTOP + "\"ScreenSaveUsePassword\"=dword:00000000\r\n";
  int failures = 0;
  // The bound only stops a runaway loop. If the gate takes n steps, passes 1 to n each fail one of
  // them, and pass n + 1 meets no failure and leaves through the break.
  for (int step = 1; step < 100; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    posix_test::reset(160, 120);
    posix_test::setTimeLimit(400);
    // WinMain runs again in the same process, so the globals still hold what the previous pass
    // left in them.
    saverWindow = NULL;
    mouseMoveCount = 0;
    guardDepth = 0;
    frameImage.destroy();
    writeBytes(file);
    posix_test::keyDown(100, 'A');
    // Armed just before the key at 100, so registry steps taken while the saver starts are not
    // counted.
    posix_test::at(99, [step] { posix_test::failRegistryStep(step); });
    EXPECT_EQ(run("/s"), 0);
    // Zero steps left means the armed failure was reached; anything else means the gate finished
    // before it.
    bool injected = posix_test::registryStepsBeforeFailure() == 0;
    posix_test::failRegistryStep(0);
    EXPECT_EQ(guardDepth, 0);
    EXPECT_EQ(posix_test::openRegistryKeys(), 0);
    std::vector<posix_test::MessageBoxRecord> boxes = posix_test::messageBoxes();
    if (!injected) {
      EXPECT_FALSE(posix_test::timedOut()) << "the key closed the saver";
      EXPECT_TRUE(boxes.empty());
      EXPECT_FALSE(IsWindow(saverWindow));
      break;
    }
    ++failures;
    EXPECT_TRUE(posix_test::timedOut()) << "still running when the test stopped it";
    EXPECT_TRUE(IsWindow(saverWindow));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].textUtf8, passwordFailureUtf8);
    EXPECT_EQ(boxes[0].captionUtf8, passwordFailureCaptionUtf8);
    std::vector<posix_test::Frame> frames = posix_test::frames();
    ASSERT_FALSE(frames.empty());
    // The key came at 100 and the run was stopped at 400, so a last frame after 350 was drawn well
    // after the refused close.
    EXPECT_GT(frames.back().time, 350u) << "the animation went on";
  }
  // If the very first pass met no failure, the loop would end at once without having tested any.
  EXPECT_GT(failures, 0) << "no step of the gate was ever made to fail";
}

}  // namespace
