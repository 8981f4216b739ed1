# SPDX-License-Identifier: MIT
# The toolchain for every build for another kind of machine, named by its
# triple: -DLINE_ECHO_TRIPLE=aarch64-linux-gnu with this file as
# CMAKE_TOOLCHAIN_FILE. Debian's g++-<triple> compiles; a target that this
# machine cannot run itself runs under qemu-user, which the tests start it
# through. x86_64-linux-musl builds with musl-gcc, which has no C++ library.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LINE_ECHO_TRIPLE)
if(NOT LINE_ECHO_TRIPLE)
  message(FATAL_ERROR "cross.cmake needs -DLINE_ECHO_TRIPLE=<triple>, for example aarch64-linux-gnu")
endif()
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${LINE_ECHO_TRIPLE}")

if(LINE_ECHO_TRIPLE MATCHES "musl")
  set(CMAKE_CXX_COMPILER ${LINE_ECHO_TRIPLE}-gcc)
  set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions -fno-rtti")
else()
  set(CMAKE_CXX_COMPILER ${LINE_ECHO_TRIPLE}-g++)
  set(CMAKE_FIND_ROOT_PATH /usr/${LINE_ECHO_TRIPLE})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# What an x86-64 machine runs itself needs no emulator.
set(qemu_arch ${CMAKE_SYSTEM_PROCESSOR})
if(qemu_arch MATCHES "^i.86$|^x86_64$" AND CMAKE_HOST_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(qemu_arch "")
elseif(qemu_arch STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
  set(qemu_arch "")
endif()
if(qemu_arch)
  find_program(LINE_ECHO_QEMU qemu-${qemu_arch}-static)
  if(LINE_ECHO_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${LINE_ECHO_QEMU} -L /usr/${LINE_ECHO_TRIPLE})
  else()
    message(WARNING "qemu-${qemu_arch}-static not found: the tests cannot run the ${LINE_ECHO_TRIPLE} binary")
  endif()
endif()
