// SPDX-License-Identifier: MIT
// The registry stand-in over REGEDIT4 files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "posix_test.h"
#include "registry/registry_file.h"
#include "registry_fixture.h"
#include "windows_api.h"

namespace {

// Checks the registry at two levels. The RegistryTest cases go through the Reg* calls with a key
// handle and the fixture's file, mostly by way of openDesktop, while RegistryEditTest and
// RegistryReadTest hand REGEDIT4 text in memory straight to the posix_layer functions. readValue
// serves both, as it reads a value out of text wherever that text came from. RegistryPathTest
// stands apart and checks how environment variables choose the file. Many tests loop over a table
// of cases and name the case in the failure message; handles that are opened must be closed again,
// which openRegistryKeys lets some tests count.
typedef RegistryFixture RegistryTest;

// Opens the desktop key under HKEY_CURRENT_USER or creates it if it is missing; disposition tells
// which of the two happened and may be NULL. On success the caller owns the handle and closes it
// with RegCloseKey.
LSTATUS openDesktop(HKEY* key, DWORD* disposition) {
  // The class parameter of RegCreateKeyExA is a pointer to non-const char, so a string literal
  // cannot be passed for it directly.
  char noClass[] = "";
  return RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\desktop", 0, noClass,
                         REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, key, disposition);
}

