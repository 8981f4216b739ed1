#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cppcheck on the sources as they are compiled. Any message fails, its
# "information" ones too: those say that a part of the code went unanalysed.
# Since 2.11 cppcheck stops following branches past a limit unless asked to
# follow all of them; older versions follow all and know no such option, so
# the option is asked of cppcheck itself, not read from its version.
# usage: lint_cppcheck.sh BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/tools.sh"
need cppcheck
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main() { return 0; }\n' > "$work/probe.cpp"
level=()
cppcheck --check-level=exhaustive --quiet "$work/probe.cpp" > /dev/null 2>&1 && level=(--check-level=exhaustive)
cppcheck "${level[@]}" --enable=warning,performance,portability --error-exitcode=1 --quiet \
  --project="$1/compile_commands.json"
