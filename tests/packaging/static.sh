#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The static binary: no program interpreter and no library, a static PIE
# where the C library has one, and it runs.
. "$(dirname "$0")/lib.sh"
needs readelf file
exe=$build/line-echo
readelf -lW "$exe" | finds INTERP && fail "the static binary asks for a program interpreter"
readelf -dW "$exe" | finds NEEDED && fail "the static binary needs libraries: $(readelf -dW "$exe" | grep NEEDED)"
if [ -n "${LINE_ECHO_STATIC_PIE:-}" ]; then
  file "$exe" | finds 'static-pie linked' || fail "not a static PIE: $(file "$exe")"
else
  file "$exe" | finds -E 'statically linked' || fail "file: $(file "$exe")"
fi
runs_on_sample "$exe"
