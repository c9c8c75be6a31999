// SPDX-License-Identifier: MIT
// A fresh "process" for each test: the layer on a new headless display, the
// shell's process-wide values as at start-up, and a registry file of the
// test's own. SetUp may be called again to start a case over; the folder of
// the previous one goes then.
#ifndef HAMON_TESTS_SHELL_HEADLESS_FIXTURE_H
#define HAMON_TESTS_SHELL_HEADLESS_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "posix_test.h"
#include "win32.h"

class HeadlessShellTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the registry file; "" removes it (a fresh system).
  void setRegistry(const std::string& text);
  // The desktop key holding just this value line.
  void setPasswordValue(const std::string& valueLine);
  // The verifier double: answers `answers` in turn (the last one repeats).
  void installVerifier(std::vector<BOOL> answers);

  // Runs WinMain with this command line on the headless display.
  int run(const char* commandLine);

  std::string registryDir, registryFile;

 private:
  void removeRegistryDir();

  bool environmentSaved = false;
  std::string savedPath, savedLocker, savedBus;
  bool pathWasSet = false, lockerWasSet = false, busWasSet = false;
};

// What the verifier double saw.
struct VerifierLog {
  std::vector<HWND> parents;
  std::vector<BOOL> answers;
  // Runs inside the verifier, as its dialog's modal loop would.
  void (*duringDialog)() = nullptr;
};
extern VerifierLog verifierLog;

// "パスワードを確認できません" / "設定値取得エラー" in UTF-8, for the recorded boxes.
extern const char passwordFailureUtf8[];
extern const char passwordFailureCaptionUtf8[];

#endif
