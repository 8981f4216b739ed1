#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The .rpm: its name and header, what it requires, the documents it marks,
# the directories it owns, its files, and rpmlint's verdict.
. "$(dirname "$0")/lib.sh"
needs rpmbuild rpm rpm2cpio cpio rpmlint gzip
package "$build" RPM "$work/pkg"
rpm=$(rpm_of "$work/pkg")
arch=${LINE_ECHO_RPM_ARCH:-$(uname -m)}
[ "$(basename "$rpm")" = "line-echo-$version-1.$arch.rpm" ] || fail "file name $(basename "$rpm")"
q() { rpm -qp --qf "$1" "$rpm"; }
[ "$(q '%{NAME} %{VERSION} %{RELEASE} %{ARCH} %{LICENSE}')" = "line-echo $version 1 $arch MIT" ] \
  || fail "header: $(q '%{NAME} %{VERSION} %{RELEASE} %{ARCH} %{LICENSE}')"
[ -z "$(q '[%{PREFIXES}]')" ] || fail "the .rpm is relocatable: $(q '[%{PREFIXES}]')"
! rpm -qp --qf '[%{GROUP}]' "$rpm" | finds -vx 'Unspecified' || fail "the .rpm has a Group tag: $(q '%{GROUP}')"
bits=""
"$readelf" -hW "$build/line-echo" | finds 'Class:.*ELF64' && bits='()(64bit)'
rpm -qp --requires "$rpm" | finds -xF "libc.so.6$bits" || fail "requires not computed: $(rpm -qp --requires "$rpm")"
[ "$(rpm -qp --licensefiles "$rpm")" = /usr/share/doc/line-echo/LICENSE ] || fail "the license is not marked as such"
[ "$(rpm -qp --docfiles "$rpm" | grep /doc/ | tr '\n' ' ')" = "/usr/share/doc/line-echo/LICENSE /usr/share/doc/line-echo/NEWS.md /usr/share/doc/line-echo/README.md " ] \
  || fail "the documents are not marked as such: $(rpm -qp --docfiles "$rpm")"
[ -n "$(q '%{DESCRIPTION}' | sed -n 2p)" ] || fail "no long description"
[ "$(q '%{SUMMARY}\n%{DESCRIPTION}')" = "$(rpm -q --qf '%{SUMMARY}\n%{DESCRIPTION}' --specfile "$src/packaging/line-echo.spec")" ] \
  || fail "the summary and description are not the RPM build file's: $(q '%{SUMMARY}\n%{DESCRIPTION}')"
rpm_owns_only "$rpm" /usr/share/doc/line-echo
unpack_rpm "$rpm" "$work/root"
rpm_files bin share/doc/line-echo > "$work/want"
package_contents "$work/root" "$work/want" "the .rpm" bin share/doc/line-echo
rpmlint -c "$src/packaging/rpmlint.toml" "$rpm" | tee "$work/rpmlint" || fail "rpmlint failed"
! grep -q ' E: ' "$work/rpmlint" || fail "rpmlint reports errors"
