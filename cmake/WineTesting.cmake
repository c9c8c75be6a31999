# SPDX-License-Identifier: MIT
# Included by the toolchain file: the Windows test programs run under Wine in
# a throw-away prefix of the build tree (scripts/wine-run), and every test
# that does joins the "wine_prefix" fixture, whose setup starts a keeper
# program so the prefix's desktop stays up for the whole run.
get_filename_component(HAMON_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${HAMON_WINE_RUN};--prefix;${CMAKE_BINARY_DIR}/wineprefix")

function(hamon_wine_test_properties name)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT 120)
endfunction()
