# Debian packages, split the way Debian splits a library:
#   libkelvara3     the shared library                   (component runtime)
#   libkelvara-simulator3
#                   the simulator's shared library, for
#                   C and ctypes callers                 (component simulator)
#   libkelvara-dev  headers, namelinks, CMake package, .pc,
#                   the simulator's static library       (component development)
#   kelvara-tools   the tool, its man page, the udev rule
#                   and udev helper                      (component tools)
#   python3-kelvara the Python package kelvara           (component python)
# scripts/package.sh configures a build for /usr with KELVARA_DEB_PACKAGES on
# and runs cpack. Linux only: other systems get no packaging rules.
if(NOT KELVARA_DEB_PACKAGES)
    return()
endif()
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    message(FATAL_ERROR "KELVARA_DEB_PACKAGES builds Debian packages, on Linux only")
endif()

set(KELVARA_DEB_MAINTAINER "The Kelvara developers <kelvara@example.org>"
    CACHE STRING "Maintainer field of the Debian packages")
set(KELVARA_DEB_REVISION 1 CACHE STRING "Debian revision of the packages")
set(KELVARA_DEB_SOURCE kelvara)
set(KELVARA_DEB_VERSION "${PROJECT_VERSION}-${KELVARA_DEB_REVISION}")
set(runtime_package libkelvara${PROJECT_VERSION_MAJOR})
set(simulator_package libkelvara-simulator${PROJECT_VERSION_MAJOR})
set(development_package libkelvara-dev)
set(tools_package kelvara-tools)
set(python_package python3-kelvara)
set(KELVARA_DEB_COMPONENTS runtime simulator development tools)
if(TARGET kelvara_python)
    list(APPEND KELVARA_DEB_COMPONENTS python)
endif()

# Every package carries its copyright file and a compressed changelog in
# /usr/share/doc/<package>, as Debian policy asks.
string(TIMESTAMP KELVARA_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(packaging/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian
    @ONLY)
find_program(KELVARA_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz
    COMMAND ${KELVARA_GZIP} -9nf -k ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian VERBATIM)
add_custom_target(kelvara_deb_changelog ALL
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz)
foreach(component IN LISTS KELVARA_DEB_COMPONENTS)
    install(FILES packaging/debian/copyright
        ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${${component}_package}
        COMPONENT ${component})
endforeach()

# The library package tells ldconfig through a trigger. Its own maintainer
# scripts, which do nothing, stand in for those cpack would write to call
# ldconfig directly.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/runtime/triggers "activate-noawait ldconfig\n")
foreach(script postinst postrm)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/runtime/${script} "#!/bin/sh\nset -e\n")
endforeach()

# Binaries go as Debian ships them: the static archive without debugging
# sections, programs and the library without the compilers' .comment notes
# (cpack strips the rest).
function(kelvara_deb_strip component file)
    install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" ${ARGN}
        \"\$ENV{DESTDIR}${file}\" COMMAND_ERROR_IS_FATAL ANY)" COMPONENT ${component})
endfunction()
kelvara_deb_strip(development "${CMAKE_INSTALL_FULL_LIBDIR}/$<TARGET_FILE_NAME:kelvara_sim>"
    --strip-debug --remove-section=.comment --enable-deterministic-archives)
kelvara_deb_strip(runtime "${CMAKE_INSTALL_FULL_LIBDIR}/$<TARGET_FILE_NAME:kelvara>"
    --remove-section=.comment)
kelvara_deb_strip(simulator "${CMAKE_INSTALL_FULL_LIBDIR}/$<TARGET_FILE_NAME:kelvara_sim_c>"
    --remove-section=.comment)
if(TARGET kelvara_tool)
    kelvara_deb_strip(tools "${CMAKE_INSTALL_FULL_BINDIR}/$<TARGET_FILE_NAME:kelvara_tool>"
        --remove-section=.comment)
