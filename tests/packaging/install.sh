#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A plain `cmake --install` into a prefix of the check's: its files, the
# user's part of the README, the manual page; and the install without
# LICENSE and NEWS.md.
. "$(dirname "$0")/lib.sh"
needs
records() { ls "$build/installs" 2> /dev/null || true; }
before=$(records)
DESTDIR=$work/dest cmake --install "$build" --prefix /opt/line-echo > /dev/null
root=$work/dest/opt/line-echo
generic_files bin share/doc/line-echo > "$work/want"
expect_files "$root" "$work/want" "the install"
# The README's sentence on what an install holds names those files: the
# names in backquotes, the last being the folder of those before it that
# have no folder of their own.
said=$(tr '\n' ' ' < "$src/README.md" | grep -oE 'This installs ([^`.]|`[^`]*`)*\.' \
  | grep -o '`[^`]*`' | tr -d '`' | awk '{ name[NR] = $0 } END { for (i = 1; i < NR; i++) print (name[i] ~ /\//) ? name[i] : name[NR] "/" name[i] }' | sort)
[ "$said" = "$(cat "$work/want")" ] || fail "README.md says an install holds: $(echo $said); it holds: $(tr "\n" " " < "$work/want")"
[ "$(find "$work/dest" -type f | wc -l)" -eq 5 ] || fail "files outside the prefix: $(find "$work/dest" -type f)"
no_links "$root/share/doc/line-echo/README.md"
# The user's part of the README, without the sections marked as on
# building from source and without the checks' markers, the rest left out.
awk '/^<!-- The installed README is the text above this line/ { exit }
  /^<!-- check: .* -->$/ { next }
  function flush(i) { if (!(n > 1 && part[1] == "<!-- not in the installed README -->")) for (i = 0; i < n; i++) print part[i]; n = 0 }
  /^## / { flush() }
  { part[n++] = $0 }
  END { flush() }' "$src/README.md" | sed '$d' \
  | cmp - "$root/share/doc/line-echo/README.md" || fail "the installed README is not the user's part of README.md"
for section in 'Exit status' 'In scripts and pipelines' 'Manual page'; do
  grep -qx "## $section" "$root/share/doc/line-echo/README.md" || fail "the installed README has no $section"
done
for section in 'Build and run' 'Install and uninstall' 'Benchmark'; do
  ! grep -qx "## $section" "$root/share/doc/line-echo/README.md" || fail "the installed README has the section $section"
done
# Its reader has the installed program, not the sources or a build.
! grep -nE '<!--|(^|[^[:alnum:]_-])build/|\<examples\>' "$root/share/doc/line-echo/README.md" \
  || fail "the installed README has a marker or names a folder of the sources or of a build (above)"
cmp "$src/NEWS.md" "$root/share/doc/line-echo/NEWS.md" || fail "NEWS.md is not installed as it is"
cmp "$build/line-echo.1" "$root/share/man/man1/line-echo.1" || fail "the installed manual page is not the configured one"
runs_on_sample "$root/bin/line-echo"
if have man; then
  MANWIDTH=80 man -l "$root/share/man/man1/line-echo.1" 2>&1 | finds 'Sorry I could not open the input file.' \
    || fail "man -l does not render the page"
fi
# The install was the check's, not the user's: its record leaves the
# user's build folder with it.
DESTDIR=$work/dest cmake -DPREFIX=/opt/line-echo -P "$build/uninstall.cmake" > /dev/null \
  || fail "the check's install could not be removed"
[ "$(records)" = "$before" ] || fail "the check left a record in $build/installs: $(records)"
# A distribution that keeps the license and the changelog its own way
# installs neither; the .rpm made then marks no file that is not there.
# Nothing of it depends on the target: checked on this machine's build.
[ -z "${LINE_ECHO_CONFIGURE:-}" ] || exit 0
configure "$work/no-docs" -DLINE_ECHO_INSTALL_LICENSE_NEWS=OFF
DESTDIR=$work/no-docs/dest cmake --install "$work/no-docs" --prefix /usr > /dev/null
generic_files bin share/doc/line-echo | grep -Ev '/(LICENSE|NEWS\.md)$' > "$work/want"
expect_files "$work/no-docs/dest/usr" "$work/want" "the install without LICENSE and NEWS.md"
if have rpmbuild && have rpm2cpio && have cpio; then
  package "$work/no-docs" RPM "$work/no-docs/pkg"
  unpack_rpm "$(rpm_of "$work/no-docs/pkg")" "$work/no-docs/rpm"
  rpm_files bin share/doc/line-echo | grep -Ev '/(LICENSE|NEWS\.md)$' > "$work/want"
  expect_files "$work/no-docs/rpm/usr" "$work/want" "the .rpm without LICENSE and NEWS.md"
fi
