#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# strace installed but ptrace forbidden, as a container's seccomp policy
# may forbid it: the traced tests skip, saying why, and the others run.
. "$(dirname "$0")/lib.sh"
needs python3 strace "$cxx"
"$cxx" -o "$work/noptrace" "$checks_dir/noptrace.cpp" || fail "the seccomp helper did not build"
! "$work/noptrace" strace -qq -o /dev/null true 2> /dev/null || fail "strace still traces under the filter"
for group in Blocks Content; do
  "$work/noptrace" env -u LINE_ECHO_REQUIRE_TOOLS LINE_ECHO="$build/line-echo" LINE_ECHO_TINY="$build/tests/line-echo-tiny" \
    python3 "$src/tests/runner.py" $group > "$work/$group.log" 2>&1 && status=0 || status=$?
  echo "$group: status $status"
  grep '^SKIP: ' "$work/$group.log" || true
  ran=$(sed -n 's/^Ran \([0-9]*\) tests\{0,1\} in .*/\1/p' "$work/$group.log")
  case $group in
  Blocks) want=77 reason='Blocks: skipped: strace cannot trace here: .*PTRACE_TRACEME' ;;
  Content) want=0 reason="Content: 1 of $ran tests skipped \\(test_every_line_is_one_write\\): strace cannot trace here" ;;
  esac
  [ $status = $want ] && grep -Eq "^SKIP: $reason" "$work/$group.log" \
    || { failed_log 10 "$work/$group.log"; fail "$group under the filter: status $status"; }
done
