# Cross build of the 32-bit x86 Windows console program with Debian's
# mingw-w64 (package g++-mingw-w64-i686). Test programs run under Wine.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(_fibonacci_mingw i686-w64-mingw32)
# The POSIX thread model: GoogleTest needs std::mutex, which GCC 12's win32
# model lacks. Static linking keeps its thread runtime out of the DLL list.
set(CMAKE_C_COMPILER ${_fibonacci_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_fibonacci_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_fibonacci_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_fibonacci_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine runs the test programs in a prefix of the build tree's own, quietly,
# without a display, and without offering to download its .NET or HTML
# engines. Its Wayland driver (Wine 9 and newer) stays off: with no
# Wayland session it writes an error onto the console under test.
# LC_ALL=C keeps the command processor's texts in English.
find_program(FIBONACCI_WINE wine)
if(FIBONACCI_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix" WINEDEBUG=-all
      "WINEDLLOVERRIDES=mscoree,mshtml,winewayland.drv=" LC_ALL=C DISPLAY= ${FIBONACCI_WINE})
endif()
unset(_fibonacci_mingw)
