// SPDX-License-Identifier: MIT
// For tests that run hamon-locker-double as the screen locker: a private
// directory for its report and for programs on PATH, the environment put back
// afterwards, and what the double wrote.
#ifndef HAMON_TESTS_PLATFORM_LOCKER_DOUBLE_REPORT_H
#define HAMON_TESTS_PLATFORM_LOCKER_DOUBLE_REPORT_H

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temporary_directory.h"

// Sets or unsets variables and puts them back when it goes.
class ScopedEnvironment {
 public:
  ~ScopedEnvironment() { restore(); }
  void restore() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->wasSet)
        setenv(it->name.c_str(), it->value.c_str(), 1);
      else
        unsetenv(it->name.c_str());
    }
    saved_.clear();
  }
  void set(const char* name, const std::string& value) {
    save(name);
    setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    save(name);
    unsetenv(name);
  }

 private:
  struct Saved {
    std::string name, value;
    bool wasSet;
  };
  void save(const char* name) {
    const char* v = std::getenv(name);
    saved_.push_back(Saved{name, v ? v : "", v != nullptr});
  }
  std::vector<Saved> saved_;
};

// What the double wrote, one entry per start.
struct LockerStart {
  int pid = 0;
  std::vector<std::string> args;
  bool stdinDevNull = false;
  std::vector<int> fds;
  std::string mark;
};

inline std::vector<LockerStart> readLockerReport(const std::string& path) {
  std::vector<LockerStart> starts;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::string word = line.substr(0, line.find(' '));
    std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
    if (word == "start") {
      starts.push_back(LockerStart());
      starts.back().pid = std::atoi(rest.c_str());
    }
    if (starts.empty()) continue;
    LockerStart& s = starts.back();
    if (word == "arg") s.args.push_back(rest);
    if (word == "stdin") s.stdinDevNull = rest == "devnull";
    if (word == "fd") s.fds.push_back(std::atoi(rest.c_str()));
    if (word == "mark") s.mark = rest;
  }
  return starts;
}

// A directory of the test's own: `bin` (empty, to stand for PATH) and the
// report file. Removed with everything in it.
class LockerSandbox {
 public:
  LockerSandbox() {
    root = makeTemporaryDirectory("hamon-locker");
    bin = root + "/bin";
    mkdir(bin.c_str(), 0700);
    report = root + "/report";
  }
  ~LockerSandbox() { removeTree(root); }

  // `bin`/NAME as a link to the double.
  void linkDouble(const std::string& name) const {
    if (symlink(LOCKER_DOUBLE, (bin + "/" + name).c_str()) != 0) std::perror("symlink");
  }
  std::vector<LockerStart> starts() const { return readLockerReport(report); }

  std::string root, bin, report;

 private:
  static void removeTree(const std::string& path) {
    if (path.empty()) return;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      if (DIR* dir = opendir(path.c_str())) {
        while (dirent* e = readdir(dir)) {
          std::string name = e->d_name;
          if (name != "." && name != "..") removeTree(path + "/" + name);
        }
        closedir(dir);
      }
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }
};

#endif
