# Cross-building for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads variant, which has
# std::thread), the programs run under wine: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TANDEL_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TANDEL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TANDEL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TANDEL_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TANDEL_MINGW})
# A Qt built for the target (scripts/windows-qt.sh) is searched as part of the target's root.
if(TANDEL_QT_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TANDEL_QT_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests and test discovery run the programs under wine.
find_program(TANDEL_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TANDEL_WINE})
