// SPDX-License-Identifier: MIT
// The Windows installer, hamon-<version>-setup.exe, under Wine in a prefix of
// its own (tests/e2e/wine/installer-prefix), made afresh for the run: the
// silent install and what it puts where, the saver started the way the
// system starts it, the password setting it must never change, an install
// over an install, the uninstall that leaves the prefix as it found it, and
// the installer's language.
//
// Environment (set by CTest): WINEPREFIX (the installer tests' prefix),
// HAMON_BIN (hamon.scr, winprobe.exe), HAMON_SETUP (the installer),
// HAMON_WORK (a scratch directory).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cp932_text.h"
#include "e2e_support.h"
#include "messages.h"
#include "saver_window.h"
#include "wine_driver.h"

namespace {

using namespace std::chrono_literals;

const char kDesktopKey[] = "HKCU\\Control Panel\\Desktop";
const char kUninstallKey[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\hamon";
// Where a 32-bit prefix's system directory is, for Windows and from Linux.
const char kSystemScr[] = "C:\\windows\\system32\\hamon.scr";

// UTF-16LE (what the registry editor exports) to UTF-8, the byte order mark
// dropped.
std::string fromUtf16(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    unsigned c = (unsigned char)bytes[i] | (unsigned char)bytes[i + 1] << 8;
    if (c >= 0xD800 && c < 0xE000 && i + 3 < bytes.size()) {
      unsigned low = (unsigned char)bytes[i + 2] | (unsigned char)bytes[i + 3] << 8;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (i == 0 && c == 0xFEFF) continue;
    if (c < 0x80) {
      out += (char)c;
    } else if (c < 0x800) {
      out += (char)(0xC0 | c >> 6);
      out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += (char)(0xE0 | c >> 12);
      out += (char)(0x80 | (c >> 6 & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    } else {
      out += (char)(0xF0 | c >> 18);
      out += (char)(0x80 | (c >> 12 & 0x3F));
      out += (char)(0x80 | (c >> 6 & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// An export of a key and its subkeys: "[key]" -> value name -> the data as
// the export writes it ("\"text\"", "dword:00000000", "hex:..."), with the
// continued lines of long values joined.
using Export = std::map<std::string, std::map<std::string, std::string>>;

Export parseExport(const std::string& text) {
  Export keys;
  std::string key, pending;
  for (const std::string& raw : lines(text)) {
    std::string line = pending + raw;
    pending.clear();
    if (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos) {
      line.pop_back();
      pending = line;
      continue;
    }
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      key = line;
      keys[key];
    } else if (!key.empty() && !line.empty()) {
      // "name"=data, or @=data for the default value; names may hold \".
      size_t equals = line.front() == '@' ? 1 : std::string::npos;
      for (size_t i = 1; equals == std::string::npos && i < line.size(); ++i) {
        if (line[i] == '\\')
          ++i;
        else if (line[i] == '"')
          equals = i + 1;
      }
      if (equals < line.size() && line[equals] == '=')
        keys[key][line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return keys;
}

std::string show(const Export& keys) {
  std::string out;
  for (const auto& key : keys) {
    out += key.first + "\n";
    for (const auto& value : key.second) out += "  " + value.first + "=" + value.second + "\n";
  }
  return out;
}

// Every file and folder under `root`, with the size of each file: what a
// listing of the folder shows.
void listTree(const std::string& root, const std::string& relative, std::vector<std::string>& out) {
  DIR* dir = opendir((root + relative).c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir))
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
      names.push_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = relative + "/" + name;
    struct stat info;
    if (lstat((root + path).c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      out.push_back(path + "/");
      listTree(root, path, out);
    } else {
      out.push_back(path + " " + std::to_string((long long)info.st_size));
    }
  }
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += item + "\n";
  return out;
}

// What an install touches, as it stands: the system directory and Program
// Files (listed from Linux), the desktop key and the uninstall key.
struct Snapshot {
  std::vector<std::string> system32, programFiles;
  Export desktop;
  bool uninstallEntry = false;
};

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix = environmentValue("WINEPREFIX");
    bin = environmentValue("HAMON_BIN");
    setup = environmentValue("HAMON_SETUP");
    ASSERT_FALSE(prefix.empty()) << "no WINEPREFIX (run through CTest)";
    ASSERT_FALSE(bin.empty()) << "no HAMON_BIN (run through CTest)";
    ASSERT_FALSE(setup.empty()) << "no HAMON_SETUP (run through CTest)";
    ASSERT_FALSE(environmentValue("HAMON_WORK").empty()) << "no HAMON_WORK (run through CTest)";
    ASSERT_FALSE(environmentValue("DISPLAY").empty()) << "no X display (run under with-xvfb)";
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '-');
    work = environmentValue("HAMON_WORK") + "/" + name;
    removeTree(work);
    mkdir(environmentValue("HAMON_WORK").c_str(), 0755);
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0) << work;
    system32 = prefix + "/drive_c/windows/system32";
    programFiles = prefix + "/drive_c/Program Files";
    installDir = programFiles + "/hamon";
    // The prefix was made for this run; should an earlier test have failed
    // half way, its install is taken away so that this one starts clean.
    std::string out;
    if (wine({"reg", "query", kUninstallKey}, out) == 0 || fileExists(system32 + "/hamon.scr")) {
      wine({"reg", "delete", kUninstallKey, "/f"}, out);
      std::remove((system32 + "/hamon.scr").c_str());
      removeTree(installDir);
    }
    for (const char* value : {"SCRNSAVE.EXE", "ScreenSaveActive", "ScreenSaveUsePassword"})
      wine({"reg", "delete", kDesktopKey, "/v", value, "/f"}, out);
  }

  static bool fileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
  }

  // A program in the prefix (Wine's own, such as reg, or one by its path).
  int wine(const std::vector<std::string>& command, std::string& out,
           std::chrono::milliseconds limit = 60s) {
    return capture(inPrefix(command), out, limit);
  }

  int probe(const std::vector<std::string>& arguments, std::string* out = nullptr) {
    std::vector<std::string> command = {bin + "/winprobe.exe"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string text;
    int status = wine(command, text);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    if (out) *out = text;
    return status;
  }

  void storeValue(const char* name, const char* type, const char* data) {
    std::string out;
    ASSERT_EQ(wine({"reg", "add", kDesktopKey, "/v", name, "/t", type, "/d", data, "/f"}, out), 0)
        << "cannot store " << name;
  }

  Export exportKey(const std::string& key) {
    std::string file = work + "/export.reg", out;
    std::remove(file.c_str());
    EXPECT_EQ(wine({"reg", "export", key, winPath(file), "/y"}, out), 0) << "cannot export " << key;
    return parseExport(fromUtf16(readFile(file)));
  }

  // The values of the desktop key itself.
  std::map<std::string, std::string> desktopValues() {
    Export keys = exportKey(kDesktopKey);
    return keys["[HKEY_CURRENT_USER\\Control Panel\\Desktop]"];
  }

  std::map<std::string, std::string> uninstallValues() {
    Export keys = exportKey(kUninstallKey);
    return keys
        ["[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
         "hamon]"];
  }

  Snapshot snapshot() {
    Snapshot s;
    listTree(system32, "", s.system32);
    listTree(programFiles, "", s.programFiles);
    s.desktop = exportKey(kDesktopKey);
    std::string out;
    s.uninstallEntry = wine({"reg", "query", kUninstallKey}, out) == 0;
    return s;
  }

  ::testing::AssertionResult sameAs(const Snapshot& before, const Snapshot& after) {
    if (after.uninstallEntry) return ::testing::AssertionFailure() << "the uninstall entry is left";
    if (before.system32 != after.system32)
      return ::testing::AssertionFailure() << "system32 differs: before\n"
                                           << joined(before.system32) << "after\n"
                                           << joined(after.system32);
    if (before.programFiles != after.programFiles)
      return ::testing::AssertionFailure() << "Program Files differs: before\n"
                                           << joined(before.programFiles) << "after\n"
                                           << joined(after.programFiles);
    if (before.desktop != after.desktop)
      return ::testing::AssertionFailure() << "the desktop key differs: before\n"
                                           << show(before.desktop) << "after\n"
                                           << show(after.desktop);
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult install() {
    std::string out;
    int status = wine({setup, "/S"}, out, 120s);
    if (status != 0) return ::testing::AssertionFailure() << "setup /S ended with " << status;
    if (!fileExists(system32 + "/hamon.scr"))
      return ::testing::AssertionFailure() << "no hamon.scr in the system directory";
    return ::testing::AssertionSuccess();
  }

  // The uninstaller as the system's list of programs runs it quietly: its
  // QuietUninstallString. It hands over to a copy of itself and returns at
  // once; done is when its last step, removing its folder, has happened
  // and the entry is gone.
  ::testing::AssertionResult uninstall() {
    std::string quiet = uninstallValues()["\"QuietUninstallString\""];
    std::smatch m;
    static const std::regex form("\"\\\\\"(.*)\\\\\" /S\"");
    if (!std::regex_match(quiet, m, form))
      return ::testing::AssertionFailure() << "QuietUninstallString is " << quiet;
    std::string program = std::regex_replace(m[1].str(), std::regex("\\\\\\\\"), "\\");
    std::string out;
    int status = wine({program, "/S"}, out);
    if (status != 0) return ::testing::AssertionFailure() << program << " /S ended with " << status;
    std::string query;
    bool done = waitUntil(
        60s,
        [&] {
          return !fileExists(installDir) && wine({"reg", "query", kUninstallKey}, query) != 0;
        },
        200ms);
    if (!done) return ::testing::AssertionFailure() << "the uninstall did not finish in 60 s";
    return ::testing::AssertionSuccess();
  }

  std::string prefix, bin, setup, work, system32, programFiles, installDir;
};

// The values the install adds to or changes in the desktop key, each with
// its new data; and those it removed.
std::map<std::string, std::string> changes(const std::map<std::string, std::string>& before,
                                           const std::map<std::string, std::string>& after) {
  std::map<std::string, std::string> changed;
  for (const auto& value : after) {
    auto old = before.find(value.first);
    if (old == before.end() || old->second != value.second) changed[value.first] = value.second;
  }
  for (const auto& value : before)
    if (!after.count(value.first)) changed[value.first] = "(removed)";
  return changed;
}

const std::string kSelected = "\"C:\\\\windows\\\\system32\\\\hamon.scr\"";

TEST_F(InstallerTest, SilentInstallSelectsTheSaverWhichClosesOnAKeyAndUninstallPutsAllBack) {
  Snapshot before = snapshot();
  ASSERT_FALSE(before.uninstallEntry);
  std::map<std::string, std::string> desktopBefore = desktopValues();
  ASSERT_FALSE(desktopBefore.count("\"ScreenSaveUsePassword\"")) << "not a fresh desktop key";

  ASSERT_TRUE(install());
  EXPECT_EQ(readFile(system32 + "/hamon.scr"), readFile(bin + "/hamon.scr"))
      << "the installed saver is not the built one";
  EXPECT_EQ(changes(desktopBefore, desktopValues()),
            (std::map<std::string, std::string>{{"\"SCRNSAVE.EXE\"", kSelected},
                                                {"\"ScreenSaveActive\"", "\"1\""},
                                                {"\"ScreenSaveUsePassword\"", "dword:00000000"}}));

  std::map<std::string, std::string> entry = uninstallValues();
  EXPECT_EQ(entry["\"DisplayName\""], "\"hamon\"");
  EXPECT_EQ(entry["\"DisplayVersion\""], "\"" HAMON_PROJECT_VERSION "\"");
  EXPECT_NE(entry["\"Publisher\""], "");
  EXPECT_EQ(entry["\"DisplayIcon\""], kSelected);
  EXPECT_TRUE(std::regex_match(entry["\"EstimatedSize\""], std::regex("dword:[0-9a-f]{8}")) &&
              entry["\"EstimatedSize\""] != "dword:00000000")
      << "EstimatedSize is " << entry["\"EstimatedSize\""];
  EXPECT_EQ(entry["\"UninstallString\""],
            "\"\\\"C:\\\\Program Files\\\\hamon\\\\uninstall.exe\\\"\"");
  EXPECT_EQ(entry["\"QuietUninstallString\""],
            "\"\\\"C:\\\\Program Files\\\\hamon\\\\uninstall.exe\\\" /S\"");
  EXPECT_TRUE(fileExists(installDir + "/uninstall.exe"));

  // The installed module's version resource, and the installer's own.
  for (const std::string& file : {std::string(kSystemScr), winPath(setup)}) {
    std::string version;
    ASSERT_EQ(probe({"version", file}, &version), 0) << file << ": " << version;
    EXPECT_EQ(lines(version).at(0), "file version " HAMON_PROJECT_VERSION ".0") << file;
  }

  // The saver as the system starts it: the selected file, with /s.
  std::string selected = desktopValues()["\"SCRNSAVE.EXE\""];
  ASSERT_EQ(selected, kSelected);
  selected =
      std::regex_replace(selected.substr(1, selected.size() - 2), std::regex("\\\\\\\\"), "\\");
  xdotool("mousemove 600 400");
  Child saver;
  start(saver, inPrefix({selected, "/s"}));
  ASSERT_EQ(probe({"wait", saverClassName, "20000"}), 0) << "the installed saver shows no window";
  std::this_thread::sleep_for(300ms);  // its creation is through before the key
  xdotool("key space");
  EXPECT_EQ(probe({"hidden", saverClassName, "5000"}), 0) << "a key did not close it";
  EXPECT_EQ(probe({"wait-title", hexTitle(decodeCp932(settingReadErrorCaption)), "0"}), 1)
      << "the failure message showed";
  ASSERT_TRUE(saver.finished(15s)) << "the saver did not end";
  EXPECT_EQ(saver.exitCode(), 0);

  ASSERT_TRUE(uninstall());
  EXPECT_TRUE(sameAs(before, snapshot()));
}

struct PasswordSetting {
  const char* name;
  const char* type;
  const char* data;
  const char* exported;
};

void PrintTo(const PasswordSetting& c, std::ostream* out) {
  *out << c.name;
}

class InstallerPasswordTest : public InstallerTest,
                              public ::testing::WithParamInterface<PasswordSetting> {};

// A "ScreenSaveUsePassword" the user has, whatever it holds, is theirs: the
// installer never weakens it, and the uninstaller does not take it away.
TEST_P(InstallerPasswordTest, AnExistingSettingIsNeverChanged) {
  const PasswordSetting& setting = GetParam();
  ASSERT_NO_FATAL_FAILURE(storeValue("ScreenSaveUsePassword", setting.type, setting.data));
  Snapshot before = snapshot();
  ASSERT_EQ(desktopValues()["\"ScreenSaveUsePassword\""], setting.exported);

  ASSERT_TRUE(install());
  std::map<std::string, std::string> desktop = desktopValues();
  EXPECT_EQ(desktop["\"ScreenSaveUsePassword\""], setting.exported);
  EXPECT_EQ(desktop["\"SCRNSAVE.EXE\""], kSelected);
  EXPECT_EQ(uninstallValues().count("\"HamonAddedScreenSaveUsePassword\""), 0u)
      << "recorded as added by the installer";

  ASSERT_TRUE(uninstall());
  EXPECT_TRUE(sameAs(before, snapshot()));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, InstallerPasswordTest,
    ::testing::Values(PasswordSetting{"FourByteOne", "REG_DWORD", "1", "dword:00000001"},
                      PasswordSetting{"FourByteZero", "REG_DWORD", "0", "dword:00000000"},
                      PasswordSetting{"TextOne", "REG_SZ", "1", "\"1\""}),
    [](const ::testing::TestParamInfo<PasswordSetting>& info) {
      return std::string(info.param.name);
    });

// A second install over the first upgrades it in place: one entry, the same
// selection, and the saver chosen before the first install is what the
// uninstall brings back, not hamon.
TEST_F(InstallerTest, InstallOverAnInstallUpgradesInPlaceAndUninstallRestoresTheFirstSaver) {
  ASSERT_NO_FATAL_FAILURE(storeValue("SCRNSAVE.EXE", "REG_SZ", "C:\\windows\\system32\\other.scr"));
  ASSERT_NO_FATAL_FAILURE(storeValue("ScreenSaveActive", "REG_SZ", "0"));
  Snapshot before = snapshot();

  ASSERT_TRUE(install());
  std::map<std::string, std::string> desktopOnce = desktopValues();
  std::map<std::string, std::string> entryOnce = uninstallValues();
  EXPECT_EQ(desktopOnce["\"SCRNSAVE.EXE\""], kSelected);
  EXPECT_EQ(desktopOnce["\"ScreenSaveActive\""], "\"1\"");
  std::vector<std::string> programFilesOnce;
  listTree(programFiles, "", programFilesOnce);

  ASSERT_TRUE(install());
  EXPECT_EQ(desktopValues(), desktopOnce);
  EXPECT_EQ(uninstallValues(), entryOnce);
  std::vector<std::string> programFilesTwice;
  listTree(programFiles, "", programFilesTwice);
  EXPECT_EQ(programFilesTwice, programFilesOnce);
  EXPECT_EQ(readFile(system32 + "/hamon.scr"), readFile(bin + "/hamon.scr"));

  ASSERT_TRUE(uninstall());
  EXPECT_TRUE(sameAs(before, snapshot()));
}

// A saver the user chose after the install stays chosen when hamon goes; the
// value the installer added goes all the same.
TEST_F(InstallerTest, UninstallKeepsASaverChosenSince) {
  std::map<std::string, std::string> before = desktopValues();
  ASSERT_TRUE(install());
  ASSERT_NO_FATAL_FAILURE(storeValue("SCRNSAVE.EXE", "REG_SZ", "C:\\windows\\system32\\other.scr"));
  ASSERT_TRUE(uninstall());
  EXPECT_EQ(changes(before, desktopValues()),
            (std::map<std::string, std::string>{
                {"\"SCRNSAVE.EXE\"", "\"C:\\\\windows\\\\system32\\\\other.scr\""},
                {"\"ScreenSaveActive\"", "\"1\""}}));
  EXPECT_FALSE(fileExists(system32 + "/hamon.scr"));
}

struct UiLanguage {
  const char* name;
  const char* locale;
  const char* title;
};

void PrintTo(const UiLanguage& c, std::ostream* out) {
  *out << c.name;
}

class InstallerLanguageTest : public InstallerTest,
                              public ::testing::WithParamInterface<UiLanguage> {};

// Japanese on a Japanese system, English on any other, including one whose
// language the installer does not have.
TEST_P(InstallerLanguageTest, SpeaksJapaneseOnlyOnAJapaneseSystem) {
  const UiLanguage& language = GetParam();
  Child installer;
  installer.environment = {std::string("LC_ALL=") + language.locale, "WINEARCH=win32",
                           "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
  start(installer, {"wine", setup});
  std::string title = hexTitle(language.title), window;
  EXPECT_EQ(probe({"wait-title", title, "20000"}, &window), 0)
      << "no window titled " << language.title << ": " << window;
  ASSERT_TRUE(installer.signal(SIGKILL));
  ASSERT_TRUE(installer.finished(10s));
  EXPECT_TRUE(waitUntil(
      10s,
      [&] {
        return probe({"wait-title", title, "0"}) == 1;
      },
      200ms))
      << "the installer's window stayed";
}

INSTANTIATE_TEST_SUITE_P(
    Languages, InstallerLanguageTest,
    ::testing::Values(UiLanguage{"Japanese", "ja_JP.UTF-8", "hamon セットアップ"},
                      UiLanguage{"English", "en_US.UTF-8", "hamon Setup"},
                      UiLanguage{"German", "de_DE.UTF-8", "hamon Setup"}),
    [](const ::testing::TestParamInfo<UiLanguage>& info) { return std::string(info.param.name); });

}  // namespace
