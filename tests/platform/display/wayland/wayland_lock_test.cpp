// SPDX-License-Identifier: MIT
// The lock that stands for a shown saver window on a Wayland display: its
// name, who holds it, and a holder that is killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "display/wayland/wayland_display.h"

namespace {

using posix_layer::takeWindowLock;
using posix_layer::windowLockHeld;
using posix_layer::windowLockPath;

// Sets an environment variable for the length of a scope (nullptr: unset).
struct ScopedEnv {
  std::string name, saved;
  // Tells a variable that was unset from one that was set to nothing, so the destructor can
  // restore either.
  bool had;
  ScopedEnv(const char* n, const char* value) : name(n) {
    const char* old = std::getenv(n);
    had = old != nullptr;
    // Copied before the change below, because setenv and unsetenv may invalidate the pointer that
    // getenv returned.
    if (old) saved = old;
    if (value)
      setenv(n, value, 1);
    else
      unsetenv(n);
  }
  ~ScopedEnv() {
    if (had)
      setenv(name.c_str(), saved.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

// Each test gets its own directory and display name, so its lock file cannot clash with that of a
// running saver or another test.
class WaylandLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and is copied
    // to `dir` only afterwards.
    char pattern[] = "/tmp/hamon-lock-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    runtime = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", dir.c_str());
    display = std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", "wayland-7");
    // Must come after both variables are set, since the path is built from them.
    path = windowLockPath("MIREL.vrt");
  }
  // The file goes first because rmdir removes only an empty directory. A failed unlink is ignored,
  // as some tests leave no file. The environment is put back later, when the members are
  // destroyed.
  void TearDown() override {
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  std::string dir, path;
  std::unique_ptr<ScopedEnv> runtime, display;
};

// The class name is lowercased, and characters such as a slash or a space are percent-encoded:
// "a/b c" becomes "a%2Fb%20c". An unset display counts as wayland-0.
TEST(WaylandLockPathTest, NamedAfterTheDisplayAndTheClass) {
  struct Case {
    const char* runtime;
    const char* display;
    const char* className;
    std::string path;
  } cases[] = {
      {"/run/user/1000", "wayland-1", "MIREL.vrt", "/run/user/1000/hamon-wayland-1-mirel.vrt.lock"},
      {"/run/user/1000", nullptr, "MIREL.vrt", "/run/user/1000/hamon-wayland-0-mirel.vrt.lock"},
      {"/run/user/1000", "", "mirel.VRT", "/run/user/1000/hamon-wayland-0-mirel.vrt.lock"},
      // A display named by a path, and a class with a slash, stay one file name.
      {"/r", "/tmp/sock/wayland-2", "a/b c", "/r/hamon-%2Ftmp%2Fsock%2Fwayland-2-a%2Fb%20c.lock"},
      {"/r", "../x", "C", "/r/hamon-..%2Fx-c.lock"},
      // No place for it: no runtime directory, or one that is not absolute.
      {nullptr, "wayland-1", "MIREL.vrt", ""},
      {"run/user", "wayland-1", "MIREL.vrt", ""},
  };
  for (const Case& c : cases) {
    // Both variables are restored at the end of each pass, so no row sees the values of the one
    // before.
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    ScopedEnv display("WAYLAND_DISPLAY", c.display);
    EXPECT_EQ(windowLockPath(c.className), c.path) << c.path;
  }
  EXPECT_EQ(windowLockPath(nullptr), "");
  EXPECT_FALSE(windowLockHeld(""));
  EXPECT_EQ(takeWindowLock(""), -1);
}

TEST_F(WaylandLockTest, HeldWhileItsDescriptorIsOpenAndNeverByAFileLeftBehind) {
  EXPECT_FALSE(windowLockHeld(path)) << "no file yet";
  int fd = takeWindowLock(path);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(windowLockHeld(path));
  // The second attempt comes from the same process and must fail too. Classic fcntl record locks
  // would not give this, since a process does not conflict with its own locks.
  EXPECT_EQ(takeWindowLock(path), -1) << "a second holder";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Closing the descriptor is the whole release. The checks after it keep apart the file's
  // existence, which lasts, and the lock, which does not.
  close(fd);
  ASSERT_EQ(access(path.c_str(), F_OK), 0) << "the file stays";
  EXPECT_FALSE(windowLockHeld(path)) << "a file nobody holds";
  fd = takeWindowLock(path);
  EXPECT_GE(fd, 0) << "the file left behind is taken again";
  close(fd);
}

TEST_F(WaylandLockTest, AKilledHolderLetsGoOfIt) {
  // The pipe is the handshake: the parent's read blocks until the child has tried the lock, so no
  // sleep is needed.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Taken after the fork, so the parent has no copy of the descriptor that could keep the lock
    // alive once the child is gone.
    int fd = takeWindowLock(path);
    char c = fd >= 0 ? 'y' : 'n';
    // _exit leaves without running the parent's exit handlers or the fixture's TearDown in the
    // child.
    if (write(ready[1], &c, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  // With the parent's write end closed, a child that dies before writing gives end of file and a
  // failed ASSERT, not a read that hangs.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(c, 'y');
  EXPECT_TRUE(windowLockHeld(path)) << "held by another process";
  EXPECT_EQ(takeWindowLock(path), -1);
  kill(child, SIGKILL);
  int status;
  // kill only sends the signal. Waiting for the child makes sure its descriptors are closed before
  // the lock is checked again.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(windowLockHeld(path)) << "the kernel let go of a killed holder's lock";
  int fd = takeWindowLock(path);
  EXPECT_GE(fd, 0);
  close(fd);
}

TEST_F(WaylandLockTest, OnlyARegularFileOfItsOwnIsALock) {
  // /dev/null exists and can be opened for writing, so a link that was followed would open without
  // trouble. The refusal has to come from its being a link.
  ASSERT_EQ(symlink("/dev/null", path.c_str()), 0);
  EXPECT_EQ(takeWindowLock(path), -1) << "a link is not followed";
  EXPECT_FALSE(windowLockHeld(path));
  unlink(path.c_str());
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(takeWindowLock(path), -1);
  EXPECT_FALSE(windowLockHeld(path));
  // Removed here because TearDown's unlink cannot remove a directory, and the fixture's directory
  // would then not be empty.
  rmdir(path.c_str());
}

// A link planted where the lock would be, to a file of the planter's
// choosing elsewhere, is never followed: the lock is not taken there (nor
// is a missing file made there), and a lock held on that file does not pass
// for a shown saver window.
TEST_F(WaylandLockTest, APlantedLinkNeitherRedirectsTheLockNorFakesARunningSaver) {
  std::string elsewhere = dir + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  std::string target = elsewhere + "/target";
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);

  int fd = takeWindowLock(path);
  EXPECT_EQ(fd, -1) << "the lock was taken through a link to a missing file";
  EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link's target was made";
  if (fd >= 0) close(fd);

  int held = open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  fd = takeWindowLock(path);
  EXPECT_EQ(fd, -1) << "the lock was taken on the link's target";
  if (fd >= 0) close(fd);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0) << "the link's target is locked";
  EXPECT_FALSE(windowLockHeld(path)) << "a lock on the link's target passed for a shown saver";
  close(held);
  unlink(path.c_str());
  unlink(target.c_str());
  rmdir(elsewhere.c_str());
}

}  // namespace
