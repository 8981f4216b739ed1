# SPDX-License-Identifier: MIT
# Fails the build when line-echo calls anything that the proof's model does
# not answer: such a call would reach the real system from inside the model,
# and the proof would pass without having seen it.
# cmake -DNM=nm -DOBJECTS="a.o;b.o" -P calls.cmake
execute_process(COMMAND ${NM} -u ${OBJECTS} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not list the symbols of ${OBJECTS}")
endif()
string(REGEX MATCHALL "[^ \t\n]+\n" symbols "${symbols}")
set(unknown "")
foreach(symbol IN LISTS symbols)
  string(STRIP "${symbol}" symbol)
  # The model's own calls; memory and errno, which the model has no need to
  # answer; what the compiler's runtime, the sanitizers and coverage add
  # (clang's check of calls through function pointers names the ABI's
  # type_info).
  if(symbol MATCHES "^_ZN5model"
     OR symbol MATCHES "^(memchr|memmove|memcpy|memset|memcmp|__errno_location|__stack_chk_fail|__stack_chk_guard|_GLOBAL_OFFSET_TABLE_)$"
     OR symbol MATCHES "^(__asan_|__ubsan_|__sanitizer_|__gcov_|__gxx_personality_|_Unwind_|_ZTVN10__cxxabiv1)"
     OR symbol MATCHES ":$")
    continue()
  endif()
  list(APPEND unknown "${symbol}")
endforeach()
if(unknown)
  list(JOIN unknown ", " unknown)
  message(FATAL_ERROR "main.cpp calls what the proof's model does not know: ${unknown}. "
                      "Give tests/proof/program.cpp a stand-in for it and model.cpp its outcomes.")
endif()