// With no file the desktop key counts as existing already and holds ScreenSaveUsePassword as a
// dword of 0.
TEST_F(RegistryTest, MissingFileIsAFreshSystem) {
  HKEY key;
  DWORD disposition = 0;
  ASSERT_EQ(openDesktop(&key, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, (DWORD)REG_OPENED_EXISTING_KEY);
  // Filled with nines so that the zeros found later must have been written by the query.
  BYTE data[4] = {9, 9, 9, 9};
  DWORD size = 4, type = 0;
  EXPECT_EQ(RegQueryValueExA(key, "ScreenSaveUsePassword", NULL, &type, data, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, (DWORD)REG_DWORD);
  EXPECT_EQ(size, 4u);
  // The bytes joined by OR give 0 only if each of them is 0.
  EXPECT_EQ(data[0] | data[1] | data[2] | data[3], 0);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_FALSE(exists()) << "opening an existing key writes nothing";
  EXPECT_EQ(posix_test::openRegistryKeys(), 0);
}

struct ValueCase {
  const char* name;
  const char* line;  // the value's line under the desktop key, or null for none
  LSTATUS status;
  // What the query leaves in its size argument, on failure too: the size needed for
  // ERROR_MORE_DATA, and the 4 passed in when the value is not found.
  DWORD size;
  // Compared only when status is ERROR_SUCCESS; bytes past the value's own size are expected to be
  // 0.
  BYTE bytes[4];
};

TEST_F(RegistryTest, ValuesAsTheGateReadsThem) {
  // A dword comes back with its lowest byte first: a1B2c3D4 gives D4 C3 B2 A1, and the short 12a
  // is 0x0000012A, so 2A 01 00 00. A string counts its terminating zero: "abc" just fits the four
  // bytes, while "abcd" needs five and gives ERROR_MORE_DATA. The all-lowercase name in one case
  // shows that value names match whatever their case.
  const ValueCase cases[] = {
      {"4-byte 0", "\"ScreenSaveUsePassword\"=dword:00000000", ERROR_SUCCESS, 4, {0, 0, 0, 0}},
      {"4-byte 1", "\"ScreenSaveUsePassword\"=dword:00000001", ERROR_SUCCESS, 4, {1, 0, 0, 0}},
      {"256", "\"ScreenSaveUsePassword\"=dword:00000100", ERROR_SUCCESS, 4, {0, 1, 0, 0}},
      {"every digit in its place",
       "\"ScreenSaveUsePassword\"=dword:a1B2c3D4",
       ERROR_SUCCESS,
       4,
       {0xD4, 0xC3, 0xB2, 0xA1}},
      {"fewer than eight digits",
       "\"ScreenSaveUsePassword\"=dword:12a",
       ERROR_SUCCESS,
       4,
       {0x2A, 0x01, 0, 0}},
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
    write(std::string("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\desktop]\r\n") + c.line +
          "\r\n");
    HKEY key;
    ASSERT_EQ(openDesktop(&key, NULL), ERROR_SUCCESS) << c.name;
    // Cleared for each case, since a value shorter than four bytes leaves the rest of the buffer
    // alone: after hex:07 the last three bytes must still be 0.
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

// Once a file exists, it alone decides: the desktop key and its 0 that a missing file stands for
// are not added to a text without them. The open creates the key, but the value stays not found.
TEST_F(RegistryTest, MissingKeyIsCreatedAndKept) {
  // After the C++ escapes the file holds "v\\al\"ue" in the registry's own escaping, which is the
  // value v\al"ue. The check below looks for the escaped form, so the line must survive the
  // rewrite unchanged.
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
  std::string text = read();
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Control Panel\\desktop]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Name\"=\"v\\\\al\\\"ue\""), std::string::npos) << "kept as it was";
  // A second open reads the key back from the file, so a key that was reported as created but not
  // stored would show up here as created again.
  ASSERT_EQ(openDesktop(&key, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, (DWORD)REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
}

// Most of the broken lines stand under a key other than the one opened, yet the open must fail:
// the text is checked as a whole, not just the part asked for.
TEST_F(RegistryTest, UnreadableOrMalformedFileFailsTheOpen) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"no header", "[HKEY_CURRENT_USER\\Control Panel\\desktop]\n"},
      {"value before any key", "REGEDIT4\n\"A\"=dword:00000001\n"},
      {"bad dword", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"A\"=dword:12345678901\n"},
      {"empty dword", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"A\"=dword:\n"},
      {"dword with a sign", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"A\"=dword:-1\n"},
      {"hex type with a sign", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"A\"=hex(-1):00\n"},
      {"section without its bracket", "REGEDIT4\n[HKEY_CURRENT_USER\\X\n"},
      {"value line without =", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"A\"\n"},
      {"bad hex", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"A\"=hex:0g\n"},
      {"unterminated string", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"A\"=\"abc\n"},
  };
  for (const Case& c : cases) {
    // writeFile truncates the file, so each case replaces the text of the one before.
    write(c.text);
    HKEY key = NULL;
    EXPECT_EQ(openDesktop(&key, NULL), ERROR_BADDB) << c.name;
  }
  std::remove(file.c_str());
  ASSERT_EQ(mkdir(file.c_str(), 0700), 0);  // a directory where the file should be
  HKEY key = NULL;
  // Here just a failure is asked for, not a certain status, as the text is never read and so
  // cannot be called malformed.
  EXPECT_NE(openDesktop(&key, NULL), ERROR_SUCCESS);
  rmdir(file.c_str());
  // None of the failed opens may leave a handle counted as open.
  EXPECT_EQ(posix_test::openRegistryKeys(), 0);
}

// A value as the text holds it: its type and bytes, or the query's status.
struct Read {
  LSTATUS status;
  DWORD type;
  std::vector<BYTE> bytes;
};

// Queries twice: first without a buffer, to learn the status and the size, then into a vector of
// that size. If the first query fails, its status is returned and bytes stays empty.
Read readValue(const std::string& text, const char* key, const char* name) {
  Read r{ERROR_SUCCESS, 0, {}};
  size_t size = 0;
  r.status = posix_layer::registryQueryValue(text.data(), text.size(), key, name, &r.type, nullptr,
                                             0, &size);
  if (r.status != ERROR_SUCCESS) return r;
  r.bytes.resize(size);
  posix_layer::registryQueryValue(text.data(), text.size(), key, name, &r.type, r.bytes.data(),
                                  size, &size);
  return r;
}

