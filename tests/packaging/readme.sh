#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every command block of the README, PACKAGING.md and CONTRIBUTING.md run
# as it gives it, or named with the reason it is not, in a fresh clone of
# the committed sources; the output they quote compared
# (tests/readme_check.py).
. "$(dirname "$0")/lib.sh"
needs --release python3 rpm rpmlint lintian hardening-check man
git clone -q "$src" "$work/clone" || fail "git clone"
python3 "$work/clone/tests/readme_check.py" "$work/clone" "$version" > "$work/readme.log" 2>&1 && status=0 || status=$?
if [ $status != 0 ]; then
  echo "---- packaging-readme: what the README says and does not hold ----"
  grep '^README check: ' "$work/readme.log" || tail -15 "$work/readme.log"
  echo "---- end of packaging-readme ----"
  fail "the documents' commands or quoted output (tests/readme_check.py)"
fi
grep -E '^(not run|not compared): ' "$work/readme.log"
