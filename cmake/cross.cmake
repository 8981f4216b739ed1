# SPDX-License-Identifier: MIT
# The toolchain for every build for another kind of machine, named by its row
# in cmake/targets.txt: -DLINE_ECHO_TARGET=arm64 with this file as
# CMAKE_TOOLCHAIN_FILE (each cross preset sets both). Debian's cross compiler
# for the triple compiles; a target that this machine cannot run itself runs
# under qemu-user, which the tests start it through. The musl build compiles
# with musl-gcc, which has no C++ library.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LINE_ECHO_TARGET)
if(NOT LINE_ECHO_TARGET)
  message(FATAL_ERROR "cross.cmake needs -DLINE_ECHO_TARGET=<preset>, one of the first column of cmake/targets.txt")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
line_echo_target(${LINE_ECHO_TARGET})
set(LINE_ECHO_TRIPLE ${line_echo_target_triple})
set(CMAKE_SYSTEM_NAME Linux)
# The processor as distributions' cross builds name it, so that a build from
# the toolchain file and one from the standard variables are alike.
set(CMAKE_SYSTEM_PROCESSOR ${line_echo_target_processor})

set(CMAKE_CXX_COMPILER ${line_echo_target_compiler})
if(line_echo_target_libc STREQUAL "musl")
  set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions -fno-rtti")
else()
  set(CMAKE_FIND_ROOT_PATH /usr/${LINE_ECHO_TRIPLE})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# What this machine runs itself needs no emulator.
line_echo_runs_here(line_echo_runs_here ${CMAKE_SYSTEM_PROCESSOR})
if(line_echo_runs_here)
  set(line_echo_target_qemu "")
endif()
if(line_echo_target_qemu)
  # Debian 13 and later ship the static emulators as qemu-NAME.
  find_program(LINE_ECHO_QEMU NAMES qemu-${line_echo_target_qemu}-static qemu-${line_echo_target_qemu})
  if(LINE_ECHO_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LINE_ECHO_QEMU} -L /usr/${LINE_ECHO_TRIPLE})
  else()
    # The tests that run the binary skip, saying this; configure says it once.
    set(LINE_ECHO_NO_EMULATOR "qemu-${line_echo_target_qemu}-static is not installed, and this machine cannot run ${LINE_ECHO_TRIPLE} binaries without it")
  endif()
endif()