// Starts with no file, so the sets below build the text from the fresh state, including the 0 that
// the first of them replaces.
TEST_F(RegistryTest, SetValueRoundTripsEveryType) {
  HKEY key;
  ASSERT_EQ(openDesktop(&key, NULL), ERROR_SUCCESS);
  const BYTE one[4] = {1, 0, 0, 0};
  // Four characters with both that need escaping inside quotes, a backslash and a quote; sizeof
  // adds the terminating zero, so five bytes are stored.
  const BYTE text[] = "x\\\"y";
  const BYTE blob[3] = {0xAB, 0, 0xCD};
  const BYTE lines[] = "a\r\nb";  // a string that cannot stand on one line
  EXPECT_EQ(RegSetValueExA(key, "ScreenSaveUsePassword", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "Text", 0, REG_SZ, text, sizeof text), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "Blob", 0, REG_BINARY, blob, 3), ERROR_SUCCESS);
  // Three bytes that are no terminated text, under a string type: type and bytes must both
  // survive, whatever form the line takes.
  EXPECT_EQ(RegSetValueExA(key, "Odd", 0, REG_EXPAND_SZ, blob, 3), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "Lines", 0, REG_SZ, lines, sizeof lines), ERROR_SUCCESS);
  // The empty name is the key's default value.
  EXPECT_EQ(RegSetValueExA(key, "", 0, REG_SZ, text, sizeof text), ERROR_SUCCESS);
  // A line break in a name would split the value's line in two, so the name is refused; the last
  // check of this test makes sure that nothing of it reached the file.
  EXPECT_EQ(RegSetValueExA(key, "Bad\nName", 0, REG_SZ, text, sizeof text),
            ERROR_INVALID_PARAMETER);
  RegCloseKey(key);

  // Holds the text of the file and hides the fixture's member of the same name, which is the path.
  const std::string file = read();
  // Spelled with a capital D, unlike the key opened above: key paths match whatever their case.
  const char* desktop = "HKEY_CURRENT_USER\\Control Panel\\Desktop";
  struct Case {
    const char* name;
    DWORD type;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"ScreenSaveUsePassword", REG_DWORD, {1, 0, 0, 0}},
      {"Text", REG_SZ, std::vector<BYTE>(text, text + sizeof text)},
      {"Blob", REG_BINARY, {0xAB, 0, 0xCD}},
      {"Odd", REG_EXPAND_SZ, {0xAB, 0, 0xCD}},
      {"Lines", 1, std::vector<BYTE>(lines, lines + sizeof lines)},
      {"", REG_SZ, std::vector<BYTE>(text, text + sizeof text)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read r = readValue(file, desktop, c.name);
    ASSERT_EQ(r.status, ERROR_SUCCESS) << file;
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.bytes, c.bytes);
  }
  EXPECT_NE(file.find("\"ScreenSaveUsePassword\"=dword:00000001\r\n"), std::string::npos)
      << "the 0 it held replaced in its place: " << file;
  // The old 0 must be gone. Were the new line only added after it, the later one would still win
  // on reading, and the loop above would not notice.
  EXPECT_EQ(file.find("dword:00000000"), std::string::npos) << file;
  EXPECT_EQ(readValue(file, desktop, "Bad\nName").status, ERROR_FILE_NOT_FOUND);
}

