# SPDX-License-Identifier: MIT
# cmake -DIN=README.txt -DOUT=... -DVERSION=x.y.z -P readme.cmake
# The zip's README.txt for Windows: the version filled in, CRLF line ends,
# and UTF-8 with a byte order mark, which Notepad reads as UTF-8 on every
# Windows, Japanese or not.
file(READ "${IN}" text)
string(REPLACE "@HAMON_VERSION@" "${VERSION}" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 bom)
file(WRITE "${OUT}" "${bom}${text}")
