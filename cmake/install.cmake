# What `cmake --install` puts under the prefix, in four components and, on Windows, a fifth:
#   module    the module library, its headers (the chief header and the host's and SDK's
#             declarations it is built against), the package configuration, the documentation;
#   standins  the host framework stand-in, the simulated SDK and the call journal they share,
#             each an imported target of its own, for hosts without a framework or a reader;
#   recording the recording SDK library, in a recording/ folder of its own;
#   cli       the command-line host idr210 (idr210.exe and its windowless twin idr210w.exe
#             beside the DLL on Windows) and, on POSIX systems, its man page, its bash
#             completion and the systemd user unit of its service;
#   runtime   on Windows, the DLLs idr210.exe needs that a host application brings: ACE's and
#             mingw's C++ runtime.
# A real host installs the component "module" alone.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# CMake strips the targets it installs when the install strips (install/strip, CPACK_STRIP_FILES),
# never a file installed as a file: these, installed in `destination` before, are stripped then too.
function(idr210_strip_when_installed destination component)
    foreach(file IN LISTS ARGN)
        get_filename_component(name ${file} NAME)
        install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
endif()" COMPONENT ${component})
    endforeach()
endfunction()

set(IDR210_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/hardware_IDR210)
set(IDR210_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/hardware_IDR210)
if(WIN32)
    # The DLL beside the programs, its import library under lib, the simulated SDK in a folder of
    # its own that a desk with the maker's sdtapi.dll leaves unused. The host framework stand-in
    # and its journal lie beside the programs, which import them (they are the host of
    # idr210.exe); their import libraries lie with the simulated SDK's.
    set(IDR210_INSTALL_MODULEDIR ${CMAKE_INSTALL_BINDIR})
    set(IDR210_INSTALL_FRAMEWORKDIR ${CMAKE_INSTALL_BINDIR})
    set(IDR210_INSTALL_STANDINDIR simulator)
    set(IDR210_INSTALL_STANDINLIBDIR simulator)
else()
    # A plug-in and stand-ins of libraries that a real host brings itself: a private folder, not
    # the loader's search path. Every library and the program find one another there by $ORIGIN.
    set(IDR210_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/hardware_IDR210)
    set(IDR210_INSTALL_FRAMEWORKDIR ${IDR210_INSTALL_MODULEDIR})
    set(IDR210_INSTALL_STANDINDIR ${IDR210_INSTALL_MODULEDIR})
    set(IDR210_INSTALL_STANDINLIBDIR ${IDR210_INSTALL_MODULEDIR})
    set_target_properties(hardware_IDR210 host_framework sdtapi call_journal PROPERTIES
        INSTALL_RPATH "$ORIGIN")
endif()

# The module, and the declarations its chief header includes by their paths from the checkout's
# root ("host/hardware.h"): the include folder is that root.
install(TARGETS hardware_IDR210 host_framework_api sdtapi_api
    EXPORT hardware_IDR210Targets
    RUNTIME DESTINATION ${IDR210_INSTALL_MODULEDIR} COMPONENT module
    LIBRARY DESTINATION ${IDR210_INSTALL_MODULEDIR} COMPONENT module
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT module
    INCLUDES DESTINATION ${IDR210_INSTALL_INCLUDEDIR})
install(FILES module/hardware_IDR210.h module/host_values.h
    DESTINATION ${IDR210_INSTALL_INCLUDEDIR}/module COMPONENT module)
install(DIRECTORY host/ DESTINATION ${IDR210_INSTALL_INCLUDEDIR}/host COMPONENT module
    FILES_MATCHING PATTERN "*.h" PATTERN framework EXCLUDE)
install(DIRECTORY sdk/ DESTINATION ${IDR210_INSTALL_INCLUDEDIR}/sdk COMPONENT module
    FILES_MATCHING PATTERN "*.h" PATTERN simulator EXCLUDE)