// Edits touch only the line they are about, wherever the key's lines are.
TEST(RegistryEditTest, ASetValueChangesOneLineAndKeepsTheRest) {
  struct Case {
    const char* name;
    const char* before;
    const char* key;
    const char* after;
  } cases[] = {
      {"replaced in place",
       "REGEDIT4\n; c1\n[HKEY_CURRENT_USER\\K]\n\"V\"=dword:00000000\n; c2\n\"W\"=\"w\"\n",
       "HKEY_CURRENT_USER\\K",
       "REGEDIT4\n; c1\n[HKEY_CURRENT_USER\\K]\n\"V\"=dword:00000007\n; c2\n\"W\"=\"w\"\n"},
      {"the last of two assignments replaced",
       "REGEDIT4\r\n[HKEY_CURRENT_USER\\K]\r\n\"v\"=hex:01,\\\r\n  02\r\n[HKEY_CURRENT_USER\\K]\r\n"
       "\"V\"=\"x\"\r\n[HKEY_CURRENT_USER\\L]\r\n",
       "HKEY_CURRENT_USER\\k",
       "REGEDIT4\r\n[HKEY_CURRENT_USER\\K]\r\n\"v\"=hex:01,\\\r\n  02\r\n[HKEY_CURRENT_USER\\K]\r\n"
       "\"V\"=dword:00000007\r\n[HKEY_CURRENT_USER\\L]\r\n"},
      {"a continued line replaced whole",
       "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"V\"=hex:01,\\\n  02\n\"W\"=\"w\"\n",
       "HKEY_CURRENT_USER\\K",
       "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"V\"=dword:00000007\n\"W\"=\"w\"\n"},
      {"a value over four lines replaced whole",
       "REGEDIT4\r\n[HKEY_CURRENT_USER\\K]\r\n\"V\"=hex:01,\\\r\n  02,\\\r\n  03,\\\r\n  04\r\n"
       "\"W\"=\"w\"\r\n",
       "HKEY_CURRENT_USER\\K",
       "REGEDIT4\r\n[HKEY_CURRENT_USER\\K]\r\n\"V\"=dword:00000007\r\n\"W\"=\"w\"\r\n"},
      {"joins the key's last section",
       "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"A\"=\"a\"\n\n[HKEY_CURRENT_USER\\L]\n\"B\"=\"b\"\n",
       "HKEY_CURRENT_USER\\K",
       "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"A\"=\"a\"\n\"V\"=dword:00000007\n\n"
       "[HKEY_CURRENT_USER\\L]\n\"B\"=\"b\"\n"},
      {"after its deletion", "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"V\"=dword:00000001\n\"V\"=-\n",
       "HKEY_CURRENT_USER\\K",
       "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"V\"=dword:00000001\n\"V\"=-\n\"V\"=dword:00000007\n"},
      {"a deleted key comes back at the end",
       "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"V\"=dword:00000001\n[-HKEY_CURRENT_USER]\n",
       "HKEY_CURRENT_USER\\K",
       "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"V\"=dword:00000001\n[-HKEY_CURRENT_USER]\n\n"
       "[HKEY_CURRENT_USER\\K]\n\"V\"=dword:00000007\n"},
      {"after a section at the very end", "REGEDIT4\n[HKEY_CURRENT_USER\\K]",
       "HKEY_CURRENT_USER\\K", "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"V\"=dword:00000007\n"},
      {"after a last line that ends in a bare carriage return", "REGEDIT4\r",
       "HKEY_CURRENT_USER\\K",
       "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n\"V\"=dword:00000007\r\n"},
      {"after a continued line that ends the file",
       "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"H\"=hex:01,\\", "HKEY_CURRENT_USER\\K",
       "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"H\"=hex:01,\\\n\n\"V\"=dword:00000007\n"},
  };
  const BYTE seven[4] = {7, 0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    posix_layer::RegistryText text;
    ASSERT_TRUE(text.text.append(c.before));
    ASSERT_EQ(posix_layer::registrySetValue(&text, c.key, "V", REG_DWORD, seven, 4), ERROR_SUCCESS);
    std::string after(text.text.data(), text.text.size());
    EXPECT_EQ(after, c.after);
    // Read back under a lowercase name, and through the reader rather than by comparing text: the
    // edited line must be the one that counts.
    Read r = readValue(after, c.key, "v");
    EXPECT_EQ(r.status, ERROR_SUCCESS);
    EXPECT_EQ(r.bytes, std::vector<BYTE>(seven, seven + 4));
  }
}

