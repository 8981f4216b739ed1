# SPDX-License-Identifier: MIT
# Sourced by the check scripts: a tool that is missing skips the check (77),
# naming it, unless LINE_ECHO_REQUIRE_TOOLS asks that every tool be there.

fail() { echo "FAIL: $*" >&2; exit 1; }

skip() {
  [ -z "${LINE_ECHO_REQUIRE_TOOLS:-}" ] || fail "$*"
  echo "SKIP: $*"
  exit 77
}

# bash's command -v names a file that cannot be run when it finds nothing better.
have() { local path; path=$(command -v "$1") && [ -x "$path" ]; }
need() {
  for tool; do
    have "$tool" || skip "$tool is not installed"
  done
}
