// SPDX-License-Identifier: MIT
// no-password.reg, which users of NT-family Windows open once with the
// registry editor: a REGEDIT4 file with CRLF line ends that sets the
// desktop's "ScreenSaveUsePassword" to a 4-byte 0, so the saver closes
// without asking.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "posix_test.h"
#include "temporary_directory.h"
#include "windows_api.h"

namespace {

std::string readShipped() {
  std::ifstream in(HAMON_NO_PASSWORD_REG, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(NoPasswordRegTest, IsRegedit4TextWithCrlfLineEnds) {
  const std::string text = readShipped();
  ASSERT_FALSE(text.empty()) << HAMON_NO_PASSWORD_REG;
  EXPECT_EQ(text.compare(0, 10, "REGEDIT4\r\n"), 0) << "the first line names the format";
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "the last line is ended too";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = (unsigned char)text[i];
    const bool ascii = c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F);
    const bool crEndsALine = c != '\r' || (i + 1 < text.size() && text[i + 1] == '\n');
    const bool lfEndsACrLine = c != '\n' || (i > 0 && text[i - 1] == '\r');
    EXPECT_TRUE(ascii) << "byte " << i << " is not plain ASCII";
    EXPECT_TRUE(crEndsALine) << "CR without LF at byte " << i;
    EXPECT_TRUE(lfEndsACrLine) << "LF without CR at byte " << i;
  }
}

// Read through the same calls as the password gate, from a copy (opening the
// key may create it, and the shipped file must stay as it is).
TEST(NoPasswordRegTest, SetsScreenSaveUsePasswordToAFourByteZero) {
  posix_test::reset();
  const std::string dir = makeTemporaryDirectory("hamon-no-password"), file = dir + "/registry.reg";
  ASSERT_FALSE(dir.empty());
  std::ofstream(file, std::ios::binary) << readShipped();
  setenv("HAMON_REGISTRY", file.c_str(), 1);

  HKEY key = NULL;
  DWORD disposition = 0;
  char noClass[] = "";
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\desktop", 0, noClass,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, (DWORD)REG_OPENED_EXISTING_KEY) << "the file holds the desktop key";
  BYTE data[4] = {9, 9, 9, 9};
  DWORD type = 0, size = sizeof data;
  EXPECT_EQ(RegQueryValueExA(key, "ScreenSaveUsePassword", NULL, &type, data, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, (DWORD)REG_DWORD);
  EXPECT_EQ(size, 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(data[i], 0) << "byte " << i;
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  unsetenv("HAMON_REGISTRY");
  std::remove(file.c_str());
  rmdir(dir.c_str());
}

}  // namespace