// "[-path]" deletes a key: a path that begins with "-" cannot be written as
// a key's section, and the text stays as it was. A key below the root whose
// own name begins with "-" is no such path.
TEST(RegistryEditTest, AKeyPathThatWouldReadAsADeletionIsRefused) {
  const std::string before = "REGEDIT4\r\n[HKEY_CURRENT_USER\\K]\r\n\"V\"=dword:00000001\r\n";
  const BYTE seven[4] = {7, 0, 0, 0};
  // The bare "-" is the shortest such path; its section would be [-].
  for (const char* path : {"-HKEY_CURRENT_USER\\K", "-"}) {
    SCOPED_TRACE(path);
    posix_layer::RegistryText text;
    ASSERT_TRUE(text.text.append(before.c_str()));
    // Adding a key and setting a value can both write a section line, so both are tried, on the
    // same text, which must then still equal before.
    EXPECT_EQ(posix_layer::registryAddKey(&text, path), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(posix_layer::registrySetValue(&text, path, "V", REG_DWORD, seven, 4),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(std::string(text.text.data(), text.text.size()), before);
  }
  posix_layer::RegistryText text;
  ASSERT_TRUE(text.text.append(before.c_str()));
  // Here the section reads [HKEY_CURRENT_USER\-K], where the "-" does not follow the bracket.
  ASSERT_EQ(posix_layer::registryAddKey(&text, "HKEY_CURRENT_USER\\-K"), ERROR_SUCCESS);
  const std::string after(text.text.data(), text.text.size());
  EXPECT_EQ(after, before + "\r\n[HKEY_CURRENT_USER\\-K]\r\n");
  bool exists = false;
  ASSERT_TRUE(
      posix_layer::registryKeyExists(after.data(), after.size(), "HKEY_CURRENT_USER\\-K", &exists));
  EXPECT_TRUE(exists);
  EXPECT_EQ(readValue(after, "HKEY_CURRENT_USER\\K", "V").status, ERROR_SUCCESS)
      << "the key it begins like is still there";
}

// What RegSetValueExA is given as REG_SZ is kept byte for byte, also a text
// whose size leaves out its terminating zero.
TEST_F(RegistryTest, AStringIsKeptWhateverItsGivenSize) {
  struct Case {
    const char* name;
    // A std::string with an explicit length keeps zeros as part of the value: ("abc", 4) takes in
    // the literal's terminator, and "a\0b" would be cut to one byte without its length.
    std::string bytes;
  } cases[] = {
      {"with its terminator", std::string("abc", 4)},
      {"without it", "abc"},
      {"one character without it", "x"},
      {"a zero inside", std::string("a\0b", 4)},
  };
  HKEY key;
  ASSERT_EQ(openDesktop(&key, NULL), ERROR_SUCCESS);
  // The same value is set on one handle again and again, so each pass also replaces what the pass
  // before stored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RegSetValueExA(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.bytes.data()),
                             (DWORD)c.bytes.size()),
              ERROR_SUCCESS);
    BYTE data[16] = {};
    DWORD size = sizeof data, type = 0;
    ASSERT_EQ(RegQueryValueExA(key, "Text", NULL, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, (DWORD)REG_SZ);
    // Built from the returned size, not up to the first zero, so a terminator added or dropped on
    // the way makes the comparison fail.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), c.bytes);
  }
  RegCloseKey(key);
}

