#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a checker; one that is not installed skips the test, except in CI,
# which installs them all.
# usage: run_if_present.sh TOOL [ARG...]
if ! command -v "$1" > /dev/null; then
  [ -n "${CI:-}" ] && { echo "FAIL: $1 is not installed" >&2; exit 1; }
  echo "SKIP: $1 is not installed"
  exit 77
fi
exec "$@"
