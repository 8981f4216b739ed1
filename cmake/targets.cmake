# SPDX-License-Identifier: MIT
# line_echo_target(NAME): the row of cmake/targets.txt whose preset is NAME, as
# line_echo_target_<column> in the caller's scope; a fatal error for no such row.
function(line_echo_target name)
  set(columns preset triple compiler package deb rpm qemu packaged)
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/targets.txt rows REGEX "^[^#]")
  foreach(row ${rows})
    string(REGEX REPLACE "[ \t]+" ";" row "${row}")
    list(GET row 0 preset)
    if(preset STREQUAL name)
      foreach(column ${columns})
        list(POP_FRONT row value)
        set(line_echo_target_${column} ${value} PARENT_SCOPE)
      endforeach()
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no target ${name} in cmake/targets.txt")
endfunction()
