// SPDX-License-Identifier: MIT
// The registry file as an adversary leaves it: things that are not files,
// files too large to be real, links, deletions, and the registry editor's
// own export formats.
#include "registry/registry_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "posix_test.h"
#include "registry_bytes.h"
#include "registry_fixture.h"
#include "windows_api.h"

namespace {

const char DESKTOP[] = "Control Panel\\desktop";
const char DESKTOP_SECTION[] = "[HKEY_CURRENT_USER\\Control Panel\\desktop]";

class RegistryFileTest : public RegistryFixture {
 protected:
  // Opens (or creates) a key below HKEY_CURRENT_USER and closes it again.
  LSTATUS touchKey(const char* subKey, DWORD* disposition = nullptr) {
    HKEY key = NULL;
    char noClass[] = "";
    LSTATUS status = RegCreateKeyExA(HKEY_CURRENT_USER, subKey, 0, noClass, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, NULL, &key, disposition);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    return status;
  }

  // What the gate reads: the status, and the bytes when it succeeds.
  LSTATUS readSetting(std::string* bytes, DWORD* disposition = nullptr) {
    HKEY key = NULL;
    char noClass[] = "";
    LSTATUS status =
        RegCreateKeyExA(HKEY_CURRENT_USER, DESKTOP, 0, noClass, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, NULL, &key, disposition);
    if (status != ERROR_SUCCESS) return status;
    BYTE data[4] = {0, 0, 0, 0};
    DWORD size = 4;
    status = RegQueryValueExA(key, "ScreenSaveUsePassword", NULL, NULL, data, &size);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS) bytes->assign(reinterpret_cast<char*>(data), size);
    return status;
  }

  // The registry file holds `text`; a fresh start reads the setting with
  // this status and disposition, and these bytes when it succeeds.
  void expectSetting(const std::string& text, LSTATUS status, DWORD disposition,
                     const std::string& expected) {
    writeFile(file, text);
    posix_test::reset();
    std::string bytes;
    DWORD got = 0;
    EXPECT_EQ(readSetting(&bytes, &got), status);
    EXPECT_EQ(got, disposition);
    if (status == ERROR_SUCCESS) {
      EXPECT_EQ(bytes, expected);
    }
  }
};

// The node at the registry's path, and the one a link there leads to.
struct Node {
  bool present;
  mode_t mode;
  ino_t inode;
  dev_t device;
  bool operator==(const Node& o) const {
    return present == o.present && mode == o.mode && inode == o.inode && device == o.device;
  }
};

Node nodeAt(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Node{false, 0, 0, 0};
  return Node{true, st.st_mode, st.st_ino, st.st_rdev};
}

// A socket bound at `path`, left there when its descriptor is closed.
bool bindSocket(const std::string& path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  bool bound = fd >= 0 && bind(fd, (sockaddr*)&address, sizeof address) == 0;
  if (fd >= 0) close(fd);
  return bound;
}

// A copy of the null device's node, where the system allows one (as root).
bool makeDevice(const std::string& path) {
  return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}

