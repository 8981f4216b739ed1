#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Both packages' changelogs are NEWS.md's, and nothing else.
. "$(dirname "$0")/lib.sh"
needs dpkg-deb rpmbuild rpm gzip
package "$build" "DEB;RPM" "$work/pkg"
dpkg -x "$(deb_of "$work/pkg")" "$work/deb"
gzip -dc "$work/deb/usr/share/doc/line-echo/changelog.gz" > "$work/deb.changelog"
rpm -qp --changelog "$(rpm_of "$work/pkg")" > "$work/rpm.changelog"
sed -n 's/^## \([0-9.]*\) (.*/\1/p' "$src/NEWS.md" > "$work/versions"
[ -s "$work/versions" ] || fail "NEWS.md names no version"
[ "$(head -1 "$work/versions")" = "$version" ] || fail "NEWS.md's newest section is not $version"
sed -n 's/^line-echo (\(.*\)) unstable.*/\1/p' "$work/deb.changelog" | cmp -s - "$work/versions" || fail "the .deb's changelog versions"
sed -n 's/^\* .* - \(.*\)-1$/\1/p' "$work/rpm.changelog" | cmp -s - "$work/versions" || fail "the .rpm's changelog versions"
# Every line of every entry, in order, and no other text.
sed -n '/^## /,$ { s/^- //; s/^  //; /^## /d; /^$/d; p; }' "$src/NEWS.md" > "$work/entries"
sed -n 's/^  \* //p; s/^    //p' "$work/deb.changelog" | cmp -s - "$work/entries" || fail "the .deb's changelog: $(cat "$work/deb.changelog")"
grep -v '^\* ' "$work/rpm.changelog" | sed '/^$/d; s/^- //; s/^  //' | cmp -s - "$work/entries" \
  || fail "the .rpm's changelog: $(cat "$work/rpm.changelog")"
! grep -qi cpack "$work/rpm.changelog" "$work/deb.changelog" || fail "a stock entry is left"
# The project signs the RPM entries, not whoever builds; the RPM build file
# in git holds the same entries and this version.
! grep '^\* ' "$work/rpm.changelog" | grep -v " The line-echo authors - [0-9.]*-1\$" \
  || fail "RPM changelog entries signed by another"
recipe=$src/packaging/line-echo.spec
rpm -q --changelog --specfile "$recipe" | cmp -s - "$work/rpm.changelog" || fail "the %changelog of $recipe is not NEWS.md's: $(diff <(rpm -q --changelog --specfile "$recipe") "$work/rpm.changelog")"
[ "$(rpm -q --qf '%{VERSION}\n' --specfile "$recipe")" = "$version" ] || fail "$recipe is not of version $version"
# Every heading of NEWS.md is a release's, where a release is made.
! grep '^## ' "$src/NEWS.md" | grep -Ev '^## [0-9][0-9.]* \([0-9]{4}-[0-9]{2}-[0-9]{2}\)$' || fail "NEWS.md: headings out of format"
