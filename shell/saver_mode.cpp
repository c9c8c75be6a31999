// SPDX-License-Identifier: MIT
#include "saver_mode.h"

#include <cstring>

// Turns the command line into a mode and a parent window handle. parseCommandLine looks for each
// table switch in turn with strstr, takes the mode from the entry that matched, then passes the
// text after the switch to readDecimal. The two globals here are filled through its reference
// parameters.
SaverMode saverMode;
HWND parentWindow;

namespace {

struct SwitchEntry {
  const char* text;
  SaverMode mode;
};

// Searched in this order; the first entry found anywhere in the line wins.
const SwitchEntry switchTable[] = {
    {"-c", Configure},      {"-C", Configure},      {"/c", Configure},      {"/C", Configure},
    {"-p", Preview},        {"-P", Preview},        {"/p", Preview},        {"/P", Preview},
    {"-s", Saver},          {"-S", Saver},          {"/s", Saver},          {"/S", Saver},
    {"-a", ChangePassword}, {"-A", ChangePassword}, {"/a", ChangePassword}, {"/A", ChangePassword},
};

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Blanks, an optional sign, then digits; the value wraps as a 32-bit number.
int32_t readDecimal(const char* text) {
  while (isBlank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Unsigned, so a long number wraps without undefined behaviour: 4294967295 comes back as -1, and
  // 4294967296 as 0, which the caller takes for no number.
  uint32_t value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10u + static_cast<uint32_t>(*text++ - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

}  // namespace

int parseCommandLine(const char* commandLine, HWND& parentWindowOut, SaverMode& modeOut) {
  parentWindowOut = NULL;
  if (commandLine[0] == '\0') {
    modeOut = Configure;
    return modeSet;
  }
  const SwitchEntry* entry = nullptr;
  const char* found = nullptr;
  for (const SwitchEntry& candidate : switchTable) {
    found = std::strstr(commandLine, candidate.text);
    if (found) {
      entry = &candidate;
      break;
    }
  }
  if (!entry) return noSwitchFound;
  modeOut = entry->mode;
  // Skips the two characters of the switch. "/p 1234" yields 1234; "/p:1234" yields 0, since the
  // colon is neither blank, sign nor digit.
  int32_t handle = readDecimal(found + 2);
  if (handle == 0)
    parentWindowOut = GetForegroundWindow();
  else
    parentWindowOut = (HWND)(intptr_t)handle;
  return modeSet;
}
