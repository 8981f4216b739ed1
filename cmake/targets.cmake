# SPDX-License-Identifier: MIT
# CMake's reader of cmake/targets.txt: the columns are named by its line that
# begins "# preset", the rows are the lines that are not comments.

# _line_echo_targets(): the rows, as line_echo_targets_rows (each a list of
# fields, joined by "|"), and the columns' names, as line_echo_targets_columns.
macro(_line_echo_targets)
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/targets.txt _lines)
  set(line_echo_targets_rows "")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "[ \t]+" ";" _fields "${_line}")
    if(_line MATCHES "^# preset[ \t]")
      list(REMOVE_AT _fields 0)
      set(line_echo_targets_columns ${_fields})
    elseif(NOT _line MATCHES "^(#|[ \t]*$)")
      list(JOIN _fields "|" _fields)
      list(APPEND line_echo_targets_rows "${_fields}")
    endif()
  endforeach()
endmacro()

# line_echo_target_presets(OUT): the preset of every row, in OUT.
function(line_echo_target_presets out)
  _line_echo_targets()
  set(presets "")
  foreach(row IN LISTS line_echo_targets_rows)
    string(REGEX MATCH "^[^|]+" preset "${row}")
    list(APPEND presets ${preset})
  endforeach()
  set(${out} ${presets} PARENT_SCOPE)
endfunction()

# line_echo_target(NAME): the row whose preset is NAME, as
# line_echo_target_<column> in the caller's scope; a fatal error for no such row.
function(line_echo_target name)
  _line_echo_targets()
  foreach(row IN LISTS line_echo_targets_rows)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 preset)
    if(preset STREQUAL name)
      foreach(column IN LISTS line_echo_targets_columns)
        list(POP_FRONT row value)
        set(line_echo_target_${column} ${value} PARENT_SCOPE)
      endforeach()
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no target ${name} in cmake/targets.txt")
endfunction()

# line_echo_target_of_triple(OUT TRIPLE): the preset of the row for a GNU
# triple as compilers print it, in OUT, or empty.
# Compilers of other vendors add a vendor field (aarch64-unknown-linux-gnu)
# and may name the ARM processor by its version (armv7l-...): the C library
# and ABI fields tell armhf from armel, which the processor cannot.
function(line_echo_target_of_triple out triple)
  string(REPLACE "-" ";" parts "${triple}")
  list(LENGTH parts count)
  if(count GREATER 2)
    list(GET parts 1 vendor)
    if(NOT vendor STREQUAL "linux")
      list(REMOVE_AT parts 1)
    endif()
  endif()
  list(GET parts 0 cpu)
  if(cpu MATCHES "^arm")
    set(cpu arm)
  elseif(cpu MATCHES "^i[3-6]86$")
    set(cpu i686)
  endif()
  list(REMOVE_AT parts 0)
  list(JOIN parts "-" rest)
  if(rest STREQUAL "linux")
    set(rest linux-gnu)
  endif()
  set(${out} "" PARENT_SCOPE)
  _line_echo_targets()
  list(FIND line_echo_targets_columns triple at)
  foreach(row IN LISTS line_echo_targets_rows)
    string(REPLACE "|" ";" row "${row}")
    list(GET row ${at} row_triple)
    if(row_triple STREQUAL "${cpu}-${rest}")
      list(GET row 0 preset)
      set(${out} ${preset} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# line_echo_runs_here(OUT PROCESSOR): whether this machine runs binaries for
# PROCESSOR (CMAKE_SYSTEM_PROCESSOR) itself, without an emulator: its own
# processor's, and 32-bit x86 on x86-64.
function(line_echo_runs_here out processor)
  if(processor STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR
     OR (processor MATCHES "^i.86$" AND CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL "x86_64"))
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
