# SPDX-License-Identifier: MIT
# Cross-compiles Velmo for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64-posix).
# The tests run through wine, which ctest calls for every test program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELMO_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model: the C++ library's threads and mutexes work.
find_program(CMAKE_C_COMPILER NAMES ${VELMO_MINGW_PREFIX}-gcc-posix ${VELMO_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VELMO_MINGW_PREFIX}-g++-posix ${VELMO_MINGW_PREFIX}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VELMO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELMO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One velmo.exe that needs no DLL beside it: the C and C++ runtimes and the thread library linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Our wrapper around wine keeps its own prefix, made once, so that tests never touch ~/.wine.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
endif()
