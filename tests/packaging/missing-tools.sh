#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A missing tool skips, whatever CI says; only the project's switch fails.
. "$(dirname "$0")/lib.sh"
needs
hidden lintian rpmlint clang-tidy -- env -u LINE_ECHO_REQUIRE_TOOLS CI=true bash "$checks_dir/deb.sh" "$build" "$version" "$src" > "$work/log" 2>&1 \
  && status=0 || status=$?
[ $status = 77 ] && grep -q 'SKIP: lintian is not installed' "$work/log" || fail "CI=true: status $status: $(cat "$work/log")"
hidden lintian rpmlint clang-tidy -- env -u LINE_ECHO_REQUIRE_TOOLS CI=true bash "$src/tests/run_if_present.sh" clang-tidy --version > "$work/log" 2>&1 \
  && status=0 || status=$?
[ $status = 77 ] || fail "clang-tidy hidden, CI=true: status $status: $(cat "$work/log")"
hidden lintian -- env LINE_ECHO_REQUIRE_TOOLS=1 bash "$checks_dir/deb.sh" "$build" "$version" "$src" > "$work/log" 2>&1 \
  && status=0 || status=$?
[ $status = 1 ] && grep -q 'FAIL: lintian is not installed' "$work/log" || fail "required: status $status: $(cat "$work/log")"