install(EXPORT hardware_IDR210Targets
    NAMESPACE hardware_IDR210::
    DESTINATION ${IDR210_INSTALL_CMAKEDIR} COMPONENT module)

install(TARGETS host_framework call_journal
    EXPORT hardware_IDR210StandinsTargets
    RUNTIME DESTINATION ${IDR210_INSTALL_FRAMEWORKDIR} COMPONENT standins
    LIBRARY DESTINATION ${IDR210_INSTALL_FRAMEWORKDIR} COMPONENT standins
    ARCHIVE DESTINATION ${IDR210_INSTALL_STANDINLIBDIR} COMPONENT standins)
install(TARGETS sdtapi
    EXPORT hardware_IDR210StandinsTargets
    RUNTIME DESTINATION ${IDR210_INSTALL_STANDINDIR} COMPONENT standins
    LIBRARY DESTINATION ${IDR210_INSTALL_STANDINDIR} COMPONENT standins
    ARCHIVE DESTINATION ${IDR210_INSTALL_STANDINLIBDIR} COMPONENT standins)
if(WIN32)
    # The import library of the simulated SDK's plain-named __stdcall functions (sdk/simulator).
    install(FILES $<TARGET_PROPERTY:sdtapi,IDR210_STDCALL_IMPLIB>
        DESTINATION ${IDR210_INSTALL_STANDINLIBDIR} COMPONENT standins)
    target_link_libraries(sdtapi INTERFACE
        $<INSTALL_INTERFACE:$<INSTALL_PREFIX>/${IDR210_INSTALL_STANDINLIBDIR}/libsdtapi_stdcall.a>)
endif()
install(EXPORT hardware_IDR210StandinsTargets
    NAMESPACE hardware_IDR210::
    DESTINATION ${IDR210_INSTALL_CMAKEDIR} COMPONENT standins)

# The recording SDK library in a folder of its own, so that it is never taken for the maker's
# library: recording/ in the ZIP, recording/ of the module's private folder on Linux.
if(WIN32)
    install(FILES $<TARGET_FILE:recording_sdtapi> DESTINATION recording COMPONENT recording)
    idr210_strip_when_installed(recording recording $<TARGET_FILE_NAME:recording_sdtapi>)
else()
    install(TARGETS recording_sdtapi
        LIBRARY DESTINATION ${IDR210_INSTALL_MODULEDIR}/recording COMPONENT recording)
endif()

