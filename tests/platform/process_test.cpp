// The command line, the code page's lead bytes and message boxes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "posix_test.h"
#include "process_info.h"
#include "windows_api.h"

namespace {

TEST(CommandLineTest, ArgumentsWithBlanksAreQuoted) {
  struct Case {
    std::vector<const char*> argv;
    const char* line;
  } cases[] = {
      {{"/usr/bin/hamon", "/s"}, "/usr/bin/hamon /s"},
      {{"/opt/my savers/hamon", "/p", "123"}, "\"/opt/my savers/hamon\" /p 123"},
      {{"hamon", "a\tb", ""}, "hamon \"a\tb\" \"\""},
      {{"hamon"}, "hamon"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(posix_layer::buildCommandLine((int)c.argv.size(), c.argv.data()), c.line);
}

TEST(CommandLineTest, StartsWithThisProgramsName) {
  FILE* f = std::fopen("/proc/self/cmdline", "rb");
  ASSERT_NE(f, nullptr);
  std::string first;
  for (int c; (c = std::fgetc(f)) > 0;) first.push_back((char)c);
  std::fclose(f);
  std::string line = GetCommandLineA();
  EXPECT_EQ(line.compare(0, first.size(), first), 0) << line;
  EXPECT_EQ(GetCommandLineA(), GetCommandLineA()) << "one buffer for the process";
}

TEST(LeadByteTest, CodePage932Ranges) {
  struct Case {
    int byte;
    bool lead;
  } cases[] = {{0x00, false}, {'A', false}, {0x7F, false}, {0x80, false},
               {0x81, true},  {0x9F, true}, {0xA0, false}, {0xDF, false},
               {0xE0, true},  {0xFC, true}, {0xFD, false}, {0xFF, false}};
  for (const Case& c : cases) EXPECT_EQ(IsDBCSLeadByte((BYTE)c.byte) != 0, c.lead) << c.byte;
}

TEST(MessageBoxTest, WritesCaptionAndTextInUtf8AndIsRecorded) {
  posix_test::reset();
  // "初期化エラー" / "ウィンドウが作成できません"
  const char caption[] = "\x8f\x89\x8a\xfa\x89\xbb\x83\x47\x83\x89\x81\x5b";
  const char text[] =
      "\x83\x45\x83\x42\x83\x93\x83\x68\x83\x45\x82\xaa\x8d\xec\x90\xac\x82\xc5\x82\xab\x82\xdc"
      "\x82\xb9\x82\xf1";
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(NULL, text, caption, MB_OK | MB_SETFOREGROUND), IDOK);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "初期化エラー: ウィンドウが作成できません\n");
  auto boxes = posix_test::messageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, caption);
  EXPECT_EQ(boxes[0].textUtf8, "ウィンドウが作成できません");
  EXPECT_EQ(boxes[0].type, (UINT)(MB_OK | MB_SETFOREGROUND));
  EXPECT_EQ(boxes[0].owner, (HWND)NULL);
}

TEST(MessageBoxTest, BytesOutsideTheCodePageDoNotStopTheText) {
  EXPECT_EQ(posix_layer::cp932ToUtf8("MPR.DLL\x82\xaa"), "MPR.DLLが");
  EXPECT_EQ(posix_layer::cp932ToUtf8("a\xa0z"), "a?z");
  EXPECT_EQ(posix_layer::cp932ToUtf8("\x82"), "?") << "a lone lead byte at the end";
}

}  // namespace
