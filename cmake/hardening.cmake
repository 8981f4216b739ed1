# SPDX-License-Identifier: MIT
# Hardening that fills in what the builder's own flags leave out: a family of
# flags that CMAKE_CXX_FLAGS or CMAKE_EXE_LINKER_FLAGS (CXXFLAGS and LDFLAGS
# when first configured) already names, in either sense, is the builder's
# choice and is left alone. Each of ours is
# applied only where the compiler or linker takes it, so that other
# toolchains still build. LINE_ECHO_HARDENING=OFF drops ours.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES CXX)
string(TOUPPER "${CMAKE_BUILD_TYPE}" line_echo_config)
set(line_echo_builder_compile "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${line_echo_config}}")
set(line_echo_builder_link "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${line_echo_config}}")
set(line_echo_hardening_compile "")
set(line_echo_hardening_link "")

# Ours, unless the builder's flags match the pattern of its family.
macro(line_echo_compile_flag flag family)
  if(NOT line_echo_builder_compile MATCHES "${family}")
    string(MAKE_C_IDENTIFIER "line_echo_has${flag}" var)
    check_cxx_compiler_flag(${flag} ${var})
    if(${var})
      list(APPEND line_echo_hardening_compile ${flag})
    endif()
  endif()
endmacro()
macro(line_echo_link_flag flag family)
  if(NOT line_echo_builder_link MATCHES "${family}")
    string(MAKE_C_IDENTIFIER "line_echo_has_z_${flag}" var)
    check_linker_flag(CXX "LINKER:-z,${flag}" ${var})
    if(${var})
      list(APPEND line_echo_hardening_link "LINKER:-z,${flag}")
    endif()
  endif()
endmacro()

line_echo_compile_flag(-fstack-protector-strong "-f(no-)?stack-protector")
line_echo_compile_flag(-fstack-clash-protection "-f(no-)?stack-clash-protection")
line_echo_compile_flag(-fcf-protection "-f(no-)?cf-protection")
# Arm's own: clang takes it for any target, and then warns that x86 has no use for it.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  line_echo_compile_flag(-mbranch-protection=standard "-m(no-)?branch-protection")
endif()
line_echo_link_flag(relro "-z[ ,]*(no)?relro")
line_echo_link_flag(now "-z[ ,]*(now|lazy)")

if(NOT line_echo_builder_compile MATCHES "_FORTIFY_SOURCE")
  # Level 3 needs the compiler's dynamic object sizes; level 2 does without.
  # Some compilers define a level of their own: ours replaces only that.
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
