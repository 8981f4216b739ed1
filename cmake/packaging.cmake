# SPDX-License-Identifier: MIT
# Installation, and the .deb and .rpm made from it. A plain install is what
# every system takes: the binary, the manual page as it is (each distribution
# compresses it its own way), the license and the README. Each package adds
# its own files as it is staged (cmake/package-staging.cmake).
include(GNUInstallDirs)

set(LINE_ECHO_MAINTAINER "line-echo maintainers <maintainers@line-echo.invalid>"
    CACHE STRING "Name and address of whoever publishes the packages")
set(LINE_ECHO_HOMEPAGE "" CACHE STRING "The project's home page, for the packages (empty: none)")
set(LINE_ECHO_BUGS "" CACHE STRING "Where users report bugs, for the README and the manual page (empty: none)")

include(${PROJECT_SOURCE_DIR}/cmake/news.cmake)

# Packages built from the same sources are the same bit for bit: every time
# stamp in them is this one, from the environment when set; else from the last
# commit, asked of git only in this project's own clone; else from the
# record that git archive writes into a release tarball; else the release date.
# Being at the top of a git work tree is not enough to be the project's clone:
# the sources may be a folder of someone else's repository, or a release
# tarball that a packager committed into git. In the project's clone, git
# tracks the commit-time record at the top, and it is still unexpanded.
# The packaging checks take this answer too (tests/CMakeLists.txt).
set(line_echo_epoch ${line_echo_release_epoch})
set(line_echo_epoch_from "the release date in NEWS.md")
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/commit-time line_echo_recorded LIMIT_COUNT 1)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE line_echo_git_top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE line_echo_git_status ERROR_QUIET)
  get_filename_component(line_echo_git_top "${line_echo_git_top}" REALPATH)
  get_filename_component(line_echo_source_top "${PROJECT_SOURCE_DIR}" REALPATH)
  if(line_echo_git_status EQUAL 0 AND line_echo_git_top STREQUAL line_echo_source_top
     AND line_echo_recorded STREQUAL "$Format:%ct$")
    execute_process(COMMAND ${GIT_EXECUTABLE} ls-files --error-unmatch cmake/commit-time
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    RESULT_VARIABLE line_echo_git_status OUTPUT_QUIET ERROR_QUIET)
    if(line_echo_git_status EQUAL 0)
      set(LINE_ECHO_FROM_GIT ON)
    endif()
  endif()
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(line_echo_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(line_echo_epoch_from "SOURCE_DATE_EPOCH")
elseif(LINE_ECHO_FROM_GIT)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE line_echo_git_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE line_echo_git_status ERROR_QUIET)
  if(line_echo_git_status EQUAL 0 AND line_echo_git_epoch MATCHES "^[0-9]+$")
    set(line_echo_epoch ${line_echo_git_epoch})
    set(line_echo_epoch_from "the last commit")
  endif()
elseif(line_echo_recorded MATCHES "^[0-9]+$")
  set(line_echo_epoch ${line_echo_recorded})
  set(line_echo_epoch_from "the commit recorded in the release tarball")
endif()
message(STATUS "Package time stamp: ${line_echo_epoch}, from ${line_echo_epoch_from}")

set(pkg ${PROJECT_SOURCE_DIR}/packaging)
set(LINE_ECHO_BUGS_SECTION ".\\\" No bug address was set when this page was made.")
# The installed README links to no file: those of the source tree (the
# benchmark's report and chart) are not installed, and each package puts the
# license and the changelog where its format wants them. The names stay, as text.
# It is the user's part of the README alone: what the program does, its exit
# status and examples; the rest, on building, packaging and testing, is of no
# use beside an installed binary.
file(READ ${PROJECT_SOURCE_DIR}/README.md line_echo_readme_text)
string(FIND "${line_echo_readme_text}" "\n<!-- The installed README is the text above this line" line_echo_cut)
if(line_echo_cut LESS 0)
  message(FATAL_ERROR "README.md: no line that ends the installed README's part")