// Things that are no registry file must never block, never be read without
// bound, and count as unreadable.
TEST_F(RegistryFileTest, WhatIsNotARegularFileOfAtMostOneMebibyteIsUnreadable) {
  const std::string valid = std::string("REGEDIT4\r\n\r\n") + DESKTOP_SECTION +
                            "\r\n\"ScreenSaveUsePassword\"=dword:00000000\r\n";
  struct Case {
    const char* name;
    void (*make)(const std::string& file, const std::string& valid);
  } cases[] = {
      {"a FIFO with no writer",
       [](const std::string& f, const std::string&) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }},
      {"a link to /dev/zero",
       [](const std::string& f, const std::string&) {
         ASSERT_EQ(symlink("/dev/zero", f.c_str()), 0);
       }},
      {"a directory",
       [](const std::string& f, const std::string&) { ASSERT_EQ(mkdir(f.c_str(), 0700), 0); }},
      {"a socket", [](const std::string& f, const std::string&) { ASSERT_TRUE(bindSocket(f)); }},
      {"a device node",
       [](const std::string& f, const std::string&) {
         if (!makeDevice(f)) {
           ASSERT_EQ(errno, EPERM) << "only a device node may be beyond this user";
           ASSERT_EQ(symlink("/dev/null", f.c_str()), 0);  // then a link to one
         }
       }},
      {"a valid file one byte above 1 MiB",
       [](const std::string& f, const std::string& v) {
         writeFile(f, v + ";" + std::string(1024 * 1024 - v.size() - 2, 'x') + "\r\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeTree(file);
    c.make(file, valid);
    struct stat before;
    ASSERT_EQ(lstat(file.c_str(), &before), 0);
    std::string bytes;
    EXPECT_NE(readSetting(&bytes), ERROR_SUCCESS);
    EXPECT_NE(touchKey("Software\\Other"), ERROR_SUCCESS) << "nothing is written over it";
    struct stat after;
    ASSERT_EQ(lstat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(entries(dir).size(), 1u) << "no temporary file left";
    EXPECT_EQ(posix_test::openRegistryKeys(), 0);
  }
}

// Saving over what is no regular file, at the path or at the end of a link
// there, is refused before anything is written, and every node stays.
TEST_F(RegistryFileTest, ASaveOverAFifoASocketOrADeviceIsRefusedAndTheNodeStays) {
  struct Case {
    const char* name;
    bool (*make)(const std::string& path);
    bool linked;  // the registry's path is a link to the node
  } cases[] = {
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }, false},
      {"a socket", bindSocket, false},
      {"a device", makeDevice, false},
      {"a link to a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }, true},
      {"a link to a socket", bindSocket, true},
      {"a link to a device", makeDevice, true},
  };
  const std::string node = dir + "/node";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removeTree(file);
    removeTree(node);
    const std::string at = c.linked ? node : file;
    if (!c.make(at)) {
      ASSERT_EQ(errno, EPERM) << "only a device node may be beyond this user";
      continue;
    }
    if (c.linked) {
      ASSERT_EQ(symlink("node", file.c_str()), 0);
    }
    const Node before = nodeAt(file), target = nodeAt(node);
    const std::set<std::string> names = entries(dir);
    posix_layer::RegistryText text;
    ASSERT_EQ(posix_layer::freshRegistry(&text), ERROR_SUCCESS);
    EXPECT_NE(posix_layer::writeRegistry(text), ERROR_SUCCESS);
    EXPECT_TRUE(nodeAt(file) == before) << "the registry's path";
    EXPECT_TRUE(nodeAt(node) == target) << "the link's target";
    EXPECT_EQ(entries(dir), names) << "no temporary file left";
  }
}

// The registry's path is taken whole or not at all: one of exactly PATH_MAX
// bytes does not fit, and would otherwise be cut to the name of another
// file, here one that asks for a password.
TEST_F(RegistryFileTest, APathOfPathMaxBytesIsRefusedNotCut) {
  std::string deep = dir;
  const std::string component = "/" + std::string(200, 'd');
  while (PATH_MAX - 1 - deep.size() > NAME_MAX) {
    deep += component;
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  const std::string full = deep + "/" + std::string(PATH_MAX - deep.size() - 1, 'r');
  ASSERT_EQ(full.size(), (size_t)PATH_MAX);
  const std::string cut = full.substr(0, PATH_MAX - 1);
  const std::string other = std::string("REGEDIT4\r\n\r\n") + DESKTOP_SECTION +
                            "\r\n\"ScreenSaveUsePassword\"=dword:00000001\r\n";
  writeFile(cut, other);

  setenv("HAMON_REGISTRY", full.c_str(), 1);
  std::string bytes;
  EXPECT_NE(readSetting(&bytes), ERROR_SUCCESS);
  EXPECT_NE(touchKey("Software\\New"), ERROR_SUCCESS);
  EXPECT_EQ(readFile(cut), other);
  EXPECT_EQ(entries(deep).size(), 1u) << "nothing written beside it";
  EXPECT_EQ(posix_test::openRegistryKeys(), 0);

  // One byte shorter, the same file is read.
  setenv("HAMON_REGISTRY", cut.c_str(), 1);
  ASSERT_EQ(readSetting(&bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, std::string("\1\0\0\0", 4));
}

TEST_F(RegistryFileTest, AFileOfExactlyOneMebibyteIsRead) {
  // Many keys before the desktop key, ending exactly at the limit.
  std::string text = "REGEDIT4\r\n";
  const std::string tail =
      std::string("\r\n") + DESKTOP_SECTION + "\r\n\"ScreenSaveUsePassword\"=dword:00000100\r\n";
  for (int i = 0; text.size() + tail.size() + 64 < 1024 * 1024; ++i)
    text += "[HKEY_CURRENT_USER\\Software\\Key" + std::to_string(i) + "]\r\n";
  text += ";" + std::string(1024 * 1024 - text.size() - tail.size() - 3, 'x') + "\r\n" + tail;
  ASSERT_EQ(text.size(), 1024u * 1024u);
  writeFile(file, text);
  std::string bytes;
  ASSERT_EQ(readSetting(&bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, std::string("\0\1\0\0", 4));
}

TEST_F(RegistryFileTest, DeletionsMakeTheValueOrTheKeyMissing) {
  const std::string head = std::string("REGEDIT4\r\n\r\n") + DESKTOP_SECTION +
                           "\r\n\"ScreenSaveUsePassword\"=dword:00000000\r\n";
  struct Case {
    const char* name;
    std::string after;  // what follows the 4-byte 0
    LSTATUS status;
    DWORD disposition;
    std::string bytes;
  } cases[] = {
      {"the value deleted", "\"ScreenSaveUsePassword\"=-\r\n", ERROR_FILE_NOT_FOUND,
       REG_OPENED_EXISTING_KEY, ""},
      {"the value deleted in a later section of the key",
       "[HKEY_CURRENT_USER\\Other]\r\n[HKEY_CURRENT_USER\\CONTROL PANEL\\Desktop]\r\n"
       "\"screensaveusepassword\"=-\r\n",
       ERROR_FILE_NOT_FOUND, REG_OPENED_EXISTING_KEY, ""},
      {"the key deleted", "\r\n[-HKEY_CURRENT_USER\\Control Panel\\desktop]\r\n",
       ERROR_FILE_NOT_FOUND, REG_CREATED_NEW_KEY, ""},
      {"the key deleted, any case", "[-hkey_current_user\\control panel\\DESKTOP]\r\n",
       ERROR_FILE_NOT_FOUND, REG_CREATED_NEW_KEY, ""},
      {"the parent key deleted", "[-HKEY_CURRENT_USER\\Control Panel]\r\n", ERROR_FILE_NOT_FOUND,
       REG_CREATED_NEW_KEY, ""},
      {"values under a deleted key are not stored",
       "[-HKEY_CURRENT_USER\\Control Panel\\desktop]\r\n\"ScreenSaveUsePassword\"=dword:0\r\n",
       ERROR_FILE_NOT_FOUND, REG_CREATED_NEW_KEY, ""},
      {"a key below it deleted", "[-HKEY_CURRENT_USER\\Control Panel\\desktop\\Sub]\r\n",
       ERROR_SUCCESS, REG_OPENED_EXISTING_KEY, std::string(4, '\0')},
      {"a key of a longer name deleted", "[-HKEY_CURRENT_USER\\Control Panel\\desktop2]\r\n",
       ERROR_SUCCESS, REG_OPENED_EXISTING_KEY, std::string(4, '\0')},
      {"deleted, then stored again",
       "[-HKEY_CURRENT_USER\\Control Panel]\r\n" + std::string(DESKTOP_SECTION) +
           "\r\n\"ScreenSaveUsePassword\"=dword:00000001\r\n",
       ERROR_SUCCESS, REG_OPENED_EXISTING_KEY, std::string("\1\0\0\0", 4)},
      {"a key below it brings it back",
       "[-HKEY_CURRENT_USER\\Control Panel\\desktop]\r\n"
       "[HKEY_CURRENT_USER\\Control Panel\\desktop\\Sub]\r\n",
       ERROR_FILE_NOT_FOUND, REG_OPENED_EXISTING_KEY, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectSetting(head + c.after, c.status, c.disposition, c.bytes);
  }
}

// A key path is its components: a name that only begins like another one
// is a key of its own.
TEST_F(RegistryFileTest, KeyPathsMatchWholeComponents) {
  const std::string head = std::string("REGEDIT4\r\n\r\n") + DESKTOP_SECTION +
                           "\r\n\"ScreenSaveUsePassword\"=dword:00000000\r\n";
  struct Case {
    const char* name;
    std::string text;
    LSTATUS status;
    DWORD disposition;
    std::string bytes;
  } cases[] = {
      {"a sibling whose name goes on",
       "REGEDIT4\r\n[HKEY_CURRENT_USER\\Control Panel\\desktopX]\r\n"
       "\"ScreenSaveUsePassword\"=dword:00000000\r\n",
       ERROR_FILE_NOT_FOUND, REG_CREATED_NEW_KEY, ""},
      {"a sibling's value of the same name",
       head + "[HKEY_CURRENT_USER\\Control Panel\\desktopX]\r\n"
              "\"ScreenSaveUsePassword\"=dword:00000001\r\n",
       ERROR_SUCCESS, REG_OPENED_EXISTING_KEY, std::string(4, '\0')},
      {"a value of the same name below it",
       head + "[HKEY_CURRENT_USER\\Control Panel\\desktop\\Sub]\r\n"
              "\"ScreenSaveUsePassword\"=dword:00000001\r\n",
       ERROR_SUCCESS, REG_OPENED_EXISTING_KEY, std::string(4, '\0')},
      {"a deleted key whose name it goes on from",
       head + "[-HKEY_CURRENT_USER\\Control Panel\\desk]\r\n", ERROR_SUCCESS,
       REG_OPENED_EXISTING_KEY, std::string(4, '\0')},
      {"a deleted key that ends inside a component", head + "[-HKEY_CURRENT_USER\\Control Pan]\r\n",
       ERROR_SUCCESS, REG_OPENED_EXISTING_KEY, std::string(4, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectSetting(c.text, c.status, c.disposition, c.bytes);
  }
}

// The registry editor's version 5 export, in UTF-16LE with its mark as it
// writes it, and the same header in UTF-8.
TEST_F(RegistryFileTest, TheRegistryEditorsVersion5FilesAreRead) {
  const std::string body = std::string("\r\n") + DESKTOP_SECTION +
                           "\r\n\"ScreenSaveActive\"=\"1\"\r\n"
                           "\"ScreenSaveUsePassword\"=dword:00000000\r\n\r\n";
  const std::string v5 = "Windows Registry Editor Version 5.00\r\n";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-16LE with its mark", utf16(v5 + body)},
      {"UTF-8", v5 + body},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + v5 + body},
      {"REGEDIT4 with a UTF-8 mark", "\xEF\xBB\xBFREGEDIT4\r\n" + body},
      {"line breaks of one byte",
       "REGEDIT4\n\n[HKEY_CURRENT_USER\\Control Panel\\desktop]\n"
       "\"ScreenSaveUsePassword\"=dword:00000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file, c.bytes);
    std::string bytes;
    DWORD disposition = 0;
    ASSERT_EQ(readSetting(&bytes, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, (DWORD)REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(bytes, std::string(4, '\0'));
  }
  writeFile(file, utf16(v5 + body) + "x");  // half a character at the end
  std::string bytes;
  EXPECT_EQ(readSetting(&bytes), ERROR_BADDB);
}

TEST_F(RegistryFileTest, ANewKeyInAUtf16FileKeepsItUtf16AndEveryOtherByte) {
  // Besides ASCII: a character outside the basic plane and a lone surrogate.
  std::string original = utf16(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Other]\r\n\"Name\"=\"");
  original += std::string("\x3D\xD8\x0A\xDE", 4);  // U+1F60A
  original += std::string("\x00\xDC", 2);          // an unpaired low surrogate
  original += utf16("\"\r\n; a comment\r\n").substr(2);
  writeFile(file, original);
  DWORD disposition = 0;
  std::string bytes;
  EXPECT_EQ(readSetting(&bytes, &disposition), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(disposition, (DWORD)REG_CREATED_NEW_KEY);
  std::string now = readFile(file);
  ASSERT_GE(now.size(), original.size());
  EXPECT_EQ(now.substr(0, original.size()), original) << "everything before the new key kept";
  EXPECT_EQ(now.substr(original.size()),
            utf16(std::string("\r\n") + DESKTOP_SECTION + "\r\n").substr(2));
  EXPECT_EQ(touchKey(DESKTOP, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, (DWORD)REG_OPENED_EXISTING_KEY);
}

// A UTF-16 file holds UTF-16 code units: a name with a surrogate code point
// (U+D800 to U+DFFF) in its UTF-8 would be written as a different name, or
// half of one. Such names are refused and the file stays as it was; their
// neighbours, and characters beyond the basic plane, are written.
TEST_F(RegistryFileTest, NamesWithSurrogatesAreRefusedInUtf16Files) {
  const std::string original =
      utf16("Windows Registry Editor Version 5.00\r\n\r\n" + std::string(DESKTOP_SECTION) +
            "\r\n\"ScreenSaveUsePassword\"=dword:00000000\r\n");
  struct Case {
    const char* name;
    std::string utf8;
    bool written;
  } cases[] = {
      {"U+D800, the first", "\xED\xA0\x80", false},
      {"U+DBFF, the last high half", "\xED\xAF\xBF", false},
      {"U+DC00, the first low half", "\xED\xB0\x80", false},
      {"U+DFFF, the last", "\xED\xBF\xBF", false},
      {"a pair of halves, U+1F60A", "\xED\xA0\xBD\xED\xB8\x8A", false},
      {"U+D7FF, just below", "\xED\x9F\xBF", true},
      {"U+E000, just above", "\xEE\x80\x80", true},
      {"U+1F60A in its own form", "\xF0\x9F\x98\x8A", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file, original);
    posix_test::reset();
    HKEY key = NULL;
    char noClass[] = "";
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, DESKTOP, 0, noClass, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, NULL, &key, NULL),
              ERROR_SUCCESS);
    const std::string name = "A" + c.utf8 + "Z";
    const BYTE one[4] = {1, 0, 0, 0};
    EXPECT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_DWORD, one, 4),
              c.written ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER);
    BYTE data[4] = {};
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueExA(key, name.c_str(), NULL, NULL, data, &size),
              c.written ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    EXPECT_EQ(touchKey((std::string(DESKTOP) + "\\" + name).c_str()),
              c.written ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER)
        << "as a key's name";
    if (!c.written) {
      EXPECT_EQ(readFile(file), original);
    }
  }
}

TEST_F(RegistryFileTest, ANewKeyKeepsCommentsAndOtherKeysAsTheyWere) {
  const std::string original =
      "REGEDIT4\n; written by hand\n\n[HKEY_CURRENT_USER\\Software\\Other]\n"
      "\"Name\"=\"v\\\\al\\\"ue\"\n;\t\tthe end, no line break";
  writeFile(file, original);
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  DWORD disposition = 0;
  ASSERT_EQ(touchKey(DESKTOP, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, (DWORD)REG_CREATED_NEW_KEY);
  EXPECT_EQ(readFile(file), original + "\n\n" + DESKTOP_SECTION + "\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "the file keeps its permissions";
  EXPECT_EQ(entries(dir), std::set<std::string>{"registry.reg"});
}

TEST_F(RegistryFileTest, APlantedLinkBesideTheFileIsNeverWrittenThrough) {
  const std::string victim = dir + "/victim";
  writeFile(victim, "precious");
  writeFile(file, "REGEDIT4\r\n");
  // The names a rewrite might pick for its new file.
  for (const char* name : {"/registry.reg.new", "/registry.reg.tmp", "/.registry.reg"})
    ASSERT_EQ(symlink(victim.c_str(), (dir + name).c_str()), 0);
  ASSERT_EQ(touchKey(DESKTOP), ERROR_SUCCESS);
  EXPECT_EQ(readFile(victim), "precious");
  EXPECT_EQ(readFile(file), std::string("REGEDIT4\r\n\r\n") + DESKTOP_SECTION + "\r\n");
  EXPECT_EQ(entries(dir).size(), 5u) << "no temporary file left";
}

TEST_F(RegistryFileTest, ALinkedFileStaysALinkAndItsTargetIsRewritten) {
  const std::string elsewhere = dir + "/dotfiles";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  const std::string target = elsewhere + "/hamon.reg";
  const std::string original = "REGEDIT4\r\n; kept\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n";
  writeFile(target, original);
  ASSERT_EQ(symlink("dotfiles/hamon.reg", file.c_str()), 0);
  ASSERT_EQ(touchKey(DESKTOP), ERROR_SUCCESS);
  struct stat st;
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(target), original + "\r\n" + DESKTOP_SECTION + "\r\n");
  EXPECT_EQ(entries(elsewhere), std::set<std::string>{"hamon.reg"});

  // A link to nothing is not followed into a new file.
  removeTree(elsewhere);
  EXPECT_NE(touchKey("Software\\New"), ERROR_SUCCESS);
  EXPECT_EQ(entries(dir), std::set<std::string>{"registry.reg"});
}

// A key added: the file read, then saved through a new file beside it that
// is written, flushed to disk and renamed over it, and the directory
// flushed so that the new name lasts; each step once, in this order.
const char* const kAddKeySteps[] = {
    // reading
    "stat", "open", "fstat", "read", "read",
    // saving
    "lstat", "lstat target", "create temporary", "write", "flush file", "rename", "open directory",
    "flush directory"};

std::vector<std::string> fileSteps(const std::vector<std::string>& steps) {
  std::vector<std::string> files;
  for (const std::string& s : steps)
    if (s != "allocation") files.push_back(s);
  return files;
}

// Every step of a rewrite failing in turn: up to the rename the call fails,
// the old file is as it was, and nothing is left beside it; after it the new
// file is in place and the call succeeds.
TEST_F(RegistryFileTest, EveryStepOfARewriteFailingLeavesTheFileAsItWas) {
  const std::string original = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n";
  writeFile(file, original);
  posix_test::takeRegistrySteps();
  ASSERT_EQ(touchKey(DESKTOP), ERROR_SUCCESS);
  const std::string updated = readFile(file);
  const std::vector<std::string> steps = posix_test::takeRegistrySteps();
  ASSERT_EQ(fileSteps(steps),
            std::vector<std::string>(std::begin(kAddKeySteps), std::end(kAddKeySteps)));
  bool renamed = false;
  for (size_t step = 1; step <= steps.size() + 1; ++step) {
    const std::string name = step <= steps.size() ? steps[step - 1] : "none";
    SCOPED_TRACE("step " + std::to_string(step) + ", " + name);
    writeFile(file, original);
    posix_test::takeRegistrySteps();
    posix_test::failRegistryStep((int)step);
    DWORD disposition = 0;
    LSTATUS status = touchKey(DESKTOP, &disposition);
    bool injected = posix_test::registryStepsBeforeFailure() == 0;
    posix_test::failRegistryStep(0);
    std::vector<std::string> taken = posix_test::takeRegistrySteps();
    EXPECT_EQ(posix_test::openRegistryKeys(), 0);
    EXPECT_EQ(entries(dir), std::set<std::string>{"registry.reg"});
    if (step > steps.size()) {
      EXPECT_FALSE(injected);
      EXPECT_EQ(status, ERROR_SUCCESS);
      EXPECT_EQ(disposition, (DWORD)REG_CREATED_NEW_KEY);
      break;
    }
    ASSERT_TRUE(injected);
    ASSERT_GE(taken.size(), step);
    EXPECT_EQ(std::vector<std::string>(taken.begin(), taken.begin() + (ptrdiff_t)step),
              std::vector<std::string>(steps.begin(), steps.begin() + (ptrdiff_t)step))
        << "the same steps up to the failing one";
    if (renamed) {
      EXPECT_EQ(status, ERROR_SUCCESS);
      EXPECT_EQ(readFile(file), updated);
    } else {
      EXPECT_NE(status, ERROR_SUCCESS);
      EXPECT_EQ(readFile(file), original);
    }
    if (name == "rename") renamed = true;
  }
}

}  // namespace
