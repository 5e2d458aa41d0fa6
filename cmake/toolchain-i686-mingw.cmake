# Cross toolchain for the product: 32-bit Windows, posix thread model
# (std::thread and std::mutex), everything linked statically.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER   i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  i686-w64-mingw32-windres)
# SSE2 (every x86 processor that runs a current 32-bit Windows has it)
# roughly halves the extraction time against x87 code. Windows guarantees
# only 4-byte stack alignment to callers such as hosts and thread entry
# points, so functions realign where their SSE spills need it.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs run under Wine in the project's own 32-bit prefix (made by
# scripts/setup.sh; scripts/test.sh keeps its server running meanwhile).
get_filename_component(XQ_WINEPREFIX "${CMAKE_CURRENT_LIST_DIR}/../build/wineprefix" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR
    "env;WINEPREFIX=${XQ_WINEPREFIX};WINEARCH=win32;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;wine")