// A new line takes the line break the text uses, found at its first line
// break, wherever that is: also at the very first byte.
TEST(RegistryEditTest, NewLinesTakeTheTextsLineBreaks) {
  struct Case {
    const char* name;
    const char* before;
    // The blank line before the new section takes the same kind of break as the section line
    // itself.
    const char* after;
  } cases[] = {
      {"one-byte line breaks", "REGEDIT4\n", "REGEDIT4\n\n[HKEY_CURRENT_USER\\K]\n"},
      {"two-byte line breaks", "REGEDIT4\r\n", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n"},
      {"a one-byte line break first", "\nREGEDIT4\n", "\nREGEDIT4\n\n[HKEY_CURRENT_USER\\K]\n"},
      {"a two-byte line break first", "\r\nREGEDIT4\r\n",
       "\r\nREGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text fills its block exactly, so a look before its first byte is
    // one the sanitizer sees.
    posix_layer::RegistryText text;
    ASSERT_TRUE(text.text.append(c.before));
    ASSERT_EQ(posix_layer::registryAddKey(&text, "HKEY_CURRENT_USER\\K"), ERROR_SUCCESS);
    EXPECT_EQ(std::string(text.text.data(), text.text.size()), c.after);
  }
}

TEST(RegistryReadTest, ContinuedHexLinesCommentsAndDeletions) {
  // The comment's final backslash does not continue it, or "After" would be lost. "Gone" is set
  // and then deleted, so it is not found. A value under a [-...] section belongs to no key:
  // "Skipped" is found neither in B, which is deleted, nor in A, the section before it.
  const std::string text =
      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n\"Long\"=hex:01,02,\\\r\n  03,04\r\n"
      "; a comment that ends in a backslash \\\r\n\"After\"=dword:00000002\r\n"
      "@=\"default\"\r\n\"Gone\"=dword:1\r\n\"Gone\"=-\r\n"
      "[-HKEY_CURRENT_USER\\B]\r\n\"Skipped\"=dword:1\r\n";
  struct Case {
    const char* key;
    // The empty name finds the line that begins with @.
    const char* name;
    LSTATUS status;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"HKEY_CURRENT_USER\\A", "Long", ERROR_SUCCESS, {1, 2, 3, 4}},
      {"HKEY_CURRENT_USER\\A", "After", ERROR_SUCCESS, {2, 0, 0, 0}},
      {"HKEY_CURRENT_USER\\A", "", ERROR_SUCCESS, {'d', 'e', 'f', 'a', 'u', 'l', 't', 0}},
      {"HKEY_CURRENT_USER\\A", "Gone", ERROR_FILE_NOT_FOUND, {}},
      {"HKEY_CURRENT_USER\\B", "Skipped", ERROR_FILE_NOT_FOUND, {}},
      {"HKEY_CURRENT_USER\\A", "Skipped", ERROR_FILE_NOT_FOUND, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.name);
    Read r = readValue(text, c.key, c.name);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.bytes, c.bytes);
  }
  // Starts as true so that the false expected for B has to be written by the call.
  bool exists = true;
  ASSERT_TRUE(
      posix_layer::registryKeyExists(text.data(), text.size(), "HKEY_CURRENT_USER\\B", &exists));
  EXPECT_FALSE(exists);
  // The text has no section for HKEY_CURRENT_USER itself, only ones for keys below it.
  ASSERT_TRUE(
      posix_layer::registryKeyExists(text.data(), text.size(), "HKEY_CURRENT_USER", &exists));
  EXPECT_TRUE(exists) << "a key below it brings it into being";
}

// The registry editor writes a long binary value as lines of about 25 bytes,
// each but the last ending in a backslash.
TEST(RegistryReadTest, AHexValueOverThreeOrMoreLinesIsReadWhole) {
  struct Case {
    const char* name;
    // The text after "V"= with its own last line break, so that the "After" line can follow it
    // directly.
    const char* data;
    DWORD type;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"three lines", "hex:01,02,\\\r\n  03,04,\\\r\n  05\r\n", REG_BINARY, {1, 2, 3, 4, 5}},
      {"five lines, one-byte line breaks",
       "hex:01,\\\n  02,\\\n  03,\\\n  04,\\\n  05\r\n",
       REG_BINARY,
       {1, 2, 3, 4, 5}},
      {"a typed value over three lines",
       "hex(7):61,00,\\\r\n  62,00,\\\r\n  00,00\r\n",
       7,
       {'a', 0, 'b', 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lines around the value end in two-byte breaks whatever the value uses, so the case with
    // one-byte breaks mixes both kinds in one text.
    const std::string text = std::string("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n\"V\"=") +
                             c.data + "\"After\"=dword:00000002\r\n";
    Read r = readValue(text, "HKEY_CURRENT_USER\\A", "V");
    ASSERT_EQ(r.status, ERROR_SUCCESS);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.bytes, c.bytes);
    // A reader that went on one line too far would take this line for more of "V", and one that
    // stopped too early would meet a leftover line of hex digits.
    Read after = readValue(text, "HKEY_CURRENT_USER\\A", "After");
    EXPECT_EQ(after.status, ERROR_SUCCESS) << "the line after the value is a value of its own";
    EXPECT_EQ(after.bytes, (std::vector<BYTE>{2, 0, 0, 0}));
  }
}