configure_package_config_file(cmake/hardware_IDR210Config.cmake.in
    ${PROJECT_BINARY_DIR}/package/hardware_IDR210Config.cmake
    INSTALL_DESTINATION ${IDR210_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/hardware_IDR210ConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/hardware_IDR210Config.cmake
    ${PROJECT_BINARY_DIR}/package/hardware_IDR210ConfigVersion.cmake
    DESTINATION ${IDR210_INSTALL_CMAKEDIR} COMPONENT module)

# What idr210.exe needs beside it at a desk that has no host application, which would bring them:
# ACE's DLL and mingw's C++ runtime, in bin/ with the programs, which import them. The Debian
# packages they come from give their notices.
set(notice_packages libace-dev nlohmann-json3-dev libcli11-dev libboost1.74-dev)
if(WIN32)
    set(runtime_dlls ${IDR210_ACE_PREFIX}/bin/libACE.dll)
    foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
            OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${dll_path}" OR NOT EXISTS "${dll_path}")
            message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
        endif()
        file(REAL_PATH ${dll_path} dll_path)
        execute_process(COMMAND dpkg-query -S ${dll_path}
            OUTPUT_VARIABLE owner RESULT_VARIABLE owner_result OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT owner_result EQUAL 0 OR NOT owner MATCHES "^([^:]+):")
            message(FATAL_ERROR "No Debian package owns ${dll_path}")
        endif()
        list(APPEND runtime_dlls ${dll_path})
        list(APPEND notice_packages ${CMAKE_MATCH_1})
    endforeach()
    list(REMOVE_DUPLICATES notice_packages)
    install(FILES ${runtime_dlls} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    # Debian's mingw runtime keeps its debugging information: libstdc++-6.dll is 21 MB with it.
    idr210_strip_when_installed(${CMAKE_INSTALL_BINDIR} runtime ${runtime_dlls})
endif()

# The notices of the libraries whose code the package's programs and libraries carry, compiled in
# from their headers or beside them in runtime/: each as Debian's copyright file of the package
# gives it.
set(notices ${PROJECT_BINARY_DIR}/package/THIRD-PARTY-NOTICES.txt)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(WRITE ${notices}
    "The libraries and programs of hardware_IDR210 contain code of the libraries below, under\n"
    "their licences. Each notice is the copyright file of the Debian package named before it;\n"
    "Boost's is the part of it that covers the Boost libraries the programs carry.\n")
foreach(package IN LISTS notice_packages)
    set(copyright /usr/share/doc/${package}/copyright)
    if(NOT EXISTS ${copyright})
        message(FATAL_ERROR "${copyright} is missing: is ${package} installed?")
    endif()
    if(package STREQUAL "libboost1.74-dev")
        # All of Boost's notices are 2 MB; the programs carry a few of its header libraries.
        execute_process(COMMAND ${Python3_EXECUTABLE}
            ${PROJECT_SOURCE_DIR}/packaging/notices/copyright_subset.py ${copyright}
            ${PROJECT_SOURCE_DIR}/packaging/notices/boost-libraries.txt
            OUTPUT_VARIABLE notice RESULT_VARIABLE subset_result)
        if(NOT subset_result EQUAL 0)
            message(FATAL_ERROR "The notice of Boost's libraries could not be made from ${copyright}")
        endif()
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
            ${PROJECT_SOURCE_DIR}/packaging/notices/boost-libraries.txt)
    else()
        file(READ ${copyright} notice)
    endif()
    file(APPEND ${notices} "\n==== ${package}\n\n${notice}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${copyright})
endforeach()
install(FILES ${notices} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT module)

if(NOT WIN32)
    # What Debian looks for in a package's documents: the copyright file (the package's own
    # notice, then the same notices) and the changelog, whose newest entry is this version's.
    file(READ ${notices} notices_text)
    file(WRITE ${PROJECT_BINARY_DIR}/package/copyright
        "hardware_IDR210 ${PROJECT_VERSION}: the IDR210 card reader module of the host, its\n"
        "stand-ins and the command-line host idr210.\n\n"
        "Copyright: the hardware_IDR210 developers\n\n${notices_text}")
    set(changelog ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
    file(STRINGS ${changelog} newest LIMIT_COUNT 1)
    if(NOT newest MATCHES "^hardware-idr210 \\(${PROJECT_VERSION}\\) ")
        message(FATAL_ERROR "${changelog} begins with \"${newest}\", not an entry of version "
            "${PROJECT_VERSION}: give the version its entry there")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
    set(changelog_gz ${PROJECT_BINARY_DIR}/package/changelog.gz)
    add_custom_command(OUTPUT ${changelog_gz}
        COMMAND ${CMAKE_COMMAND} -E copy ${changelog} ${PROJECT_BINARY_DIR}/package/changelog
        COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/package/changelog
        DEPENDS ${changelog})
    add_custom_target(idr210_changelog ALL DEPENDS ${changelog_gz})
    install(FILES ${PROJECT_BINARY_DIR}/package/copyright ${changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT module)
endif()

# The documents keep their places relative to one another, so that their links hold; the
# simulator's example scenarios come along for idr210 --scenario, the schema of its JSON beside the
# document that describes it.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT module)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT module
    FILES_MATCHING PATTERN "*.md" PATTERN "*.schema.json")
install(FILES fuzz/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/fuzz COMPONENT module)
install(FILES sdk/simulator/SCENARIOS.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/sdk/simulator
    COMPONENT module)
install(DIRECTORY sdk/simulator/scenarios DESTINATION ${CMAKE_INSTALL_DOCDIR}/sdk/simulator
    COMPONENT module)

if(WIN32)
    # The program finds the module beside itself (GetModuleFileNameW), as the DLL's own folder.
    install(TARGETS idr210 RUNTIME DESTINATION ${IDR210_INSTALL_MODULEDIR} COMPONENT cli)
    # idr210w.exe: the same program for the Windows subsystem, which the system starts without a
    # console, as the service's autostart at logon must start. Only the subsystem field of the
    # file differs (objcopy --subsystem).
    set(idr210w ${PROJECT_BINARY_DIR}/bin/idr210w.exe)
    add_custom_command(OUTPUT ${idr210w}
        COMMAND ${CMAKE_OBJCOPY} --subsystem windows $<TARGET_FILE:idr210> ${idr210w}
        DEPENDS idr210
        COMMENT "idr210w.exe, idr210.exe for the Windows subsystem")
    add_custom_target(idr210w ALL DEPENDS ${idr210w})
    install(PROGRAMS ${idr210w} DESTINATION ${IDR210_INSTALL_MODULEDIR} COMPONENT cli)
    idr210_strip_when_installed(${IDR210_INSTALL_MODULEDIR} cli ${idr210w})
else()
    # The program finds the module beside itself (/proc/self/exe, which names the file a link
    # points at): it lives in the module's folder, and bin holds a link to it.
    install(TARGETS idr210 RUNTIME DESTINATION ${IDR210_INSTALL_MODULEDIR} COMPONENT cli)
    set_target_properties(idr210 PROPERTIES INSTALL_RPATH "$ORIGIN")
    file(RELATIVE_PATH idr210_link_target /${CMAKE_INSTALL_BINDIR}
        /${IDR210_INSTALL_MODULEDIR}/idr210)
    file(CREATE_LINK ${idr210_link_target} ${PROJECT_BINARY_DIR}/package/idr210 SYMBOLIC)
    install(FILES ${PROJECT_BINARY_DIR}/package/idr210 DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT cli)
    # Found by bash-completion when idr210 is first completed.
    install(FILES tools/completion/idr210.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME idr210
        COMPONENT cli)
    # The service as a systemd user unit, in the folder the user's systemd reads below the prefix
    # (lib/, never the multiarch one). It names the program and the documents under the prefix
    # the build was configured with, /usr in the Debian package.
    configure_file(packaging/systemd/idr210-serve.service.in
        ${PROJECT_BINARY_DIR}/package/idr210-serve.service @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/package/idr210-serve.service
        DESTINATION lib/systemd/user COMPONENT cli)

    # The man page, made by Debian's help2man from the program's --help, with a section of every
    # subcommand and its options from the subcommand's own --help. The version is given, as
    # --version also names the module and SDK library of the build folder.
    option(IDR210_MAN_PAGE "Make the man page of idr210 with help2man" ON)
    if(IDR210_MAN_PAGE)
        find_program(IDR210_HELP2MAN help2man REQUIRED)
        find_package(Python3 REQUIRED COMPONENTS Interpreter)
        set(man_page ${PROJECT_BINARY_DIR}/package/idr210.1)
        set(man_subcommands ${PROJECT_SOURCE_DIR}/packaging/man_subcommands.py)
        add_custom_command(OUTPUT ${man_page}.gz
            COMMAND Python3::Interpreter ${man_subcommands} $<TARGET_FILE:idr210>
                ${man_page}.subcommands
            COMMAND ${IDR210_HELP2MAN} --no-info
                --name "use the IDR210 card reader module from a terminal"
                --version-string "idr210 ${PROJECT_VERSION}"
                --include ${man_page}.subcommands
                --output ${man_page} $<TARGET_FILE:idr210>
            COMMAND gzip -9nf ${man_page}
            DEPENDS idr210 ${man_subcommands}
            COMMENT "Man page of idr210")
        add_custom_target(idr210_man_page ALL DEPENDS ${man_page}.gz)
        install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
    endif()
endif()
