// SPDX-License-Identifier: MIT
#include "headless_fixture.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "monitor_covers.h"
#include "password_gate.h"
#include "program_entry.h"
#include "raster_image.h"
#include "ripple_field.h"
#include "saver_mode.h"
#include "saver_window.h"
#include "temporary_directory.h"

// Gives each test known globals, a private registry file and a controlled environment, then puts
// the environment back. SetUp creates the folder and points HAMON_REGISTRY into it, setRegistry
// and setPasswordValue fill the file, and run enters WinMain. The password verifier is a double
// that records its calls in verifierLog and answers from it.
VerifierLog verifierLog;
const char passwordFailureUtf8[] = "パスワードを確認できません";
const char passwordFailureCaptionUtf8[] = "設定値取得エラー";

namespace {

// Every registry folder the fixture made in this process must be gone when
// the tests are over.
std::vector<std::string> madeFolders;

// GoogleTest runs this tear-down once, after the last test, and owns the registered object.
class NothingLeftBehind : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const std::string& folder : madeFolders)
      EXPECT_NE(access(folder.c_str(), F_OK), 0) << folder << " was left behind";
  }
};
::testing::Environment* const nothingLeftBehind =
    ::testing::AddGlobalTestEnvironment(new NothingLeftBehind);

// The n-th call gets the n-th answer and the last one repeats: {FALSE, TRUE} gives FALSE, TRUE,
// TRUE. An empty list refuses.
BOOL WINAPI verifierDouble(HWND parent) {
  size_t call = verifierLog.parents.size();
  verifierLog.parents.push_back(parent);
  // Runs after the call is logged and before the answer is chosen, so the hook can see this call
  // and still change its answer.
  if (verifierLog.duringDialog) verifierLog.duringDialog();
  const std::vector<BOOL>& a = verifierLog.answers;
  return a.empty() ? FALSE : a[call < a.size() ? call : a.size() - 1];
}

}  // namespace

void HeadlessShellTest::SetUp() {
  posix_test::reset(1024, 768);
  posix_test::setTimeLimit(5000);
  saverWindow = NULL;
  coverWindows.clear();
  savedCursor = {0, 0};
  mouseMoveCount = 0;
  guardDepth = 0;
  parentWindow = NULL;
  saverMode = Configure;
  // The same seed makes the rings fall in the same places in every test.
  rippleRandomState = 1;
  frameImage.destroy();
  verifierLog = VerifierLog();
  // A test that starts over for each of its cases calls SetUp again.
  removeRegistryDir();
  registryDir = makeTemporaryDirectory("hamon-shell");
  ASSERT_FALSE(registryDir.empty());
  madeFolders.push_back(registryDir);
  registryFile = registryDir + "/registry.reg";
  setenv("HAMON_REGISTRY", registryFile.c_str(), 1);
  // The machine's own screen locker never runs here: none is named, PATH
  // is a directory without programs, and the session bus is one that is
  // not there.
  if (!environmentSaved) {
    // Saved only once, since a second SetUp would otherwise take the test's own PATH for the
    // original. The flags tell an unset variable from an empty one.
    const char* path = std::getenv("PATH");
    const char* locker = std::getenv("HAMON_LOCKER");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    savedPath = path ? path : "";
    pathWasSet = path != nullptr;
    savedLocker = locker ? locker : "";
    lockerWasSet = locker != nullptr;
    savedBus = bus ? bus : "";
    busWasSet = bus != nullptr;
    environmentSaved = true;
  }
  unsetenv("HAMON_LOCKER");
  setenv("PATH", registryDir.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + registryDir + "/no-bus").c_str(), 1);
}

void HeadlessShellTest::TearDown() {
  unsetenv("HAMON_REGISTRY");
  // False when SetUp stopped at its assertion; nothing was changed then, and restoring would unset
  // the real PATH.
  if (environmentSaved) {
    if (pathWasSet)
      setenv("PATH", savedPath.c_str(), 1);
    else
      unsetenv("PATH");
    if (lockerWasSet)
      setenv("HAMON_LOCKER", savedLocker.c_str(), 1);
    else
      unsetenv("HAMON_LOCKER");
    if (busWasSet)
      setenv("DBUS_SESSION_BUS_ADDRESS", savedBus.c_str(), 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    environmentSaved = false;
  }
  removeRegistryDir();
  frameImage.destroy();
}

// Removes one level only: a subdirectory makes rmdir fail, and NothingLeftBehind then reports the
// folder. Clearing the names makes a second call do nothing.
void HeadlessShellTest::removeRegistryDir() {
  if (registryDir.empty()) return;
  // Whatever the registry stand-in left beside its file goes too.
  if (DIR* dir = opendir(registryDir.c_str())) {
    while (dirent* entry = readdir(dir))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        unlink((registryDir + "/" + entry->d_name).c_str());
    closedir(dir);
  }
  rmdir(registryDir.c_str());
  registryDir.clear();
  registryFile.clear();
}

// Empty text means no file at all, not an empty one.
void HeadlessShellTest::setRegistry(const std::string& text) {
  if (text.empty()) {
    std::remove(registryFile.c_str());
    return;
  }
  std::ofstream(registryFile, std::ios::binary) << text;
}

// Replaces the whole file, so the value given is the only one in it.
void HeadlessShellTest::setPasswordValue(const std::string& valueLine) {
  setRegistry("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\desktop]\r\n" + valueLine +
              "\r\n");
}

void HeadlessShellTest::installVerifier(std::vector<BOOL> answers) {
  // Calls already logged still count: after two of them, a new list {TRUE, FALSE} answers FALSE.
  verifierLog.answers = std::move(answers);
  posix_test::registerModule("PASSWORD.CPL",
                             {{"VerifyScreenSavePwd", (FARPROC)(void (*)()) & verifierDouble}});
}

// Returns only when WinMain does, so keys, timed actions and the time limit have to be set up
// beforehand. The line holds switches only, such as /s, without a program name.
int HeadlessShellTest::run(const char* commandLine) {
  return WinMain(GetModuleHandleA(NULL), NULL, const_cast<LPSTR>(commandLine), SW_SHOWDEFAULT);
}
