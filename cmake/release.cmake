# SPDX-License-Identifier: MIT
# The release: line-echo-VERSION.tar.gz of what git tracks, the packages, and
# SHA256SUMS of them all, in the build folder.
add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DBUILD=${PROJECT_BINARY_DIR} -DVERSION=${PROJECT_VERSION}
          -DGIT=${GIT_EXECUTABLE} -DFROM_GIT=${LINE_ECHO_FROM_GIT} -DPROBLEMS=${PROJECT_BINARY_DIR}/release-problems
          -DCPACK=${CMAKE_CPACK_COMMAND} -P ${PROJECT_SOURCE_DIR}/cmake/dist.cmake
  DEPENDS line-echo
  VERBATIM)
