# Libraries of the 32-bit Windows build that Debian ships for Linux only, made in the build tree.
#
# Defines the targets the Linux build gets from pkg-config and find_package, under the same names:
# PkgConfig::ACE, Boost::headers, nlohmann_json::nlohmann_json and CLI11::CLI11 (through find_package) and
# GoogleTest's GTest::gtest, GTest::gmock, GTest::gmock_main.
include_guard(GLOBAL)

set(IDR210_WINDOWS_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows)
set(IDR210_WINDOWS_DEPS ${PROJECT_BINARY_DIR}/windows-deps)

# ACE: libACE.dll from Debian's source with ACE's own make build; build-ace keeps the result and
# builds nothing while it is up to date. It is the same release build in every build tree, so the
# preset package-windows takes the one of the preset windows.
# The mutation run's copies of the checkout take the checkout's (IDR210_ACE_BUILD_DIR in the
# environment).
if(DEFINED ENV{IDR210_ACE_BUILD_DIR})
    set(ace_build_dir $ENV{IDR210_ACE_BUILD_DIR})
else()
    set(ace_build_dir ${PROJECT_BINARY_DIR})
endif()
set(IDR210_ACE_BUILD_DIR ${ace_build_dir} CACHE PATH
    "The build tree whose ace-mingw folder holds ACE for Windows, built there if missing")
execute_process(COMMAND ${IDR210_WINDOWS_SCRIPTS}/build-ace ${IDR210_ACE_BUILD_DIR}
    RESULT_VARIABLE ace_result)
if(NOT ace_result EQUAL 0)
    message(FATAL_ERROR
        "ACE for Windows could not be built; see ${IDR210_ACE_BUILD_DIR}/ace-build.log")
endif()
set(IDR210_ACE_PREFIX ${IDR210_ACE_BUILD_DIR}/ace-mingw)
# Imported include folders count as system ones, so ACE's own warnings never meet -Werror.
add_library(PkgConfig::ACE SHARED IMPORTED GLOBAL)
set_target_properties(PkgConfig::ACE PROPERTIES
    IMPORTED_LOCATION ${IDR210_ACE_PREFIX}/bin/libACE.dll
    IMPORTED_IMPLIB ${IDR210_ACE_PREFIX}/lib/libACE.dll.a
    INTERFACE_INCLUDE_DIRECTORIES ${IDR210_ACE_PREFIX}/include
    INTERFACE_LINK_LIBRARIES "ws2_32;mswsock;iphlpapi;wsock32;netapi32")

# Boost's headers (Beast and Asio for `idr210 serve` and its tests): a folder of the build tree
# that holds only a link to /usr/include/boost, since /usr/include itself would hand mingw glibc's
# headers. Asio needs Winsock and its extensions.
set(IDR210_BOOST_INCLUDE ${IDR210_WINDOWS_DEPS}/boost-include)
file(MAKE_DIRECTORY ${IDR210_BOOST_INCLUDE})
file(CREATE_LINK /usr/include/boost ${IDR210_BOOST_INCLUDE}/boost SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(Boost::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${IDR210_BOOST_INCLUDE}
    INTERFACE_COMPILE_DEFINITIONS _WIN32_WINNT=0x0601
    INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")

# Header-only Debian packages: their package configs point at /usr/include, whose glibc headers
# must never reach the mingw compiler. Only each package's own header folder is copied, and
# find_package is pointed at a config that offers just that copy under the package's target name.
function(idr210_windows_header_package package target header_folder)
    set(include_dir ${IDR210_WINDOWS_DEPS}/${package}-include)
    file(COPY /usr/include/${header_folder} DESTINATION ${include_dir})
    file(WRITE ${IDR210_WINDOWS_DEPS}/${package}/${package}Config.cmake
        "if(NOT TARGET ${target})\n"
        "    add_library(${target} INTERFACE IMPORTED)\n"
        "    set_target_properties(${target} PROPERTIES\n"
        "        INTERFACE_INCLUDE_DIRECTORIES ${include_dir})\n"
        "endif()\n")
    set(${package}_DIR ${IDR210_WINDOWS_DEPS}/${package} CACHE PATH
        "${package} for the Windows build" FORCE)
endfunction()
idr210_windows_header_package(nlohmann_json nlohmann_json::nlohmann_json nlohmann)
idr210_windows_header_package(CLI11 CLI11::CLI11 CLI)

# GoogleTest from the source Debian's googletest package installs; built only when a test uses it.
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${IDR210_WINDOWS_DEPS}/googletest EXCLUDE_FROM_ALL SYSTEM)

# A new Wine prefix takes longer to make than gtest_discover_tests waits for a test program's
# list, so it is made now, once per build tree, before any test program runs.
if(CMAKE_CROSSCOMPILING_EMULATOR AND IDR210_BUILD_TESTS)
    execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} cmd.exe /c exit
        RESULT_VARIABLE wine_result)
    if(NOT wine_result EQUAL 0)
        message(FATAL_ERROR "Wine cannot run programs here (${CMAKE_CROSSCOMPILING_EMULATOR})")
    endif()
endif()
