# SPDX-License-Identifier: MIT
# Sourced by the check scripts: a tool that is missing skips the check (77),
# naming it, unless LINE_ECHO_REQUIRE_TOOLS asks that every tool be there.
# Every skip is also left in LINE_ECHO_SKIP_DIR, for the summary that ends
# ctest's run.

# A check often sends a command's output to a log that it removes: what it
# says about skipping or failing goes to the check's own output all the same.
exec 3>&1 4>&2
# Only the check that ctest started records its skips; the checks it runs
# inside itself are its business. Each run of ctest has a folder of its own,
# named by its process, which is the check's parent.
skip_group=${LINE_ECHO_GROUP:-} skip_dir=${LINE_ECHO_SKIP_DIR:+$LINE_ECHO_SKIP_DIR/$PPID}
unset LINE_ECHO_GROUP LINE_ECHO_SKIP_DIR

fail() { echo "FAIL: $*" >&4; exit 1; }

# note_skip DETAIL: one line for the summary, in characters that CMake's lists keep.
note_skip() {
  [ -n "$skip_group" ] && [ -n "$skip_dir" ] || return 0
  local line
  line=$(printf '%s\t%s' "$skip_group" "$(printf '%s' "$*" | tr ';[]\t\n' ',()  ')")
  mkdir -p "$skip_dir"
  grep -qxF "$line" "$skip_dir/$skip_group.txt" 2> /dev/null || printf '%s\n' "$line" >> "$skip_dir/$skip_group.txt"
}

# skipped REASON: this check does not apply here, whatever is required.
skipped() {
  echo "SKIP: $*" >&3
  note_skip "skipped: $*"
  exit 77
}
# skip REASON: this place lacks what the check needs.
skip() {
  [ -z "${LINE_ECHO_REQUIRE_TOOLS:-}" ] || fail "$*"
  skipped "$@"
}

# bash's command -v names a file that cannot be run when it finds nothing better.
have() { local path; path=$(command -v "$1") && [ -x "$path" ]; }
need() {
  for tool; do
    have "$tool" || skip "$tool is not installed"
  done
}
