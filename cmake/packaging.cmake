# CPack: a Debian package on Linux (cpack -G DEB), a ZIP of the DLLs and headers for Windows
# (cpack -G ZIP from the windows build). scripts/package makes both and checks their contents.
set(CPACK_PACKAGE_NAME hardware_IDR210)
set(CPACK_PACKAGE_VENDOR "hardware_IDR210 developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IDR210 identity card reader module of the host")
# One paragraph in lines short enough for Debian's extended description.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A plug-in module with which the host application drives one IDR210 reader:\n"
    "it reads second-generation resident identity cards (the text fields and the\n"
    "portrait) and the serial numbers of IC cards through the reader maker's SDK\n"
    "and the host's framework. The package holds the module, its headers and CMake\n"
    "package configuration, stand-ins of the host framework and of the SDK (a\n"
    "simulated reader) in the module's own folder, the command-line host idr210,\n"
    "and a systemd user unit of its loopback HTTP service for web pages.")
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Release builds, stripped (scripts/package builds the presets package and package-windows).
set(CPACK_STRIP_FILES ON)
set(IDR210_PACKAGE_MAINTAINER "hardware_IDR210 developers <hardware-idr210@example.invalid>"
    CACHE STRING "The Debian package's Maintainer field")

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME hardware_IDR210-${PROJECT_VERSION}-win32)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    # Debian's names: lower case, no underscore.
    set(CPACK_DEBIAN_PACKAGE_NAME hardware-idr210)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${IDR210_PACKAGE_MAINTAINER})
    set(CPACK_DEBIAN_PACKAGE_SECTION devel)
    # dpkg-shlibdeps names the packages of the system libraries (ACE, libstdc++, libc); the
    # stand-ins it finds in the package's own private folder.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
        ${CPACK_PACKAGING_INSTALL_PREFIX}/${IDR210_INSTALL_MODULEDIR})
    # The headers include ACE's, and the package configuration finds ACE through pkg-config.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libace-dev, pkg-config")
endif()

include(CPack)
