# SPDX-License-Identifier: MIT
# Runs in cpack once each package is made. The .deb's ar archive records the
# modes its members were written with, which the builder's umask decides: it
# is packed again, in ar's deterministic mode (owner 0, mode 0644, no time).
foreach(package ${CPACK_PACKAGE_FILES})
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(dir ${package}.members)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${CPACK_LINE_ECHO_AR} t ${package} OUTPUT_VARIABLE members
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" members "${members}")
  execute_process(COMMAND ${CPACK_LINE_ECHO_AR} x ${package} WORKING_DIRECTORY ${dir} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${package})
  execute_process(COMMAND ${CPACK_LINE_ECHO_AR} rcD ${package} ${members} WORKING_DIRECTORY ${dir}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${dir})
endforeach()
