#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's test command on a machine without strace and the package and
# lint checkers: it passes, shows what it skipped as Skipped, and ends by
# saying why, a group that skipped some of its tests included.
. "$(dirname "$0")/lib.sh"
[ -z "${LINE_ECHO_NESTED:-}" ] || skipped "already inside this check"
needs tar python3
mkdir "$work/src"
tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/src" -xf -
hidden strace rpmbuild lintian rpmlint clang-tidy -- env -u LINE_ECHO_REQUIRE_TOOLS CI=true LINE_ECHO_NESTED=1 \
  sh -c 'cd "$1" && cmake --workflow --preset default' sh "$work/src" > "$work/log" 2>&1 || { failed_log 15 "$work/log"; fail "the workflow failed"; }
for t in Blocks FaultSweep packaging-deb packaging-rpm packaging-reproducible packaging-dirs lint-clang-tidy; do
  grep -Eq "[0-9]+ - $t \(Skipped\)" "$work/log" || fail "$t was not skipped: $(tail -20 "$work/log")"
done
# Configure said so beforehand, for every tool hidden.
sed -n '/^-- On this machine:$/,/^-- [^ ]/p' "$work/log" > "$work/foreseen"
for tool in strace rpmbuild lintian rpmlint clang-tidy; do
  grep -q "will skip: $tool is not installed$" "$work/foreseen" \
    || fail "configure did not say what skips without $tool: $(cat "$work/foreseen")"
done
sed -n '/^What did not run, and why:$/,$p' "$work/log" > "$work/why"
cat "$work/why"
# Checks that skipped for one reason share a line, in the order of their
# names: each line that CONTRIBUTING.md quotes, among other checks' names, and
# the one of clang-tidy.
python3 "$checks_dir/summary_quotes.py" "$src/CONTRIBUTING.md" "$work/why" || fail "the summary does not say what CONTRIBUTING.md quotes (above)"
