#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The builder's own fortify level is kept, not replaced by ours.
. "$(dirname "$0")/lib.sh"
needs
for level in 1 2; do
  CXXFLAGS="-O2 -D_FORTIFY_SOURCE=$level" configure "$work/b$level"
  grep '"command":.*main\.cpp' "$work/b$level/compile_commands.json" > "$work/command"
  grep -q -- "-D_FORTIFY_SOURCE=$level" "$work/command" || fail "level $level is gone: $(cat "$work/command")"
  ! grep -Eq -- '-U_FORTIFY_SOURCE|-D_FORTIFY_SOURCE=[^'"$level"']' "$work/command" || fail "level $level replaced: $(cat "$work/command")"
  grep -q -- '-fstack-protector-strong' "$work/command" || fail "what the builder left out was not filled in: $(cat "$work/command")"
done
