#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cmake/targets.txt is the one list of targets: each of its rows has a preset
# that inherits the cross base, and a build, test and workflow preset; no
# cross preset lacks a row; the Platforms table of PACKAGING.md has a row for each
# that names its emulator (or says it runs natively) and the packages it makes.
. "$(dirname "$0")/lib.sh"
needs python3
python3 "$checks_dir/targets.py" "$src" || fail "cmake/targets.txt, the presets and PACKAGING.md disagree"
