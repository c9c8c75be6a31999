// The registry stand-in: HKEY_CURRENT_USER kept in a text file in the
// REGEDIT4 export format. The file is $HAMON_REGISTRY when that is set,
// else $XDG_CONFIG_HOME/hamon/registry.reg, else
// ~/.config/hamon/registry.reg. A missing file is a fresh system whose
// "Control Panel\desktop" key holds "ScreenSaveUsePassword" as a 4-byte 0.
#include <errno.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "layer_state.h"
#include "registry_file.h"
#include "windows_api.h"

namespace posix_layer {

namespace {

// Root part of each path that the handle functions build, and of the default key in loadRegistry.
// Create, query and set calls each read the whole file afresh into a RegistryFile and work on that
// copy, and a change lasts only once saveRegistry has written the copy back. An open handle keeps
// nothing but a path, so it sees whatever the file holds at the time of the call.
const char ROOT[] = "HKEY_CURRENT_USER";

// Key paths and value names match without regard to case, yet they are stored and written in the
// spelling that came first.
bool sameName(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted string with \\ and \" escapes starting at text[*at] == '"'.
bool readQuoted(const std::string& text, size_t* at, std::string* out) {
  // On success *at moves just past the closing quote, so the caller can check what follows; on
  // failure it stays where it was.
  if (*at >= text.size() || text[*at] != '"') return false;
  out->clear();
  for (size_t i = *at + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      // The character after a backslash is taken as it is, whatever it may be.
      out->push_back(text[++i]);
    } else if (c == '"') {
      *at = i + 1;
      return true;
    } else {
      out->push_back(c);
    }
  }
  return false;
}

// Reads pairs of hex digits parted by commas, with blanks allowed around each pair. Empty text
// gives no bytes, and a comma at the end is accepted.
bool readHexBytes(const std::string& text, std::vector<BYTE>* out) {
  out->clear();
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size()) break;
    int hi = hexDigit(text[i]);
    // A lone last digit gets -1 here, so "0a,1" is refused.
    int lo = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
    if (hi < 0 || lo < 0) return false;
    out->push_back((BYTE)(hi * 16 + lo));
    i += 2;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size()) {
      if (text[i] != ',') return false;
      ++i;
    }
  }
  return true;
}

// The prefix of the text picks the type. On false the value may be half filled, so callers must
// drop it.
bool parseData(const std::string& text, RegistryValue* value) {
  if (!text.empty() && text[0] == '"') {
    size_t at = 0;
    std::string s;
    if (!readQuoted(text, &at, &s) || text.find_first_not_of(" \t", at) != std::string::npos)
      return false;
    value->type = REG_SZ;
    value->data.assign(s.begin(), s.end());
    // The file leaves out the terminating zero of a string; it is put back here as part of the
    // data, and format() takes it off again.
    value->data.push_back(0);
    return true;
  }
  if (text.compare(0, 6, "dword:") == 0) {
    std::string digits = text.substr(6);
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t v = 0;
    for (char c : digits) {
      int d = hexDigit(c);
      if (d < 0) return false;
      // At most eight digits were let through, so v cannot overflow.
      v = v * 16 + (uint32_t)d;
    }
    value->type = REG_DWORD;
    // Lowest byte first, as a DWORD lies in memory: "dword:0000000a" gives 0a 00 00 00.
    value->data = {(BYTE)v, (BYTE)(v >> 8), (BYTE)(v >> 16), (BYTE)(v >> 24)};
    return true;
  }
  if (text.compare(0, 4, "hex:") == 0) {
    value->type = REG_BINARY;
    return readHexBytes(text.substr(4), &value->data);
  }
  if (text.compare(0, 4, "hex(") == 0) {
    // The type number stands in hex between the brackets. For "hex(2):41,00" close is 5, strtoul
    // must stop exactly there, and the bytes start at 7. "hex():" has close at 4 and is refused.
    size_t close = text.find("):", 4);
    if (close == std::string::npos || close == 4) return false;
    char* end = nullptr;
    unsigned long type = std::strtoul(text.c_str() + 4, &end, 16);
    if (end != text.c_str() + close) return false;
    value->type = (DWORD)type;
    return readHexBytes(text.substr(close + 2), &value->data);
  }
  return false;
}

