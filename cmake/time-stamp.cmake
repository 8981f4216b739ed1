# SPDX-License-Identifier: MIT
# After NEWS.md is read (CMakeLists.txt): the one time stamp of everything
# the build makes, and whether the sources are the project's own git clone,
# which the release and the packaging checks ask too.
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
