#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The .deb: its name, its fields, its files and documents, and lintian's
# verdict, down to pedantic.
. "$(dirname "$0")/lib.sh"
needs dpkg-deb lintian gzip
package "$build" DEB "$work/pkg"
deb=$(deb_of "$work/pkg")
arch=${LINE_ECHO_DEB_ARCH:-$(dpkg --print-architecture)}
[ "$(basename "$deb")" = "line-echo_${version}_$arch.deb" ] || fail "file name $(basename "$deb")"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = line-echo ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), not $arch"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
field Depends | finds -E '(^|, )libc6 \(>= [0-9.]+\)' || fail "Depends not computed: $(field Depends)"
[ -n "$(field Description | sed -n 2p)" ] || fail "no long description"
if have rpm; then
  { field Description | sed '1s/^./\u&/; 2,$s/^ //'; } | cmp -s - <(rpm -q --qf '%{SUMMARY}\n%{DESCRIPTION}\n' --specfile "$src/packaging/line-echo.spec") \
    || fail "the description is not the RPM build file's: $(field Description)"
fi
unpack_deb "$deb" "$work/root"
deb_files bin share/doc/line-echo > "$work/want"
package_contents "$work/root" "$work/want" "the .deb" bin share/doc/line-echo
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
  "$work/root/usr/share/doc/line-echo/copyright" || fail "copyright is not machine-readable"
# Every tag, down to pedantic, fails: -I shows the info level (--info only
# explains tags), where an override that no longer applies is reported.
lintian -I --pedantic --tag-display-limit 0 "$deb" > "$work/lintian" 2>&1 || fail "lintian failed: $(cat "$work/lintian")"
cat "$work/lintian"
! grep -q '^[EWIP]: ' "$work/lintian" || fail "lintian reports the tags above"
