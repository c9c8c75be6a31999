// SPDX-License-Identifier: MIT
// Module stand-ins, the system directory and the program module.
#include <gtest/gtest.h>

#include <string>

#include "locker/locker_double_report.h"
#include "posix_test.h"
#include "windows_api.h"

namespace {

// SetUp registers this as VerifyScreenSavePwd, so a TRUE through the looked-up procedure shows
// that the call arrived here.
BOOL WINAPI acceptingVerifier(HWND) {
  return TRUE;
}

std::string systemDirectory() {
  char buffer[MAX_PATH];
  // On success the length leaves out the terminating null, so it is the length of the string. A
  // path too long for the buffer would give the needed size instead, and the buffer would not hold
  // the text.
  UINT length = GetSystemDirectoryA(buffer, MAX_PATH);
  return std::string(buffer, length);
}

class ModulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    posix_test::reset();
    posix_test::registerModule(
        "PASSWORD.CPL", {{"VerifyScreenSavePwd", (FARPROC)(void (*)()) & acceptingVerifier}});
  }
};

TEST_F(ModulesTest, NamesResolveBareOrUnderTheSystemDirectory) {
  std::string dir = systemDirectory();
  struct Case {
    std::string name;
    bool loads;
  } cases[] = {
      {dir + "\\PASSWORD.CPL", true},
      {dir + "/password.cpl", true},
      {"PASSWORD.CPL", true},
      {"Password.Cpl", true},
      {"C:\\elsewhere\\PASSWORD.CPL", false},
      {"./PASSWORD.CPL", false},
      {dir + "\\NOSUCH.DLL", false},
      {dir + "\\MPR.DLL", true},
      {"mpr", true},  // no extension means .DLL
      {"", false},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so a nonzero error after a failed load comes from that load and not
    // from an earlier one.
    SetLastError(0);
    HMODULE m = LoadLibraryA(c.name.c_str());
    EXPECT_EQ(m != NULL, c.loads) << c.name;
    if (m)
      EXPECT_TRUE(FreeLibrary(m));
    else
      EXPECT_NE(GetLastError(), 0u) << c.name;
  }
}

TEST_F(ModulesTest, ProceduresAndReferenceCounts) {
  HMODULE m = LoadLibraryA("PASSWORD.CPL");
  ASSERT_NE(m, (HMODULE)NULL);
  EXPECT_EQ(GetModuleHandleA("password.cpl"), m);
  FARPROC verify = GetProcAddress(m, "VerifyScreenSavePwd");
  ASSERT_NE(verify, (FARPROC)NULL);
  EXPECT_EQ(((BOOL(WINAPI*)(HWND))(void (*)())verify)(NULL), TRUE);
  EXPECT_EQ(GetProcAddress(m, "verifyscreensavepwd"), (FARPROC)NULL) << "names are exact";
  EXPECT_EQ(GetProcAddress(m, "Missing"), (FARPROC)NULL);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
  // GetModuleHandleA above found the module without adding a load or a reference, so the single
  // FreeLibrary below is enough to unload it.
  EXPECT_EQ(posix_test::moduleLoads("PASSWORD.CPL"), 1);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_FALSE(FreeLibrary(m)) << "released once only";
  EXPECT_EQ(posix_test::moduleFrees("PASSWORD.CPL"), 1);
  EXPECT_EQ(GetModuleHandleA("PASSWORD.CPL"), (HMODULE)NULL);
  // The address of a local variable is a non-null value that no load returned; it has to be
  // refused as a handle.
  EXPECT_FALSE(FreeLibrary((HMODULE)&m));
}

TEST_F(ModulesTest, NativeTableHasNoVerifierWithoutALockerButAPasswordChanger) {
  LockerSandbox sandbox;
  ScopedEnvironment env;
  // Each way to a locker is closed in turn: the variable, the programs on PATH and the session
  // bus.
  env.unset("HAMON_LOCKER");
  env.set("PATH", sandbox.bin);
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + sandbox.root + "/no-bus");
  // Drops the module that SetUp registered. Without this the load below would find
  // acceptingVerifier's PASSWORD.CPL instead of the native table.
  posix_test::reset();
  EXPECT_EQ(LoadLibraryA("PASSWORD.CPL"), (HMODULE)NULL);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
  HMODULE mpr = LoadLibraryA("MPR.DLL");
  ASSERT_NE(mpr, (HMODULE)NULL);
  FARPROC change = GetProcAddress(mpr, "PwdChangePasswordA");
  ASSERT_NE(change, (FARPROC)NULL);
  testing::internal::CaptureStderr();
  DWORD result =
      ((DWORD(WINAPI*)(LPCSTR, HWND, DWORD, DWORD))(void (*)())change)("SCRSAVE", NULL, 0, 0);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, (DWORD)ERROR_NOT_SUPPORTED);
  EXPECT_NE(said.find("SCRSAVE"), std::string::npos);
  FreeLibrary(mpr);
  posix_test::removeModule("MPR.DLL");
  EXPECT_EQ(LoadLibraryA("MPR.DLL"), (HMODULE)NULL);
}

TEST_F(ModulesTest, SystemDirectoryReportsTheSizeItNeeds) {
  std::string dir = systemDirectory();
  ASSERT_FALSE(dir.empty());
  char small[4] = {'x', 'x', 'x', 'x'};
  // A buffer that is too small gives the size including the null and stays untouched. For a path
  // of 10 characters, 4 bytes give 11, 11 bytes give 10, and 10 bytes give 11 again.
  EXPECT_EQ(GetSystemDirectoryA(small, sizeof small), dir.size() + 1);
  EXPECT_EQ(small[0], 'x');
  char exact[MAX_PATH];
  EXPECT_EQ(GetSystemDirectoryA(exact, (UINT)dir.size() + 1), dir.size());
  EXPECT_EQ(GetSystemDirectoryA(exact, (UINT)dir.size()), dir.size() + 1);
}

TEST_F(ModulesTest, ProgramModuleIsStable) {
  HMODULE self = GetModuleHandleA(NULL);
  EXPECT_NE(self, (HMODULE)NULL);
  EXPECT_EQ(GetModuleHandleA(NULL), self);
  // 32512 is also the number behind IDI_APPLICATION, so this load and the next differ only in the
  // module asked: the program's own has no such icon, while NULL means the system's.
  EXPECT_EQ(LoadIconA(self, MAKEINTRESOURCEA(32512)), (HICON)NULL) << "the program has no icons";
  EXPECT_NE(LoadIconA(NULL, IDI_APPLICATION), (HICON)NULL);
  EXPECT_NE(LoadCursorA(NULL, IDC_ARROW), (HCURSOR)NULL);
}

}  // namespace
