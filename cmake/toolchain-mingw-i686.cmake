# Cross build for 32-bit Windows with Debian's mingw-w64 (i686, POSIX threads), run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(IDR210_MINGW_TRIPLET i686-w64-mingw32)
# The -posix compilers: their libstdc++ has std::thread and std::mutex, and every library of the
# build must share one C++ runtime.
set(CMAKE_C_COMPILER ${IDR210_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${IDR210_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${IDR210_MINGW_TRIPLET}-windres)

# Libraries and headers come from the mingw-w64 tree (and the build tree's own ACE) only, never
# from the Linux system; build tools are still the build machine's. A toolchain file belongs to the
# top-level build, before any project() has set PROJECT_BINARY_DIR: CMAKE_BINARY_DIR is its own.
set(CMAKE_FIND_ROOT_PATH /usr/${IDR210_MINGW_TRIPLET} ${CMAKE_BINARY_DIR}/ace-mingw)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest, gtest_discover_tests and try_run start the .exe files through Wine, in a prefix of this
# build tree.
get_filename_component(IDR210_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run
    ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${IDR210_WINE_RUN} ${CMAKE_BINARY_DIR})