endif()
string(SUBSTRING "${line_echo_readme_text}" 0 ${line_echo_cut} line_echo_readme_text)
# Without the sections on building from source, each marked under its heading.
set(line_echo_not_installed "\n<!-- not in the installed README -->\n")
string(LENGTH "${line_echo_not_installed}" line_echo_marker_length)
while(TRUE)
  string(FIND "${line_echo_readme_text}" "${line_echo_not_installed}" line_echo_at)
  if(line_echo_at LESS 0)
    break()
  endif()
  string(SUBSTRING "${line_echo_readme_text}" 0 ${line_echo_at} line_echo_before)
  string(FIND "${line_echo_before}" "\n## " line_echo_start REVERSE)
  math(EXPR line_echo_start "${line_echo_start} + 1")
  string(SUBSTRING "${line_echo_readme_text}" 0 ${line_echo_start} line_echo_before)
  math(EXPR line_echo_at "${line_echo_at} + ${line_echo_marker_length}")
  string(SUBSTRING "${line_echo_readme_text}" ${line_echo_at} -1 line_echo_after)
  string(FIND "${line_echo_after}" "\n## " line_echo_end)
  if(line_echo_end LESS 0)
    set(line_echo_after "")
  else()
    math(EXPR line_echo_end "${line_echo_end} + 1")
    string(SUBSTRING "${line_echo_after}" ${line_echo_end} -1 line_echo_after)
  endif()
  set(line_echo_readme_text "${line_echo_before}${line_echo_after}")
endwhile()
string(REGEX REPLACE "!\\[[^]]*\\]\\(([^):]*)\\)" "(the chart is `\\1` in the source tree)"
       line_echo_readme_text "${line_echo_readme_text}")
string(REGEX REPLACE "\\[([^]]*)\\]\\([^):]*\\)" "\\1" line_echo_readme_text "${line_echo_readme_text}")
if(LINE_ECHO_BUGS)
  set(LINE_ECHO_BUGS_SECTION ".SH \"REPORTING BUGS\"\nReport bugs to ${LINE_ECHO_BUGS}.")
  string(APPEND line_echo_readme_text "\n## Reporting bugs\n\nReport bugs to ${LINE_ECHO_BUGS}.\n")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/README.md "${line_echo_readme_text}")
set(line_echo_readme ${PROJECT_BINARY_DIR}/README.md)
configure_file(line-echo.1.in line-echo.1 @ONLY)

# Every install is recorded on its own, in the build folder, for
# build/uninstall.cmake to remove exactly that install's files later.
set(line_echo_records ${PROJECT_BINARY_DIR}/installs)
set(line_echo_record_args "set(RECORDS \"${line_echo_records}\")
set(DIRS \"${CMAKE_INSTALL_BINDIR};${CMAKE_INSTALL_MANDIR}/man1;${CMAKE_INSTALL_DOCDIR}\")")
install(CODE "${line_echo_record_args}\nset(STEP begin)\ninclude(\"${PROJECT_SOURCE_DIR}/cmake/install-record.cmake\")")
install(TARGETS line-echo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/line-echo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${line_echo_readme} DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(LINE_ECHO_INSTALL_LICENSE_NEWS)
  install(FILES LICENSE NEWS.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(CODE "${line_echo_record_args}\nset(STEP end)\ninclude(\"${PROJECT_SOURCE_DIR}/cmake/install-record.cmake\")")
configure_file(${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake.in uninstall.cmake @ONLY)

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

# The release: line-echo-VERSION.tar.gz of what git tracks, the packages, and
# SHA256SUMS of them all, in the build folder.
add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DBUILD=${PROJECT_BINARY_DIR} -DVERSION=${PROJECT_VERSION}
          -DGIT=${GIT_EXECUTABLE} -DFROM_GIT=${LINE_ECHO_FROM_GIT} -DPROBLEMS=${PROJECT_BINARY_DIR}/release-problems
          -DCPACK=${CMAKE_CPACK_COMMAND} -P ${PROJECT_SOURCE_DIR}/cmake/dist.cmake
  DEPENDS line-echo
  VERBATIM)
