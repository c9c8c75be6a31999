// SPDX-License-Identifier: MIT
// The UTF-8 reading of a text stored as code page 932 bytes, for tests that
// compare the saver's texts with what a user sees: iconv natively, the
// system's own code page 932 on Windows.
#ifndef HAMON_TESTS_SHELL_CP932_TEXT_H
#define HAMON_TESTS_SHELL_CP932_TEXT_H

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

// "<not code page 932>" when the bytes are not valid in it.
inline std::string decodeCp932(const char* bytes) {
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

#endif
