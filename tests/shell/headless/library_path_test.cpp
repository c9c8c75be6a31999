// SPDX-License-Identifier: MIT
// The system's libraries are loaded by their full path in the system
// directory, never by a bare name that the current or the program's
// directory could answer. The program is linked with LoadLibraryA wrapped,
// so the test sees every path the shell hands it.
#include <string>
#include <vector>

#include "headless_fixture.h"
#include "password_gate.h"

namespace {

std::vector<std::string> loadedPaths;

}  // namespace

// The layer's own LoadLibraryA, and the wrapper the linker puts in its place
// for every caller outside the layer's module file (-Wl,--wrap).
HMODULE realLoadLibraryA(LPCSTR fileName) __asm__("__real__Z12LoadLibraryAPKc");
HMODULE recordingLoadLibraryA(LPCSTR fileName) __asm__("__wrap__Z12LoadLibraryAPKc");

HMODULE recordingLoadLibraryA(LPCSTR fileName) {
  loadedPaths.push_back(fileName ? fileName : "(null)");
  return realLoadLibraryA(fileName);
}

namespace {

BOOL WINAPI acceptingVerifier(HWND) {
  return TRUE;
}

std::string systemPath(const char* name) {
  char directory[MAX_PATH];
  UINT length = GetSystemDirectoryA(directory, MAX_PATH);
  return std::string(directory, length) + "\\" + name;
}

class LibraryPathTest : public HeadlessShellTest {
 protected:
  void SetUp() override {
    HeadlessShellTest::SetUp();
    loadedPaths.clear();
  }
};

TEST_F(LibraryPathTest, TheGateLoadsPasswordCplFromTheSystemDirectory) {
  setPasswordValue("\"ScreenSaveUsePassword\"=dword:00000001");
  posix_test::registerModule("PASSWORD.CPL",
                             {{"VerifyScreenSavePwd", (FARPROC)(void (*)()) & acceptingVerifier}});
  EXPECT_EQ(verifyBeforeClose(NULL), closeAllowed);
  EXPECT_EQ(loadedPaths, std::vector<std::string>{systemPath("PASSWORD.CPL")});
}

TEST_F(LibraryPathTest, ThePasswordChangeLoadsMprDllFromTheSystemDirectory) {
  testing::internal::CaptureStderr();  // the native MPR.DLL says it has nothing to change
  EXPECT_EQ(run("/a 567"), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(loadedPaths, std::vector<std::string>{systemPath("MPR.DLL")});
}

TEST_F(LibraryPathTest, ANameThatDoesNotFitIsNeverLoaded) {
  std::string longName(MAX_PATH, 'x');
  EXPECT_EQ(loadSystemLibrary(longName.c_str()), (HMODULE)NULL);
  EXPECT_TRUE(loadedPaths.empty());
}

}  // namespace
