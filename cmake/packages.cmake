# SPDX-License-Identifier: MIT
# The .deb and the .rpm, made by CPack from the install.
set(LINE_ECHO_HOMEPAGE "" CACHE STRING "The project's home page, for the packages (empty: none)")
set(pkg ${PROJECT_SOURCE_DIR}/packaging)

set(CPACK_PACKAGE_NAME line-echo)
set(CPACK_PACKAGE_CONTACT "${LINE_ECHO_MAINTAINER}")
set(CPACK_PACKAGE_VENDOR "The line-echo authors")
# The summary and the description are written once, in the RPM build file,
# which rpmbuild reads without CMake; Debian's summary starts in lower case.
file(READ ${pkg}/line-echo.spec line_echo_spec)
if(NOT line_echo_spec MATCHES "\nSummary:[ \t]*([^\n]+)\n")
  message(FATAL_ERROR "packaging/line-echo.spec has no Summary")
endif()
set(CPACK_RPM_PACKAGE_SUMMARY "${CMAKE_MATCH_1}")
string(SUBSTRING "${CMAKE_MATCH_1}" 0 1 line_echo_first)
string(SUBSTRING "${CMAKE_MATCH_1}" 1 -1 line_echo_rest)
string(TOLOWER "${line_echo_first}" line_echo_first)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${line_echo_first}${line_echo_rest}")
if(NOT line_echo_spec MATCHES "\n%description\n([^%]+[^%\n])\n+%prep\n")
  message(FATAL_ERROR "packaging/line-echo.spec has no %description before %prep")
endif()
set(CPACK_PACKAGE_DESCRIPTION "${CMAKE_MATCH_1}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB RPM)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_RELOCATABLE OFF)

# Every install folder as the packages hold it, in full: a relative one is
# below CPACK_PACKAGING_INSTALL_PREFIX, an absolute one is taken as it is (as
# CMAKE_INSTALL_FULL_* are, with the packages' prefix).
foreach(dir BINDIR MANDIR DOCDIR DATAROOTDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(line_echo_package_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(line_echo_package_${dir} "${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()

# What the staging script needs to know: the folders in full, as above.
# It also sets every mode in both packages, whatever the builder's umask.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-staging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-final.cmake)
set(CPACK_LINE_ECHO_AR ${CMAKE_AR})
find_program(LINE_ECHO_GZIP gzip)
set(CPACK_LINE_ECHO_GZIP ${LINE_ECHO_GZIP})
set(CPACK_LINE_ECHO_STRIP ${CMAKE_STRIP})
set(CPACK_LINE_ECHO_BINDIR ${line_echo_package_BINDIR})
set(CPACK_LINE_ECHO_MANDIR ${line_echo_package_MANDIR})
set(CPACK_LINE_ECHO_DOCDIR ${line_echo_package_DOCDIR})
set(CPACK_LINE_ECHO_DEBIAN_FILES ${pkg}/copyright ${PROJECT_BINARY_DIR}/changelog)

# A build for another machine is packaged for that machine, under each
# format's own name for it (cmake/targets.txt): the row that the toolchain
# file was given, else the one of the triple the compiler builds for, as a
# distribution's cross build names only the compiler and the processor (and
# debhelper's processor, armv7l, is armhf's and armel's alike). A machine
# that no row names is built, tested and installed, not packaged.
if(CMAKE_CROSSCOMPILING)
  set(line_echo_row "${LINE_ECHO_TARGET}")
  if(NOT line_echo_row)
    set(line_echo_triple "${CMAKE_CXX_COMPILER_TARGET}")
    if(NOT line_echo_triple)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_ARG1} -dumpmachine
                      OUTPUT_VARIABLE line_echo_triple OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE line_echo_status ERROR_QUIET)
      if(NOT line_echo_status EQUAL 0)
        set(line_echo_triple "")
      endif()
    endif()
    foreach(triple ${line_echo_triple} ${CMAKE_LIBRARY_ARCHITECTURE})
      line_echo_target_of_triple(line_echo_row ${triple})
      if(line_echo_row)
        break()
      endif()
    endforeach()
  endif()
  if(line_echo_row)
    line_echo_target(${line_echo_row})
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${line_echo_target_deb})
    set(CPACK_RPM_PACKAGE_ARCHITECTURE ${line_echo_target_rpm})
    set(LINE_ECHO_PACKAGED ${line_echo_target_packaged})
    message(STATUS "Packaged for ${line_echo_row} (cmake/targets.txt)")
  else()
    set(LINE_ECHO_PACKAGED no)
    message(STATUS "No row of cmake/targets.txt for ${CMAKE_CXX_COMPILER}'s target "
                   "(${line_echo_triple} ${CMAKE_LIBRARY_ARCHITECTURE}): built and installed, not packaged")
  endif()
  # dpkg-shlibdeps knows only this machine's own C library; the dependency
  # comes from the newest C library version the binary asks for instead
  # (package-config.cmake), which is what Debian's symbols files give.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(LINE_ECHO_PACKAGED yes)
endif()
set(line_echo_binary ${CMAKE_CURRENT_BINARY_DIR}/line-echo)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)
if(LINE_ECHO_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${LINE_ECHO_HOMEPAGE})
  set(CPACK_RPM_PACKAGE_URL ${LINE_ECHO_HOMEPAGE})
endif()
# CPack always writes a Group tag, which current RPM distributions leave
# out: the value rpm itself shows for a package without one.
set(CPACK_RPM_PACKAGE_GROUP Unspecified)
set(CPACK_RPM_USER_FILELIST "%doc ${line_echo_package_DOCDIR}/README.md")
if(LINE_ECHO_INSTALL_LICENSE_NEWS)
  list(APPEND CPACK_RPM_USER_FILELIST "%license ${line_echo_package_DOCDIR}/LICENSE"
                                      "%doc ${line_echo_package_DOCDIR}/NEWS.md")
endif()
# Directories that the system owns are not the package's: every folder above
# an install folder, and the install folders that are the system's own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION "")
foreach(path ${line_echo_package_BINDIR} ${line_echo_package_DOCDIR} ${line_echo_package_MANDIR}/man1)
  if(path MATCHES "^${CPACK_PACKAGING_INSTALL_PREFIX}/(s?bin|libexec|games)$" OR path STREQUAL "${line_echo_package_MANDIR}/man1")
    list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION ${path})
  endif()
  get_filename_component(path ${path} DIRECTORY)
  while(NOT path STREQUAL "/" AND NOT path STREQUAL "")
    list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION ${path})
    get_filename_component(path ${path} DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION)

# CPack's own source package would copy build output in and stage the sources
# under usr/: the release tarball is the dist target's, below.
set(CPACK_SOURCE_GENERATOR "")

configure_file(${PROJECT_SOURCE_DIR}/cmake/package-config.cmake.in package-config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/package-config.cmake)
include(CPack)
