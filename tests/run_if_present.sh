#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a checker, or skips the test where it is not installed.
# usage: run_if_present.sh TOOL [ARG...]
. "$(dirname "$0")/tools.sh"
need "$1"
exec "$@"
