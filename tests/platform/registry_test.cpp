// The registry stand-in over REGEDIT4 files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "posix_test.h"
#include "registry_file.h"
#include "windows_api.h"

namespace {

// Runs the Reg* calls against a text file and checks what they return and what ends up on disk.
// Each fixture test gets a new temporary directory, and HAMON_REGISTRY names a file in it that
// does not exist yet. A test plants content with write(), opens the desktop key through
// openDesktop(), then looks at results, at the raw text from read(), or at that text parsed by
// RegistryFile. The path test at the end needs no file and puts the environment back itself.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    posix_test::reset();
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/hamon-registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    file = dir + "/registry.reg";
    setenv("HAMON_REGISTRY", file.c_str(), 1);
  }
  // rmdir removes only an empty directory, so the registry file and its ".new" neighbour go first.
  // Either may be absent, and the results are ignored for that reason.
  void TearDown() override {
    unsetenv("HAMON_REGISTRY");
    std::remove(file.c_str());
    std::remove((file + ".new").c_str());
    rmdir(dir.c_str());
  }

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next registry call. Binary mode keeps \r\n and \n as the test spelled them.
  void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  std::string read() {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists() { return access(file.c_str(), F_OK) == 0; }

  std::string dir, file;
};

// Opens the desktop key, creating it when absent. On success the caller owns the handle and must
// close it, since some tests count open keys. The disposition may be NULL.
LSTATUS openDesktop(HKEY* key, DWORD* disposition) {
  // The class parameter is a non-const char pointer, so a literal cannot be passed directly.
  char noClass[] = "";
  return RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\desktop", 0, noClass,
                         REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, key, disposition);
}

TEST_F(RegistryTest, MissingFileIsAFreshSystem) {
  HKEY key;
  DWORD disposition = 0;
  ASSERT_EQ(openDesktop(&key, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, (DWORD)REG_OPENED_EXISTING_KEY);
  // Filled with nines so that the zeros checked below can only have come from the query.
  BYTE data[4] = {9, 9, 9, 9};
  DWORD size = 4, type = 0;
  EXPECT_EQ(RegQueryValueExA(key, "ScreenSaveUsePassword", NULL, &type, data, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, (DWORD)REG_DWORD);
  EXPECT_EQ(size, 4u);
  // The OR is zero only when all four bytes are.
  EXPECT_EQ(data[0] | data[1] | data[2] | data[3], 0);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_FALSE(exists()) << "opening an existing key writes nothing";
  EXPECT_EQ(posix_test::openRegistryKeys(), 0);
}

struct ValueCase {
  const char* name;
  const char* line;  // the value's line under the desktop key, or null for none
  LSTATUS status;
  // What the query leaves in the size, which goes in as 4.
  DWORD size;
  // Compared only when the status is success.
  BYTE bytes[4];
};

TEST_F(RegistryTest, ValuesAsTheGateReadsThem) {
  // A string's size counts its terminator: "abc" takes 4 bytes and just fits, while "abcd" needs
  // 5, so the query reports ERROR_MORE_DATA and the size 5. A missing value leaves the size at 4.
  const ValueCase cases[] = {
      {"4-byte 0", "\"ScreenSaveUsePassword\"=dword:00000000", ERROR_SUCCESS, 4, {0, 0, 0, 0}},
      {"4-byte 1", "\"ScreenSaveUsePassword\"=dword:00000001", ERROR_SUCCESS, 4, {1, 0, 0, 0}},
      {"one-character string", "\"ScreenSaveUsePassword\"=\"0\"", ERROR_SUCCESS, 2, {'0', 0, 0, 0}},
      {"three characters",
       "\"screensaveusepassword\"=\"abc\"",
       ERROR_SUCCESS,
       4,
       {'a', 'b', 'c', 0}},
      {"long string", "\"ScreenSaveUsePassword\"=\"abcd\"", ERROR_MORE_DATA, 5, {0, 0, 0, 0}},
      {"one binary byte", "\"ScreenSaveUsePassword\"=hex:07", ERROR_SUCCESS, 1, {7, 0, 0, 0}},
      {"missing value", "\"Other\"=dword:00000001", ERROR_FILE_NOT_FOUND, 4, {0, 0, 0, 0}},
  };
  for (const ValueCase& c : cases) {
    // Each pass replaces the whole file, so the open that follows must read it anew to see this
    // case's value.
    write(std::string("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\desktop]\r\n") + c.line +
          "\r\n");
    HKEY key;
    ASSERT_EQ(openDesktop(&key, NULL), ERROR_SUCCESS) << c.name;
    BYTE data[4] = {0, 0, 0, 0};
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "ScreenSaveUsePassword", NULL, NULL, data, &size), c.status)
        << c.name;
    EXPECT_EQ(size, c.size) << c.name;
    if (c.status == ERROR_SUCCESS) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(data[i], c.bytes[i]) << c.name << " byte " << i;
    }
    RegCloseKey(key);
  }
}

