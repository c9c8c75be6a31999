// Every Japanese text the saver shows, decoded from its code page 932 bytes,
// must read exactly as intended. Natively iconv decodes them; on Windows the
// system's own code page 932 does.
#include "messages.h"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace {

std::string decodeCp932(const char* bytes) {
#ifdef _WIN32
  int wideLength = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes, -1, NULL, 0);
  if (wideLength == 0) return "<not code page 932>";
  std::wstring wide(wideLength, L'\0');
  MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes, -1, &wide[0], wideLength);
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, NULL, 0, NULL, NULL);
  std::string text(length, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &text[0], length, NULL, NULL);
  text.resize(length - 1);
  return text;
#else
  iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) return "<no CP932 converter>";
  std::string input(bytes);
  std::string output(input.size() * 4, '\0');
  char* in = &input[0];
  size_t inLeft = input.size();
  char* out = &output[0];
  size_t outLeft = output.size();
  size_t status = iconv(converter, &in, &inLeft, &out, &outLeft);
  iconv_close(converter);
  if (status == static_cast<size_t>(-1)) return "<not code page 932>";
  output.resize(output.size() - outLeft);
  return output;
#endif
}

struct TextCase {
  const char* name;
  const char* bytes;
  const char* reading;
};

const TextCase texts[] = {
    {"windowCreationFailedText", windowCreationFailedText, u8"ウィンドウが作成できません"},
    {"initializationErrorCaption", initializationErrorCaption, u8"初期化エラー"},
    {"mprMissingText", mprMissingText, u8"MPR.DLLが見つかりません"},
    {"mprMissingCaption", mprMissingCaption, "MIREL"},
    {"passwordCheckFailedText", passwordCheckFailedText, u8"パスワードを確認できません"},
    {"settingReadErrorCaption", settingReadErrorCaption, u8"設定値取得エラー"},
};

TEST(Messages, DecodeFromCodePage932ToTheirReading) {
  for (const TextCase& text : texts) EXPECT_EQ(decodeCp932(text.bytes), text.reading) << text.name;
}

}  // namespace