// A type is a 32-bit number: more hex digits than eight would wrap around
// to another type, and the line is refused instead.
TEST(RegistryReadTest, HexTypesAreReadUpToEightDigits) {
  struct Case {
    const char* data;
    LSTATUS status;
    DWORD type;
  } cases[] = {
      {"hex(7):00", ERROR_SUCCESS, 7},       {"hex(ffffffff):00", ERROR_SUCCESS, 0xFFFFFFFF},
      {"hex(100000007):00", ERROR_BADDB, 0}, {"hex(1fffffffe):00", ERROR_BADDB, 0},
      {"dword:100000007", ERROR_BADDB, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const std::string text =
        std::string("REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n\"V\"=") + c.data + "\r\n";
    Read r = readValue(text, "HKEY_CURRENT_USER\\A", "V");
    EXPECT_EQ(r.status, c.status);
    // A refused line has no type to compare.
    if (c.status == ERROR_SUCCESS) {
      EXPECT_EQ(r.type, c.type);
    }
  }
}

// A text that ends inside a value, with no line break after it, read from a
// heap block of exactly its size: nothing past its last byte is read (the
// sanitizer of the unit build sees any byte that is).
TEST(RegistryReadTest, ATextEndingInsideAValueIsReadNoFurtherThanItsLastByte) {
  struct Case {
    const char* last;  // the text's last line, without a line break
    LSTATUS status;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"\"V\"=hex:0", ERROR_BADDB, {}},
      {"\"V\"=hex:01,0", ERROR_BADDB, {}},
      {"\"V\"=hex(4):01,02,03,0", ERROR_BADDB, {}},
      {"\"V\"=hex:01,\\", ERROR_SUCCESS, {1}},
      {"\"V\"=hex:01,", ERROR_SUCCESS, {1}},
      {"\"V\"=dword:0000000", ERROR_SUCCESS, {0, 0, 0, 0}},
      {"\"V\"=\"abc", ERROR_BADDB, {}},
      {"\"V\"=\"abc\\", ERROR_BADDB, {}},
      {"\"V", ERROR_BADDB, {}},
      {"[HKEY_CURRENT_USER\\A", ERROR_BADDB, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    const std::string text = std::string("REGEDIT4\r\n[HKEY_CURRENT_USER\\A]\r\n") + c.last;
    // A std::string keeps a zero after its last character, so reading one byte too far there would
    // go unnoticed; this copy has no such byte.
    std::unique_ptr<char[]> exact(new char[text.size()]);
    std::memcpy(exact.get(), text.data(), text.size());
    size_t size = 0;
    DWORD type = 0;
    // Large enough for the longest value read here, a dword, so a single query is enough and
    // ERROR_MORE_DATA cannot come up.
    BYTE out[8] = {};
    LSTATUS status = posix_layer::registryQueryValue(
        exact.get(), text.size(), "HKEY_CURRENT_USER\\A", "V", &type, out, sizeof out, &size);
    EXPECT_EQ(status, c.status);
    if (c.status == ERROR_SUCCESS) {
      EXPECT_EQ(std::vector<BYTE>(out, out + size), c.bytes);
    }
    bool exists = false;
    // registryKeyExists returns whether the text could be read, not whether the key is there, so
    // it must fail for the same texts as the query. The answer in exists is not looked at.
    EXPECT_EQ(
        posix_layer::registryKeyExists(exact.get(), text.size(), "HKEY_CURRENT_USER\\A", &exists),
        c.status != ERROR_BADDB);
  }
}

TEST_F(RegistryTest, HandlesAndArguments) {
  HKEY key;
  // Of the predefined roots the tests use only HKEY_CURRENT_USER with success; this one is refused
  // as a handle.
  EXPECT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, NULL),
      ERROR_INVALID_HANDLE);
  // The address of a local variable is a pointer that was never handed out as a key.
  EXPECT_EQ(RegCloseKey((HKEY)&key), ERROR_INVALID_HANDLE);
  ASSERT_EQ(openDesktop(&key, NULL), ERROR_SUCCESS);
  DWORD size = 0;
  // Without a buffer the 0 in size is no limit: the call succeeds and reports the 4 bytes needed
  // instead of giving ERROR_MORE_DATA.
  EXPECT_EQ(RegQueryValueExA(key, "ScreenSaveUsePassword", NULL, NULL, NULL, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u) << "the size alone";
  // The reserved argument must be NULL; a pointer to a 0 is refused just the same.
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExA(key, "ScreenSaveUsePassword", &reserved, NULL, NULL, &size),
            ERROR_INVALID_PARAMETER);
  // Neither the refused create nor the failed query changes the count: the one handle from
  // openDesktop is open.
  EXPECT_EQ(posix_test::openRegistryKeys(), 1);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A closed handle is no longer known, so a second close is reported and does not count down
  // again.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

