# SPDX-License-Identifier: MIT
# The test that stands where a check cannot be built here: ctest shows it as
# Skipped (its "SKIP: " line), and the skip summary names it with its reason.
# A check left out for a missing tool fails instead where every tool is
# required (LINE_ECHO_REQUIRE_TOOLS), as the scripts' skips do.
# cmake -DGROUP=NAME -DWHY=REASON -DSKIP_DIR=DIR [-DTOOL=1] -P skip.cmake
if(TOOL AND DEFINED ENV{LINE_ECHO_REQUIRE_TOOLS})
  message(FATAL_ERROR "${WHY}")
endif()
# One "GROUP<tab>DETAIL" line, in characters that CMake's lists keep, as
# tools.sh and runner.py write theirs.
string(REGEX REPLACE "[\t\n]" " " detail "skipped: ${WHY}")
string(REPLACE ";" "," detail "${detail}")
string(REPLACE "[" "(" detail "${detail}")
string(REPLACE "]" ")" detail "${detail}")
# In the folder of this run of ctest, which started this cmake.
file(READ /proc/self/stat stat)
string(REGEX MATCH "\\) [A-Za-z] ([0-9]+) " parent "${stat}")
file(WRITE "${SKIP_DIR}/${CMAKE_MATCH_1}/${GROUP}.txt" "${GROUP}\t${detail}\n")
message("SKIP: ${WHY}")
