#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a checker; one that is not installed skips the test, unless
# LINE_ECHO_REQUIRE_TOOLS asks that every tool be there (as .ci/run does).
# usage: run_if_present.sh TOOL [ARG...]
# bash's command -v names a file that cannot be run when it finds nothing better.
path=$(command -v "$1")
if [ ! -x "$path" ]; then
  [ -n "${LINE_ECHO_REQUIRE_TOOLS:-}" ] && { echo "FAIL: $1 is not installed" >&2; exit 1; }
  echo "SKIP: $1 is not installed"
  exit 77
fi
exec "$@"
