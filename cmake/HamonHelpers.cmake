# SPDX-License-Identifier: MIT
# Small helpers shared by the folders' CMakeLists.

# GoogleTest: the system's package natively; built from Debian's source
# package (/usr/src/googletest) for the cross build.
macro(hamon_find_gtest)
  if(NOT TARGET GTest::gtest_main)
    if(CMAKE_CROSSCOMPILING)
      set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
      add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
      # GoogleTest's own sources are not held to our warning flags.
      foreach(t gtest gtest_main)
        target_compile_options(${t} PRIVATE -Wno-error)
      endforeach()
      # mingw-w64's win32 thread model has no std::mutex, which GoogleTest's
      # Notification needs; an event-based one stands in.
      target_compile_definitions(gtest PUBLIC GTEST_HAS_NOTIFICATION_=1)
      target_compile_options(gtest PUBLIC
        -include ${CMAKE_SOURCE_DIR}/cmake/mingw-gtest-notification.h)
      # Newer GoogleTest sources define these aliases themselves.
      if(NOT TARGET GTest::gtest)
        add_library(GTest::gtest ALIAS gtest)
        add_library(GTest::gtest_main ALIAS gtest_main)
      endif()
    else()
      find_package(GTest REQUIRED)
    endif()
  endif()
  # Every call: the module's script location is a variable of the caller's scope.
  include(GoogleTest)
endmacro()

# hamon_add_unit_test(NAME SOURCES ... LIBS ... [LABELS ...])
# A GoogleTest program. Natively each test case is registered with label
# "unit"; in the Windows build the whole program is one test run under Wine
# (through CMAKE_CROSSCOMPILING_EMULATOR) with labels "unit" and "wine".
function(hamon_add_unit_test name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  hamon_find_gtest()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "unit;wine;${arg_LABELS}")
    hamon_wine_test_properties(${name})  # from WineTesting.cmake, via the toolchain file
  else()
    # Labels go on the discovered tests from a file CTest reads after their
    # list: through gtest_discover_tests' PROPERTIES a list value loses its
    # separators on the way, so only the first label would arrive.
    gtest_discover_tests(${name} TEST_LIST ${name}_TESTS DISCOVERY_TIMEOUT 30)
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file}
      "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"unit;${arg_LABELS}\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()
