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
# The examples, run as the page shows them: the first session in a new
# folder with this build's line-echo first on PATH (through the emulator, if
# any), giving the lines between its commands; the script's line, in a
# folder with no input, saying so.
if [ -n "${LINE_ECHO_CANNOT_RUN:-}" ]; then
  runs_on_sample "$build/line-echo"
  exit 0
fi
mkdir "$work/bin" "$work/script"
printf '#!/usr/bin/env bash\nexec %s "$@"\n' "$(printf '%q ' "${emulator[@]}" "$build/line-echo")" > "$work/bin/line-echo"
chmod +x "$work/bin/line-echo"
examples=$(sed -n '/^\.EX$/,/^\.EE$/p' "$page" | sed 's/\\e/\\/g; s/\\-/-/g')
session=$(printf '%s\n' "$examples" | sed '/^\.EE$/q' | sed '1d; $d')
commands=$(printf '%s\n' "$session" | sed -n 's/^\$ //p')
shown=$(printf '%s\n' "$session" | grep -v '^\$'; echo x)
[ -n "$commands" ] && [ "$shown" != x ] || fail "the page's first example has no session that this check can read"
got=$(cd "$work" && PATH=$work/bin:$PATH bash -c "$commands" 2>&1; echo x)
[ "$got" = "$shown" ] || fail "the page's first example gives: ${got%x}; the page shows: ${shown%x}"
script=$(printf '%s\n' "$examples" | sed -n 's/^\$ \(line-echo > copy.txt .*\)/\1/p')
[ -n "$script" ] || fail "the page has no example of line-echo in a script"
got=$(cd "$work/script" && PATH=$work/bin:$PATH bash -c "$script" 2>&1)
[ "$got" = "copy failed" ] && finds -qxF "Sorry I could not open the input file." < "$work/script/copy.txt" \
  || fail "the page's script example, with no input, says: $got"
