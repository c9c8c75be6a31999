// SPDX-License-Identifier: MIT
// The texts the saver shows, as code page 932 bytes for the ANSI calls.
#ifndef HAMON_SHELL_MESSAGES_H
#define HAMON_SHELL_MESSAGES_H

// "ウィンドウが作成できません"
constexpr char windowCreationFailedText[] =
    "\x83\x45\x83\x42\x83\x93\x83\x68\x83\x45\x82\xaa\x8d\xec\x90\xac\x82\xc5\x82\xab\x82\xdc"
    "\x82\xb9\x82\xf1";
// "初期化エラー"
constexpr char initializationErrorCaption[] = "\x8f\x89\x8a\xfa\x89\xbb\x83\x47\x83\x89\x81\x5b";

// "MPR.DLLが見つかりません"
constexpr char mprMissingText[] =
    "MPR.DLL\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1";
constexpr char mprMissingCaption[] = "MIREL";

// "パスワードを確認できません"
constexpr char passwordCheckFailedText[] =
    "\x83\x70\x83\x58\x83\x8f\x81\x5b\x83\x68\x82\xf0\x8a\x6d\x94\x46\x82\xc5\x82\xab\x82\xdc"
    "\x82\xb9\x82\xf1";
// "設定値取得エラー"
constexpr char settingReadErrorCaption[] =
    "\x90\xdd\x92\xe8\x92\x6c\x8e\xe6\x93\xbe\x83\x47\x83\x89\x81\x5b";

#endif