endif()
if(TARGET kelvara_udev_id)
    kelvara_deb_strip(tools "${CMAKE_INSTALL_PREFIX}/lib/udev/$<TARGET_FILE_NAME:kelvara_udev_id>"
        --remove-section=.comment)
endif()
if(TARGET kelvara_python)
    kelvara_deb_strip(python
        "${CMAKE_INSTALL_PREFIX}/${KELVARA_PYTHON_INSTALL_DIR}/kelvara/$<TARGET_FILE_NAME:kelvara_python>"
        --remove-section=.comment)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvara)
set(CPACK_PACKAGE_VENDOR "The Kelvara developers")
set(CPACK_PACKAGE_CONTACT "${KELVARA_DEB_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${KELVARA_DEB_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${KELVARA_DEB_REVISION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVARA_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE ${KELVARA_DEB_SOURCE})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
# dpkg-shlibdeps names the system libraries each package needs; it cannot
# see libkelvara3, which is built here, so the tool names it itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_CURRENT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# Descriptions: the summary, then paragraphs; cpack indents them.
set(about "Kelvara finds USB touch-screen controllers that present themselves as HID
devices with several top-level collections, keeps that set current as they
are plugged and unplugged, decodes their multi-contact touch reports on its
own threads into callbacks, sends vendor commands and runs factory tests.
")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_BINARY_DIR}/debian/runtime/triggers
    ${CMAKE_CURRENT_BINARY_DIR}/debian/runtime/postinst
    ${CMAKE_CURRENT_BINARY_DIR}/debian/runtime/postrm)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "SDK for USB touch-screen controllers - shared library\n${about}\nThis package holds the shared library.")

# Like the library, it tells ldconfig through the same trigger.
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME ${simulator_package})
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_DEPENDS "${runtime_package} (= ${KELVARA_DEB_VERSION})")
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_CONTROL_EXTRA ${CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA})
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_SIMULATOR_DESCRIPTION
    "SDK for USB touch-screen controllers - simulator library\n${about}
This package holds the simulator's shared library: virtual controllers,
their gestures and recorded sessions for an application's tests without
hardware, through a C interface that C programs and Python's ctypes call.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${development_package})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${runtime_package} (= ${KELVARA_DEB_VERSION}), ${simulator_package} (= ${KELVARA_DEB_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "SDK for USB touch-screen controllers - development files\n${about}
This package holds the headers, the CMake package, the pkg-config file
and the simulator's static library of virtual controllers for testing
without hardware.")

# The tools package creates the kelvara group of its sysusers.d file when
# installed, not only at the next boot.
if(TARGET kelvara_udev_id)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/tools/postinst [=[#!/bin/sh
set -e
if [ "$1" = configure ] && command -v systemd-sysusers >/dev/null 2>&1; then
    systemd-sysusers kelvara.conf
fi
]=])
    set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/tools/postinst)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${tools_package})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${runtime_package} (>= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "SDK for USB touch-screen controllers - command-line tool\n${about}
This package holds the kelvara tool, which lists, inspects, configures,
watches and tests controllers from the shell.")

# The extension is built for one Python version, as Debian's python3
# packages name it.
if(TARGET kelvara_python)
    set(python_version ${KELVARA_PYTHON_VERSION_MAJOR}.${KELVARA_PYTHON_VERSION_MINOR})
    math(EXPR python_next_minor "${KELVARA_PYTHON_VERSION_MINOR} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${python_package})
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "${runtime_package} (= ${KELVARA_DEB_VERSION}), python3 (>= ${python_version}~), python3 (<< ${KELVARA_PYTHON_VERSION_MAJOR}.${python_next_minor})")
    set(CPACK_COMPONENT_PYTHON_DESCRIPTION
        "SDK for USB touch-screen controllers - Python 3 package\n${about}
This package holds the Python 3 package kelvara: the commands, the
controllers' events for 'for' and 'async for', and the simulator of
virtual controllers, with type stubs.")
endif()

include(CPack)