// Turns the two outcomes of registryPath into one string to compare: false means that the path
// does not fit the buffer, while having no file at all is a success with an empty path.
std::string pathNow() {
  char path[4096];
  return posix_layer::registryPath(path, sizeof path) ? path : "(too long)";
}

// The order is HAMON_REGISTRY, then XDG_CONFIG_HOME if it is absolute, then .config under HOME.
// The test sets these variables itself, so it does without the fixture.
TEST(RegistryPathTest, EnvironmentChoosesTheFile) {
  const char* saved[3] = {getenv("HAMON_REGISTRY"), getenv("XDG_CONFIG_HOME"), getenv("HOME")};
  // Copies, because setenv and unsetenv may invalidate what getenv returned; from here on the
  // saved pointers only tell whether a variable was set.
  std::string keep[3];
  for (int i = 0; i < 3; ++i) keep[i] = saved[i] ? saved[i] : "";
  unsetenv("HAMON_REGISTRY");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(pathNow(), "/cfg/hamon/registry.reg");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(pathNow(), "/home/u/.config/hamon/registry.reg");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(pathNow(), "/home/u/.config/hamon/registry.reg");
  unsetenv("HOME");
  EXPECT_EQ(pathNow(), "") << "no file at all";
  {
    // As on a system that never stored the setting: no password.
    HKEY key;
    ASSERT_EQ(openDesktop(&key, NULL), ERROR_SUCCESS);
    BYTE data[4] = {9, 9, 9, 9};
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "ScreenSaveUsePassword", NULL, NULL, data, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(data[0] | data[1] | data[2] | data[3], 0);
    RegCloseKey(key);
  }
  setenv("HAMON_REGISTRY", "/tmp/x.reg", 1);
  EXPECT_EQ(pathNow(), "/tmp/x.reg");
  // With its slash the path has 5001 characters, more than the 4096 that pathNow offers; it must
  // be refused whole, not cut short.
  setenv("HAMON_REGISTRY", ("/" + std::string(5000, 'x')).c_str(), 1);
  EXPECT_EQ(pathNow(), "(too long)");
  const char* names[3] = {"HAMON_REGISTRY", "XDG_CONFIG_HOME", "HOME"};
  // Puts the environment back for the tests that run later in this process. A variable that was
  // not set is removed, as an empty one would not be the same state.
  for (int i = 0; i < 3; ++i)
    if (saved[i])
      setenv(names[i], keep[i].c_str(), 1);
    else
      unsetenv(names[i]);
}

}  // namespace