TEST_F(RegistryTest, MissingKeyIsCreatedAndKept) {
  // In the file the value reads "v\\al\"ue", which stands for v\al"ue; both escapes must survive
  // the rewrite.
  write("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Other]\n\"Name\"=\"v\\\\al\\\"ue\"\n");
  HKEY key;
  DWORD disposition = 0;
  ASSERT_EQ(openDesktop(&key, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, (DWORD)REG_CREATED_NEW_KEY);
  BYTE data[4];
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExA(key, "ScreenSaveUsePassword", NULL, NULL, data, &size),
            ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  // The new key has to be in the file by the time its handle is closed, though no value was set
  // under it.
  std::string text = read();
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Control Panel\\desktop]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Name\"=\"v\\\\al\\\"ue\""), std::string::npos) << "kept as it was";
  ASSERT_EQ(openDesktop(&key, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, (DWORD)REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
}

TEST_F(RegistryTest, UnreadableOrMalformedFileFailsTheOpen) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"no header", "[HKEY_CURRENT_USER\\Control Panel\\desktop]\n"},
      {"value before any key", "REGEDIT4\n\"A\"=dword:00000001\n"},
      {"bad dword", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"A\"=dword:12345678901\n"},
      {"bad hex", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"A\"=hex:0g\n"},
      {"unterminated string", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"A\"=\"abc\n"},
  };
  // Three of the faults sit under key X, not the desktop key: one bad line anywhere fails the
  // open.
  for (const Case& c : cases) {
    write(c.text);
    HKEY key = NULL;
    EXPECT_EQ(openDesktop(&key, NULL), ERROR_BADDB) << c.name;
  }
  // mkdir fails on a path that exists, so the last malformed file has to go first.
  std::remove(file.c_str());
  ASSERT_EQ(mkdir(file.c_str(), 0700), 0);  // a directory where the file should be
  HKEY key = NULL;
  EXPECT_NE(openDesktop(&key, NULL), ERROR_SUCCESS);
  rmdir(file.c_str());
  // A failed open must not leave a handle counted as open.
  EXPECT_EQ(posix_test::openRegistryKeys(), 0);
}

TEST_F(RegistryTest, SetValueRoundTripsEveryType) {
  HKEY key;
  ASSERT_EQ(openDesktop(&key, NULL), ERROR_SUCCESS);
  const BYTE one[4] = {1, 0, 0, 0};
  // The bytes are x, backslash, quote, y and the terminator, so sizeof gives 5 and both characters
  // that need escaping are covered.
  const BYTE text[] = "x\\\"y";
  // The zero in the middle would cut the data short if it were handled as a C string.
  const BYTE blob[3] = {0xAB, 0, 0xCD};
  EXPECT_EQ(RegSetValueExA(key, "ScreenSaveUsePassword", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "Text", 0, REG_SZ, text, sizeof text), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "Blob", 0, REG_BINARY, blob, 3), ERROR_SUCCESS);
  // These three bytes are no terminated string, yet type and data must come back unchanged.
  EXPECT_EQ(RegSetValueExA(key, "Odd", 0, REG_EXPAND_SZ, blob, 3), ERROR_SUCCESS);
  RegCloseKey(key);

  posix_layer::RegistryFile parsed;
  ASSERT_TRUE(parsed.parse(read())) << read();
  // Spelled with a capital D, unlike the key that was opened: key names compare without case.
  posix_layer::RegistryKey* desktop = parsed.findKey("HKEY_CURRENT_USER\\Control Panel\\Desktop");
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(desktop->find("ScreenSaveUsePassword")->data, std::vector<BYTE>(one, one + 4));
  EXPECT_EQ(desktop->find("Text")->data, std::vector<BYTE>(text, text + sizeof text));
  EXPECT_EQ(desktop->find("Blob")->type, (DWORD)REG_BINARY);
  EXPECT_EQ(desktop->find("Odd")->type, (DWORD)REG_EXPAND_SZ);
  EXPECT_EQ(desktop->find("Odd")->data, std::vector<BYTE>(blob, blob + 3));
  EXPECT_NE(read().find("\"ScreenSaveUsePassword\"=dword:00000001"), std::string::npos);
}

