# SPDX-License-Identifier: MIT
# The documents a build installs beside the binary: the README, cut to the
# user's part, and the manual page, each with the bug address where one is set.
set(LINE_ECHO_BUGS "" CACHE STRING "Where users report bugs, for the README and the manual page (empty: none)")

set(LINE_ECHO_BUGS_SECTION ".\\\" No bug address was set when this page was made.")
# The installed README links to no file: those of the source tree (the
# benchmark's report and chart) are not installed, and each package puts the
# license and the changelog where its format wants them. The names stay, as text.
# It is the user's part of the README alone: what the program does, its exit
# status and examples; the rest, on building, packaging and testing, is of no
# use beside an installed binary, nor are the markers by which the checks
# find the commands.
# Read at configure: a change of the README configures again, as a change
# of the manual page's source does.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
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
string(REGEX REPLACE "\n<!-- check: [^\n]* -->\n" "\n" line_echo_readme_text "${line_echo_readme_text}")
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
