// SPDX-License-Identifier: MIT
// A registry file of the test's own: HAMON_REGISTRY names registry.reg in a
// new directory, which goes again, with whatever the test left in it.
#ifndef HAMON_TESTS_PLATFORM_REGISTRY_FIXTURE_H
#define HAMON_TESTS_PLATFORM_REGISTRY_FIXTURE_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "posix_test.h"
#include "temporary_directory.h"

// Gives each test a registry file of its own, so that registry calls made in the test work on
// registry.reg in a new directory. SetUp resets the posix_test state and makes the directory
// before it sets HAMON_REGISTRY, and TearDown undoes this once the test is over. The file itself
// is not made by SetUp: a test either calls write first or starts with no file. The file helpers
// work in binary mode, so line breaks pass through as they are.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    posix_test::reset();
    dir = makeTemporaryDirectory("hamon-registry");
    // A fatal failure here skips the test body but not TearDown, whose removeTree then gets an
    // empty path, fails at lstat and removes nothing.
    ASSERT_FALSE(dir.empty());
    file = dir + "/registry.reg";
    setenv("HAMON_REGISTRY", file.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("HAMON_REGISTRY");
    posix_test::failRegistryStep(0);
    removeTree(dir);
  }
  static void removeTree(const std::string& path) {
    struct stat st;
    // lstat does not follow a symbolic link, so a link is unlinked itself and what it points to
    // stays.
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      for (const std::string& name : entries(path)) removeTree(path + "/" + name);
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }

  void write(const std::string& text) { writeFile(file, text); }
  std::string read() { return readFile(file); }
  bool exists() { return access(file.c_str(), F_OK) == 0; }

  std::string dir, file;
};

#endif