void writeQuoted(std::string* out, const std::string& s) {
  out->push_back('"');
  for (char c : s) {
    if (c == '\\' || c == '"') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

}  // namespace

RegistryKey* RegistryFile::findKey(const std::string& path) {
  for (auto& k : keys)
    if (sameName(k.path, path)) return &k;
  return nullptr;
}

// A key also exists when only a key below it is listed. With "HKEY_CURRENT_USER\Control
// Panel\desktop" in the file, "HKEY_CURRENT_USER\Control Panel" exists but
// "HKEY_CURRENT_USER\Control" does not, since the next character must be a backslash. findKey, in
// contrast, wants a section of its own.
bool RegistryFile::keyExists(const std::string& path) const {
  for (auto& k : keys) {
    if (sameName(k.path, path)) return true;
    if (k.path.size() > path.size() && k.path[path.size()] == '\\' &&
        strncasecmp(k.path.c_str(), path.c_str(), path.size()) == 0)
      return true;
  }
  return false;
}

// Adding a key that is there already returns the old one with its values, so repeated sections in
// a file merge.
RegistryKey& RegistryFile::addKey(const std::string& path) {
  if (RegistryKey* k = findKey(path)) return *k;
  keys.push_back(RegistryKey{path, {}});
  return keys.back();
}

RegistryValue* RegistryKey::find(const std::string& valueName) {
  for (auto& v : values)
    if (sameName(v.name, valueName)) return &v;
  return nullptr;
}

// Replaces all keys. On false those read before the bad line remain, so the result must not be
// used or saved.
bool RegistryFile::parse(const std::string& text) {
  keys.clear();
  // Logical lines: a trailing backslash continues a line.
  std::vector<std::string> lines;
  std::string current;
  size_t i = 0;
  // The <= lets empty text and the end after a last newline each yield one more empty line, which
  // does no harm.
  while (i <= text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(i, end - i);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    i = end + 1;
    // Non-empty current means this line continues the one before, so its indentation goes:
    // "hex:01,\" followed by "  02" becomes "hex:01,02".
    if (!current.empty()) {
      size_t start = line.find_first_not_of(" \t");
      line = start == std::string::npos ? "" : line.substr(start);
    }
    current += line;
    // Only value lines continue, which are told by their '=' and by not starting with '['.
    if (!current.empty() && current.back() == '\\' && current.find('=') != std::string::npos &&
        current.compare(0, 1, "[") != 0) {
      current.pop_back();
      continue;
    }
    lines.push_back(current);
    current.clear();
  }
  size_t n = 0;
  while (n < lines.size() && lines[n].empty()) ++n;
  if (n == lines.size() || lines[n] != "REGEDIT4") return false;
  // Points into keys, and is taken anew at each section header.
  RegistryKey* key = nullptr;
  bool skipping = false;
  for (++n; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']') return false;
      std::string path = line.substr(1, line.size() - 2);
      // Everything up to the next section header belongs to the deleted key and is passed over
      // unread.
      skipping = !path.empty() && path[0] == '-';  // a deletion entry
      key = skipping ? nullptr : &addKey(path);
      continue;
    }
    if (skipping) continue;
    if (!key) return false;
    RegistryValue value;
    size_t at = 0;
    // '@' is the unnamed default value; its name stays empty, which is also what a null valueName
    // turns into.
    if (line[0] == '@') {
      at = 1;
    } else if (!readQuoted(line, &at, &value.name)) {
      return false;
    }
    if (at >= line.size() || line[at] != '=') return false;
    std::string data = line.substr(at + 1);
    if (data == "-") continue;  // a value deletion entry
    if (!parseData(data, &value)) return false;
    // The last of several entries with one name wins, in the place of the first.
    if (RegistryValue* old = key->find(value.name))
      *old = value;
    else
      key->values.push_back(value);
  }
  return true;
}

