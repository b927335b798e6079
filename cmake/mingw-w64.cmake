# What both Windows toolchain files share: Debian's mingw-w64 for XHS_MINGW_TRIPLE, posix
# thread model (std::thread and std::mutex come from winpthreads and work as on Linux).
# XHS_WINDOWS_DEPS names the prefix where scripts/windows installed PCRE2 and GoogleTest.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${XHS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${XHS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${XHS_MINGW_TRIPLE}-windres)

# Libraries and headers only from the mingw sysroot and our own prefix, never from Linux.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES XHS_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${XHS_MINGW_TRIPLE} ${XHS_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine (scripts/windows sets WINEPREFIX).
find_program(XHS_WINE wine)
if(XHS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${XHS_WINE})
endif()
