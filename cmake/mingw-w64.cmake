# Cross build for 64-bit Windows with Debian's MinGW-w64 (POSIX threads).
# The libraries Debian does not ship for MinGW are cross-built by
# scripts/windows-deps into BRISQUEL_WINDOWS_PREFIX (a cache folder); the
# test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

# Also read again inside try_compile, where only the environment survives.
if(NOT BRISQUEL_WINDOWS_PREFIX)
  set(BRISQUEL_WINDOWS_PREFIX "$ENV{BRISQUEL_WINDOWS_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRISQUEL_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${BRISQUEL_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(BRISQUEL_WINE NAMES wine wine64)
if(BRISQUEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRISQUEL_WINE})
endif()