std::string RegistryFile::format() const {
  std::string out = "REGEDIT4\r\n";
  for (auto& k : keys) {
    out += "\r\n[" + k.path + "]\r\n";
    for (auto& v : k.values) {
      if (v.name.empty())
        out += "@";
      else
        writeQuoted(&out, v.name);
      out += "=";
      // The quoted form can only stand for a string with a single zero, at its end. Other REG_SZ
      // data, such as 61 00 62 00, is written as "hex(1):61,00,62,00" to keep its bytes.
      bool plainString = v.type == REG_SZ && !v.data.empty() && v.data.back() == 0 &&
                         std::memchr(v.data.data(), 0, v.data.size() - 1) == nullptr;
      if (plainString) {
        writeQuoted(&out, std::string(v.data.begin(), v.data.end() - 1));
      } else if (v.type == REG_DWORD && v.data.size() == 4) {
        char digits[16];
        // Puts the low-first bytes back into a number. The top byte is widened to unsigned first,
        // since shifting it by 24 as an int could reach the sign bit.
        std::snprintf(
            digits, sizeof digits, "dword:%08x",
            (unsigned)(v.data[0] | v.data[1] << 8 | v.data[2] << 16 | (uint32_t)v.data[3] << 24));
        out += digits;
      } else {
        char prefix[16];
        if (v.type == REG_BINARY)
          std::snprintf(prefix, sizeof prefix, "hex:");
        else
          std::snprintf(prefix, sizeof prefix, "hex(%x):", (unsigned)v.type);
        out += prefix;
        for (size_t b = 0; b < v.data.size(); ++b) {
          // Room for a comma, two digits and the terminating zero.
          char byte[4];
          std::snprintf(byte, sizeof byte, "%s%02x", b ? "," : "", v.data[b]);
          out += byte;
        }
      }
      out += "\r\n";
    }
  }
  return out;
}

std::string registryPath() {
  // A set but empty variable still wins, and its empty path means default contents that cannot be
  // saved.
  if (const char* path = std::getenv("HAMON_REGISTRY")) return path;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored and HOME is tried next.
  if (config && config[0] == '/') return std::string(config) + "/hamon/registry.reg";
  const char* home = std::getenv("HOME");
  if (home && home[0]) return std::string(home) + "/.config/hamon/registry.reg";
  return std::string();
}

LSTATUS loadRegistry(RegistryFile* file) {
  std::string path = registryPath();
  FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (!f) {
    // Only a file that does not exist counts as a fresh system. Any other failure is reported, or
    // the next save would put the defaults in place of the user's settings.
    if (!path.empty() && errno != ENOENT) return ERROR_ACCESS_DENIED;
    file->keys.clear();
    RegistryKey& desktop = file->addKey(std::string(ROOT) + "\\Control Panel\\desktop");
    // These defaults live in memory only; they reach the disk with the first save of some change.
    desktop.values.push_back(RegistryValue{"ScreenSaveUsePassword", REG_DWORD, {0, 0, 0, 0}});
    return ERROR_SUCCESS;
  }
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  // fread returns 0 both at the end and on an error. Without this check a partly read file could
  // be parsed and then saved back cut short.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return ERROR_ACCESS_DENIED;
  return file->parse(text) ? ERROR_SUCCESS : ERROR_BADDB;
}

