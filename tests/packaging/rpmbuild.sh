#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# rpmbuild -ta on the release tarball and on what a forge serves (git
# archive of the commit, as it is): the distribution's flags, the tests run
# where the build is, the files of the CPack RPM with the license where RPM
# distributions keep it, lint without errors.
. "$(dirname "$0")/lib.sh"
needs --release rpmlint rpm bash
release "$work/one"
git -C "$work/one" archive --prefix="line-echo-$version/" -o "$work/line-echo-$version.tar.gz" HEAD
cpack_rpm=$(rpm_of "$work/one/build")
rpm -qpl "$cpack_rpm" | awk '$0 == "/usr/share/doc/line-echo/LICENSE" { $0 = "/usr/share/licenses/line-echo\n/usr/share/licenses/line-echo/LICENSE" } 1' \
  | sort > "$work/want"
for t in "$(tarball_of "$work/one")" "$work/line-echo-$version.tar.gz"; do
  top=$work/rpmbuild-$(basename "$(dirname "$t")")
  # Debian's rpm runs its brp scripts with a shell that lacks read -d: bash runs them here.
  env -u CXXFLAGS -u LDFLAGS rpmbuild -ta --nodeps --noclean --define "_topdir $top" --define "packager $(rpm -qp --qf '%{PACKAGER}' "$cpack_rpm")" \
    --define '_build_id_links none' --define '_docdir_fmt %%{NAME}' \
    --define '__os_install_post bash /usr/lib/rpm/brp-compress; bash /usr/lib/rpm/brp-strip %{__strip}' \
    "$t" > "$work/rpmbuild.log" 2>&1 || { failed_log 15 "$work/rpmbuild.log"; fail "rpmbuild -ta $t"; }
  grep -q 'tests passed, 0 tests failed' "$work/rpmbuild.log" || fail "%check ran no test: $(tail "$work/rpmbuild.log")"
  # rpm 4.20 and later build in BUILD/NAME-VERSION-build/ rather than BUILD/.
  cache=$(find "$top/BUILD" -path "*/line-echo-$version/build/CMakeCache.txt" | sed -n 1p)
  [ -n "$cache" ] || fail "no build folder of rpmbuild under $top/BUILD"
  grep -qx "CMAKE_CXX_FLAGS:STRING=$(rpm --eval '%{optflags}')" "$cache" \
    || fail "the build did not take the distribution's flags: $(grep '^CMAKE_CXX_FLAGS:' "$cache")"
  # Where rpm makes debuginfo packages too, they come beside the package.
  bin=$(find "$top/RPMS" -name "line-echo-$version-*.rpm") srpm=$(find "$top/SRPMS" -name '*.src.rpm')
  rpm -qpl "$bin" | sort | diff - "$work/want" || fail "the RPM of rpmbuild -ta $t holds other files than CPack's"
  [ "$(rpm -qp --licensefiles "$bin")" = /usr/share/licenses/line-echo/LICENSE ] || fail "the license is not marked as such"
  unpack_rpm "$bin" "$top/root"
  no_links "$top/root/usr/share/doc/line-echo/README.md"
  rpmlint -c "$src/packaging/rpmlint.toml" "$work/one/packaging/line-echo.spec" "$srpm" "$bin" | tee "$work/rpmlint"
  ! grep -q ' E: ' "$work/rpmlint" || fail "rpmlint reports errors"
done
