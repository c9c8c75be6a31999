# SPDX-License-Identifier: MIT
# `make uninstall`: cmake -P HamonUninstall.cmake, with PREFIX and DESTDIR in
# the environment as `make install` had them. Removes the files and links that
# installing added, and nothing else: no folder, since folders such as bin/ or
# libexec/xscreensaver/ also hold other programs' files.
include(${CMAKE_CURRENT_LIST_DIR}/HamonInstallFiles.cmake)

set(prefix "$ENV{PREFIX}")
if(NOT IS_ABSOLUTE "${prefix}")
  message(FATAL_ERROR "PREFIX must be an absolute path, not \"${prefix}\"")
endif()
string(REGEX REPLACE "/+$" "" prefix "${prefix}")

set(failed "")
foreach(file IN LISTS HAMON_INSTALLED_FILES)
  set(path "$ENV{DESTDIR}${prefix}/${file}")
  # IS_SYMLINK as well: EXISTS follows a link, and a link whose program is
  # already gone must still go.
  if(IS_SYMLINK "${path}" OR (EXISTS "${path}" AND NOT IS_DIRECTORY "${path}"))
    message(STATUS "Removing: ${path}")
    file(REMOVE "${path}")
    if(IS_SYMLINK "${path}" OR EXISTS "${path}")
      list(APPEND failed "${path}")
    endif()
  elseif(IS_DIRECTORY "${path}")
    message(STATUS "Not removing the folder ${path}")
    list(APPEND failed "${path}")
  else()
    message(STATUS "Not installed: ${path}")
  endif()
endforeach()
if(failed)
  string(REPLACE ";" "\n  " failed "${failed}")
  message(FATAL_ERROR "Could not remove:\n  ${failed}")
endif()
