// SPDX-License-Identifier: MIT
// verifyBeforeClose on the headless display over any registry file. The
// first byte is the verifier's answer (its lowest bit), the rest the file.
// The verdict must be the one the plain model of the file (registry_model.h)
// gives, with the failure message exactly when the setting cannot be read,
// the guard back at 0, no key left open, and the file unchanged unless the
// desktop key had to be created.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "password_gate.h"
#include "posix_test.h"
#include "registry/registry_file.h"
#include "registry_model.h"
#include "temporary_directory.h"

using registry_model::check;
using registry_model::lower;

namespace {

const char DESKTOP[] = "HKEY_CURRENT_USER\\Control Panel\\desktop";
std::string directory, file;
int verifierCalls;
HWND verifierParent;
bool verifierAnswer;

BOOL WINAPI verifier(HWND parent) {
  ++verifierCalls;
  verifierParent = parent;
  return verifierAnswer ? TRUE : FALSE;
}

std::string readBack() {
  std::string bytes;
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
    std::fclose(f);
  }
  return bytes;
}

enum Verdict { Closes, AsksTheVerifier, Fails };

// What the model says of the setting; *createsKey when the gate must add
// the desktop key to the file first.
Verdict expected(const std::string& bytes, bool* createsKey) {
  *createsKey = false;
  posix_layer::RegistryText text;
  if (posix_layer::decodeRegistryFile(bytes.data(), bytes.size(), &text) != ERROR_SUCCESS)
    return Fails;
  registry_model::Model model;
  if (!registry_model::build(text.text.data(), text.text.size(), &model)) return Fails;
  auto key = model.find(lower(DESKTOP));
  if (key == model.end()) {
    *createsKey = true;
    return Fails;
  }
  auto value = key->second.values.find("screensaveusepassword");
  if (value == key->second.values.end() || value->second.bytes.size() > 4) return Fails;
  for (BYTE b : value->second.bytes)
    if (b) return AsksTheVerifier;
  return Closes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  directory = makeTemporaryDirectory("hamon-gate-fuzz");
  check(!directory.empty());
  file = directory + "/registry.reg";
  setenv("HAMON_REGISTRY", file.c_str(), 1);
  // libFuzzer ends a run that found nothing through exit().
  std::atexit([] {
    unlink(file.c_str());
    rmdir(directory.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  verifierAnswer = data[0] & 1;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  FILE* f = std::fopen(file.c_str(), "wb");
  check(f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && !std::fclose(f));

  posix_test::reset(16, 16);
  posix_test::registerModule("PASSWORD.CPL",
                             {{"VerifyScreenSavePwd", (FARPROC)(void (*)()) & verifier}});
  verifierCalls = 0;
  verifierParent = NULL;
  HWND window = posix_test::addForeignWindow(0, 0, 16, 16);
  bool createsKey;
  Verdict verdict = expected(bytes, &createsKey);

  int result = verifyBeforeClose(window);
  check(guardDepth == 0);
  check(posix_test::openRegistryKeys() == 0);
  size_t boxes = posix_test::messageBoxes().size();
  switch (verdict) {
    case Closes:
      check(result == 0 && verifierCalls == 0 && boxes == 0);
      break;
    case AsksTheVerifier:
      check(verifierCalls == 1 && verifierParent == window && boxes == 0);
      check(result == (verifierAnswer ? 0 : 1));
      break;
    case Fails:
      check(result == 1 && verifierCalls == 0 && boxes == 1);
      break;
  }
  std::string after = readBack();
  if (!createsKey) {
    check(after == bytes);
  } else {
    // The old bytes first, and now the key is there.
    posix_layer::RegistryText text;
    check(posix_layer::decodeRegistryFile(after.data(), after.size(), &text) == ERROR_SUCCESS);
    bool exists = false;
    check(posix_layer::registryKeyExists(text.text.data(), text.text.size(), DESKTOP, &exists) &&
          exists);
    check(after.compare(0, bytes.size(), bytes) == 0);
  }
  return 0;
}
