#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The C++ sources as .clang-format lays them out. Each version of
# clang-format lays the same style out a little otherwise, so the check is
# made by the one that the sources follow, Debian 12's, and skips elsewhere.
# usage: lint_clang_format.sh SOURCE_DIR
set -euo pipefail
. "$(dirname "$0")/tools.sh"
need clang-format
follows=14
version=$(clang-format --version | sed -n 's/.*clang-format version \([0-9]*\)\..*/\1/p')
[ "$version" = "$follows" ] ||
  skipped "clang-format ${version:-of an unknown version} lays the sources out otherwise than version $follows, which they follow"
cd "$1"
shopt -s nullglob
# Every folder that holds C++ of the project's, and none that a build made.
clang-format --dry-run --Werror ./*.cpp bench/*.cpp bench/*.h tests/*.cpp tests/proof/*.cpp tests/proof/*.h tests/packaging/*.cpp
