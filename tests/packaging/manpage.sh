#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page as configured: groff finds nothing to warn of, it has
# every section, it names this version, and it needs no source tree.
. "$(dirname "$0")/lib.sh"
needs groff
page=$build/line-echo.1
warnings=$(groff -t -man -ww -z "$page" 2>&1) || fail "groff failed"
[ -z "$warnings" ] || fail "groff warns: $warnings"
for section in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' FILES EXAMPLES CAVEATS BUGS; do
  grep -qx "\.SH \"\?$section\"\?" "$page" || fail "no $section section"
done
grep -q "line-echo $version" "$page" || fail "the page does not name version $version"
! grep -q '@[A-Z_]*@' "$page" || fail "the page was not configured: $(grep '@[A-Z_]*@' "$page")"
# Its reader has the installed program, not the sources or a build.
! grep -nE '(^|[^[:alnum:]_-])build/|\<examples\>' "$page" || fail "the page names a folder of the sources or of a build (above)"
