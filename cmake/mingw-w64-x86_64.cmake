# Cross-builds korvel.dll and the test suite for Windows x86-64 with Debian's mingw-w64 (posix
# thread model), and runs the test executables under wine.
#
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Every executable and DLL is linked statically against the GCC, C++ and winpthread runtimes, so
# nothing but korvel.dll itself and the system's KERNEL32.dll and C runtime is needed to run it.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVEL_MINGW_TARGET x86_64-w64-mingw32)

find_program(KORVEL_MINGW_CXX NAMES ${KORVEL_MINGW_TARGET}-g++-posix REQUIRED)
find_program(KORVEL_MINGW_CC NAMES ${KORVEL_MINGW_TARGET}-gcc-posix REQUIRED)
find_program(KORVEL_MINGW_WINDRES NAMES ${KORVEL_MINGW_TARGET}-windres)
set(CMAKE_CXX_COMPILER ${KORVEL_MINGW_CXX})
# GoogleTest's own project enables C as well.
set(CMAKE_C_COMPILER ${KORVEL_MINGW_CC})
if(KORVEL_MINGW_WINDRES)
    set(CMAKE_RC_COMPILER ${KORVEL_MINGW_WINDRES})
endif()

# Libraries and headers come from the mingw-w64 sysroot only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KORVEL_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll beside anything we build.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test executables run under wine, through a wrapper that keeps wine's state in a prefix inside
# the build tree (nothing in $HOME is touched), silences wine's own diagnostics and sets the
# prefix up once, under a lock, before the first program runs in it.
find_program(KORVEL_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine
    DOC "wine loader used to run the cross-built test executables")
if(KORVEL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        /bin/sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix ${KORVEL_WINE})
else()
    message(WARNING "wine not found: the Windows test executables can be built but not run "
        "(install Debian's wine64)")
endif()
