# SPDX-License-Identifier: MIT
# The flags Debian's dpkg-buildflags asks of every package, each applied only
# where the compiler or linker takes it, so that other toolchains still build.
# The user's own CMAKE_CXX_FLAGS are left as given; LINE_ECHO_HARDENING=OFF
# drops ours.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES CXX)
set(line_echo_hardening_compile "")
set(line_echo_hardening_link "")

foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "line_echo_has${flag}" var)
  check_cxx_compiler_flag(${flag} ${var})
  if(${var})
    list(APPEND line_echo_hardening_compile ${flag})
  endif()
endforeach()

# Level 3 needs the compiler's dynamic object sizes; level 2 does without.
check_cxx_source_compiles("
#if !defined(__has_builtin) || !__has_builtin(__builtin_dynamic_object_size)
#error no dynamic object size
#endif
int main() { return 0; }" line_echo_has_fortify3)
if(line_echo_has_fortify3)
  list(APPEND line_echo_hardening_compile -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
else()
  list(APPEND line_echo_hardening_compile -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
endif()

check_linker_flag(CXX "LINKER:-z,relro,-z,now" line_echo_has_relro_now)
if(line_echo_has_relro_now)
  list(APPEND line_echo_hardening_link "LINKER:-z,relro,-z,now")
endif()

function(line_echo_harden target)
  if(LINE_ECHO_STATIC)
    # -pie would undo -static-pie, which keeps address randomisation.
    target_compile_options(${target} PRIVATE -fPIE)
  else()
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  target_compile_options(${target} PRIVATE ${line_echo_hardening_compile})
  target_link_options(${target} PRIVATE ${line_echo_hardening_link})
endfunction()
