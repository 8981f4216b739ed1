#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A distribution's build root without the test tools: configure, build and
# a plain install need nothing but CMake and a C++ compiler.
. "$(dirname "$0")/lib.sh"
needs
for testing in ON OFF; do
  hidden strace 'python*' gzip git -- sh -c 'cmake -S "$1" -B "$2" -DBUILD_TESTING=$3 && cmake --build "$2" &&
    DESTDIR="$2/dest" cmake --install "$2" --prefix /usr && ctest --test-dir "$2" -N' \
    sh "$src" "$work/b$testing" $testing > "$work/log$testing" 2>&1 || { cat "$work/log$testing"; fail "with BUILD_TESTING=$testing"; }
  generic_files bin share/doc/line-echo > "$work/want"
  expect_files "$work/b$testing/dest/usr" "$work/want" "the install with BUILD_TESTING=$testing"
  ! grep -Eq 'Test +#[0-9]+: (Content|FaultSweep)' "$work/log$testing" \
    || { cat "$work/log$testing"; fail "behaviour tests registered without Python"; }
done
grep -q 'No Python 3.9 or later: the behaviour tests are not registered' "$work/logON" || fail "configure did not say why"
! grep -q 'No Python' "$work/logOFF" || fail "BUILD_TESTING=OFF still looked for Python"
