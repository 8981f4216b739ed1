# SPDX-License-Identifier: MIT
# Installation and the .deb and .rpm made from it. Both packages hold the same
# files: the stripped binary, the manual page and the changelog compressed as
# Debian asks (gzip -9n: no name, no time stamp), and the machine-readable
# copyright file, which carries the license.
include(GNUInstallDirs)

set(LINE_ECHO_MAINTAINER "line-echo maintainers <maintainers@line-echo.invalid>"
    CACHE STRING "Name and address of whoever publishes the packages")

# Packages built from the same sources are the same bit for bit: every time
# stamp in them is this one, from the environment when set, else from the last
# commit, else the date of the release.
set(line_echo_epoch 1797768000)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(line_echo_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE line_echo_git_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE line_echo_git_status ERROR_QUIET)
    if(line_echo_git_status EQUAL 0 AND line_echo_git_epoch MATCHES "^[0-9]+$")
      set(line_echo_epoch ${line_echo_git_epoch})
    endif()
  endif()
endif()

find_program(GZIP gzip REQUIRED)
set(pkg ${PROJECT_SOURCE_DIR}/packaging)
configure_file(line-echo.1 line-echo.1 @ONLY)
configure_file(${pkg}/changelog.in changelog @ONLY)
foreach(doc line-echo.1 changelog)
  add_custom_command(OUTPUT ${doc}.gz
                     COMMAND ${GZIP} -9nf -k ${doc}
                     DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${doc}
                     WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endforeach()
add_custom_target(line-echo-docs ALL DEPENDS line-echo.1.gz changelog.gz)

set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/line-echo)
install(TARGETS line-echo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/line-echo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${pkg}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${docdir})
install(FILES ${pkg}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME line-echo)

set(CPACK_PACKAGE_NAME line-echo)
set(CPACK_PACKAGE_CONTACT "${LINE_ECHO_MAINTAINER}")
set(CPACK_PACKAGE_VENDOR "The line-echo authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy myFileIn.txt to standard output line by line")
set(CPACK_PACKAGE_DESCRIPTION
    "line-echo copies the file myFileIn.txt in the current working directory to\n"
    "standard output one line at a time, writing each line as soon as it has\n"
    "been read. The output is the input, byte for byte, followed by one further\n"
    "newline. Failed reads and writes are reported through the exit status.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB RPM)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The staged binary is stripped once, as dh_strip does: symbols, and the
# compiler's name and version too.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-staging.cmake)
set(CPACK_LINE_ECHO_STRIP ${CMAKE_STRIP})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/Text")
set(CPACK_RPM_PACKAGE_SUMMARY "Copy myFileIn.txt to standard output line by line")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
set(CPACK_RPM_USER_FILELIST "%license /usr/share/doc/line-echo/copyright" "%doc /usr/share/doc/line-echo/changelog.gz")
# Directories that the system owns are not the package's.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/lintian /usr/share/lintian/overrides)

configure_file(${PROJECT_SOURCE_DIR}/cmake/package-config.cmake.in package-config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/package-config.cmake)
include(CPack)