// Writes a new file beside the old one and renames it over, so a failed write leaves the old
// registry in place. Results of mkdir are not looked at: most directories exist already, and a
// truly missing one makes fopen fail.
LSTATUS saveRegistry(const RegistryFile& file) {
  std::string path = registryPath();
  if (path.empty()) return ERROR_ACCESS_DENIED;
  // Create the missing directories of the default location.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0700);
  std::string temp = path + ".new";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return ERROR_ACCESS_DENIED;
  std::string text = file.format();
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose stands first so that it runs even after a short write; it also flushes, so a full disk
  // may show only here.
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

namespace {

struct OpenKey {
  std::string path;
};
// The address of each OpenKey is its handle. Holding them by pointer keeps those addresses fixed
// while the vector grows or shrinks.
std::vector<std::unique_ptr<OpenKey>> openKeys;

// The full path a handle stands for, or null for a handle that is not one.
const std::string* keyPath(HKEY key) {
  static const std::string root = ROOT;
  if (key == HKEY_CURRENT_USER) return &root;
  for (auto& k : openKeys)
    if ((HKEY)k.get() == key) return &k->path;
  return nullptr;
}

}  // namespace

void resetRegistryCache() {
  // Handles given out earlier are invalid from here on.
  openKeys.clear();
}
int openRegistryKeyCount() {
  return (int)openKeys.size();
}

}  // namespace posix_layer

using namespace posix_layer;

LSTATUS WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM,
                               const LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  const std::string* base = keyPath(key);
  if (!base) return ERROR_INVALID_HANDLE;
  std::string path = *base;
  if (subKey && subKey[0]) {
    std::string sub = subKey;
    while (!sub.empty() && sub.back() == '\\') sub.pop_back();
    // A path of backslashes alone, or one that starts with a backslash, is refused.
    if (sub.empty() || sub[0] == '\\') return ERROR_BAD_FORMAT;
    path += "\\" + sub;
  }
  RegistryFile file;
  LSTATUS status = loadRegistry(&file);
  if (status != ERROR_SUCCESS) return status;
  bool existed = file.keyExists(path);
  if (!existed) {
    file.addKey(path);
    status = saveRegistry(file);
    if (status != ERROR_SUCCESS) return status;
  }
  // The handle is made only after the save succeeded, so a failed call leaves nothing to close.
  // Opening one key twice gives two handles, each to be closed.
  openKeys.push_back(std::make_unique<OpenKey>(OpenKey{path}));
  *result = (HKEY)openKeys.back().get();
  if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                                LPBYTE data, LPDWORD dataSize) {
  const std::string* path = keyPath(key);
  if (!path) return ERROR_INVALID_HANDLE;
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  RegistryFile file;
  LSTATUS status = loadRegistry(&file);
  if (status != ERROR_SUCCESS) return status;
  // A key that exists only as the parent of another has no section, so it has no values to find.
  RegistryKey* k = file.findKey(*path);
  RegistryValue* v = k ? k->find(valueName ? valueName : "") : nullptr;
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (type) *type = v->type;
  DWORD size = (DWORD)v->data.size();
  // The needed size is reported and no data copied. With null data the call succeeds and just
  // gives type and size.
  if (data && *dataSize < size) {
    *dataSize = size;
    return ERROR_MORE_DATA;
  }
  if (data) std::memcpy(data, v->data.data(), size);
  if (dataSize) *dataSize = size;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type,
                              const BYTE* data, DWORD dataSize) {
  const std::string* path = keyPath(key);
  if (!path) return ERROR_INVALID_HANDLE;
  if (reserved || (!data && dataSize)) return ERROR_INVALID_PARAMETER;
  RegistryFile file;
  LSTATUS status = loadRegistry(&file);
  if (status != ERROR_SUCCESS) return status;
  // Makes the section if the key was only implied by a key below it, or has gone from the file
  // since it was opened.
  RegistryKey& k = file.addKey(*path);
  RegistryValue value{valueName ? valueName : "", type, std::vector<BYTE>(data, data + dataSize)};
  if (RegistryValue* old = k.find(value.name))
    *old = value;
  else
    k.values.push_back(value);
  return saveRegistry(file);
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
  // The root is never in openKeys, so closing it succeeds any number of times; closing another
  // handle twice gives ERROR_INVALID_HANDLE.
  if (key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  for (size_t i = 0; i < openKeys.size(); ++i) {
    if ((HKEY)openKeys[i].get() == key) {
      openKeys.erase(openKeys.begin() + (long)i);
      return ERROR_SUCCESS;
    }
  }
  return ERROR_INVALID_HANDLE;
}
