#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A cross build as distributions' tools start one, with no toolchain file:
# the system name, the processor as debhelper names it and the compiler
# (and the emulator, where this machine cannot run the binary). Every target
# that builds so (cmake/targets.txt; not musl, whose compiler is a wrapper
# that needs the toolchain file's flags): configured, built, installed, run, one test group run through the
# emulator, and the package names taken from the compiler's triple. The
# targets are built side by side, each in a folder of its own. The check
# that runs the README's workflow inside itself has no need of it twice.
. "$(dirname "$0")/lib.sh"
# Which targets this check builds, and what each takes: decided here once.
presets=() tools=()
for preset in $(target_presets); do
  target "$preset"
  [ "$target_libc" != musl ] || continue
  presets+=("$preset") tools+=("$target_compiler")
  target_runs_here || tools+=("qemu-$target_qemu-static")
done
needs "${tools[@]}"
[ -z "${LINE_ECHO_NESTED:-}" ] || skipped "already run by the check that runs this workflow"
# Each target's own work and emulator are locals, which the helpers it calls
# (expect_files, runs_on_sample) see in place of the check's.
cross_one() { # cross_one PRESET ALSO-WITHOUT-EMULATOR
  local preset=$1 none=$2 given format
  target "$preset"
  local triple=$target_triple compiler=$target_compiler deb=$target_deb rpm=$target_rpm processor=$target_processor
  local work=$work/x-$preset
  local b=$work/build
  mkdir "$work"
  given=(-DCMAKE_SYSTEM_NAME=Linux "-DCMAKE_SYSTEM_PROCESSOR=$processor" "-DCMAKE_CXX_COMPILER=$compiler"
         "-DCMAKE_INSTALL_LIBDIR=lib/$triple")
  local emulator=()
  if ! target_runs_here; then
    emulator=("$(command -v "qemu-$target_qemu-static")" -L "/usr/$triple")
    # Without the emulator, configure says that what runs the binary will skip.
    [ -z "$none" ] || env -u SOURCE_DATE_EPOCH cmake -S "$src" -B "$b-none" "${given[@]}" > "$work/configure.log" 2>&1 \
      || { cat "$work/configure.log"; fail "$preset: configure with no emulator"; }
    [ -z "$none" ] || grep -q "what runs line-echo will skip: this is a build for $processor with no CMAKE_CROSSCOMPILING_EMULATOR" \
      "$work/configure.log" || fail "$preset: configure with no emulator did not say so: $(cat "$work/configure.log")"
    given+=("-DCMAKE_CROSSCOMPILING_EMULATOR=$(IFS=';'; echo "${emulator[*]}")")
  fi
  env -u SOURCE_DATE_EPOCH cmake -S "$src" -B "$b" "${given[@]}" > "$work/configure.log" 2>&1 \
    || { cat "$work/configure.log"; fail "$preset: configure from the standard variables"; }
  cmake --build "$b" > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "$preset: build"; }
  for format in "DEBIAN $deb" "RPM $rpm"; do
    grep -qx "set(CPACK_${format% *}_PACKAGE_ARCHITECTURE \"${format#* }\")" "$b/CPackConfig.cmake" \
      || fail "$preset: $(grep "CPACK_${format% *}_PACKAGE_ARCHITECTURE" "$b/CPackConfig.cmake"), not ${format#* }"
  done
  DESTDIR=$b/dest cmake --install "$b" --prefix /usr > /dev/null
  generic_files bin share/doc/line-echo > "$work/want"
  expect_files "$b/dest/usr" "$work/want" "$preset: the install"
  runs_on_sample "$b/dest/usr/bin/line-echo"
  # That group alone: without the Content group that ctest adds as its fixture.
  (cd "$b" && ctest -R '^OpenFailures$' -FA line-echo-copies --output-on-failure) > "$work/ctest.log" 2>&1 \
    || { cat "$work/ctest.log"; fail "$preset: the tests"; }
  grep -q '100% tests passed, 0 tests failed out of 1$' "$work/ctest.log" && ! grep -q 'did not run' "$work/ctest.log" \
    || fail "$preset: the test group did not run: $(cat "$work/ctest.log")"
  echo "$preset: $processor, $compiler${emulator:+, through ${emulator[*]}}: packaged as $deb and $rpm, installed, run, tested"
}
jobs=() none=yes
for preset in "${presets[@]}"; do
  target "$preset"
  if target_runs_here; then also=; else also=$none none=; fi
  cross_one "$preset" "$also" > "$work/$preset.out" 2>&1 3>&1 4>&1 &
  jobs+=("$!:$preset")
done
failed=()
for job in "${jobs[@]}"; do
  wait "${job%%:*}" || failed+=("${job#*:}")
  cat "$work/${job#*:}.out"
done
[ ${#failed[@]} = 0 ] || fail "from the standard variables, failed for: ${failed[*]}"