TEST_F(RegistryTest, ContinuedHexLinesAndDeletions) {
  posix_layer::RegistryFile parsed;
  ASSERT_TRUE(parsed.parse(
      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n\"Long\"=hex:01,02,\\\r\n  03,04\r\n"
      "@=\"default\"\r\n\"Gone\"=-\r\n[-HKEY_CURRENT_USER\\B]\r\n\"Skipped\"=dword:1\r\n"));
  // The section with the leading minus adds no key, and the value line under it is dropped too.
  ASSERT_EQ(parsed.keys.size(), 1u);
  EXPECT_EQ(parsed.keys[0].find("Long")->data, (std::vector<BYTE>{1, 2, 3, 4}));
  // The "@" line is kept under the empty name; "default" is 7 characters plus the terminator, so 8
  // bytes.
  EXPECT_EQ(parsed.keys[0].find("")->data.size(), 8u);
  EXPECT_EQ(parsed.keys[0].find("Gone"), nullptr);
}

TEST_F(RegistryTest, HandlesAndArguments) {
  HKEY key;
  EXPECT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL),
      ERROR_INVALID_HANDLE);
  // The address of a local was never handed out as a handle, so it must be refused.
  EXPECT_EQ(RegCloseKey((HKEY)&key), ERROR_INVALID_HANDLE);
  ASSERT_EQ(openDesktop(&key, NULL), ERROR_SUCCESS);
  DWORD size = 0;
  // With no buffer the query succeeds even though the size goes in as 0, and reports the size
  // needed.
  EXPECT_EQ(RegQueryValueExA(key, "ScreenSaveUsePassword", NULL, NULL, NULL, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u) << "the size alone";
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExA(key, "ScreenSaveUsePassword", &reserved, NULL, NULL, &size),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(posix_test::openRegistryKeys(), 1);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST(RegistryPathTest, EnvironmentChoosesTheFile) {
  // setenv may invalidate these pointers, so the text is copied to keep. Later they serve only to
  // tell an unset variable from an empty one.
  const char* saved[3] = {getenv("HAMON_REGISTRY"), getenv("XDG_CONFIG_HOME"), getenv("HOME")};
  std::string keep[3];
  for (int i = 0; i < 3; ++i) keep[i] = saved[i] ? saved[i] : "";
  // This variable wins over the other two, so it must be out of the way before they are tried.
  unsetenv("HAMON_REGISTRY");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(posix_layer::registryPath(), "/cfg/hamon/registry.reg");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(posix_layer::registryPath(), "/home/u/.config/hamon/registry.reg");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(posix_layer::registryPath(), "/home/u/.config/hamon/registry.reg");
  setenv("HAMON_REGISTRY", "/tmp/x.reg", 1);
  EXPECT_EQ(posix_layer::registryPath(), "/tmp/x.reg");
  // Same order as saved, since one index serves both arrays.
  const char* names[3] = {"HAMON_REGISTRY", "XDG_CONFIG_HOME", "HOME"};
  for (int i = 0; i < 3; ++i)
    if (saved[i])
      setenv(names[i], keep[i].c_str(), 1);
    else
      unsetenv(names[i]);
}

}  // namespace
