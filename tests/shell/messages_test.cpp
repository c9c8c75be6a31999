// SPDX-License-Identifier: MIT
// Every Japanese text the saver shows, decoded from its code page 932 bytes,
// must read exactly as intended. Natively iconv decodes them; on Windows the
// system's own code page 932 does.
#include "messages.h"

#include <gtest/gtest.h>

#include <string>

#include "cp932_text.h"

namespace {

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
