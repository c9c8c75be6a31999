# SPDX-License-Identifier: MIT
# cmake -DIN=LICENSE -DOUT=LICENSE.txt -P license.cmake
# The licence for Windows: the same text with CRLF line ends, which every
# Windows editor shows as lines (the zip's LICENSE.txt and the installer's
# licence page).
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
