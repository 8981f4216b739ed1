#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a Debian packager does with the release tarball: the tarball as
# line-echo_VERSION.orig.tar.gz, unpacked, a minimal debian/ (the project
# ships none: that is the distribution's part), dpkg-buildpackage -us -uc -b
# with the default flags (-g among them) and dh_auto_test running the plain
# ctest. As root, in a tree kept in git as packaging repositories keep it;
# then, from the same tarball in a plain tree elsewhere, as an unprivileged
# user: the same .deb.
. "$(dirname "$0")/lib.sh"
needs --release dpkg-buildpackage dh dpkg-deb
release "$work/one"
arch=$(dpkg --print-architecture)
# debian_build DIR [PREFIX...]: dpkg-buildpackage in DIR's tree, run through PREFIX.
debian_build() {
  local d=$1
  shift
  (cd "$d/line-echo-$version" && "$@" env -u DEB_BUILD_OPTIONS -u CXXFLAGS -u CFLAGS -u CPPFLAGS -u LDFLAGS \
    dpkg-buildpackage -us -uc -b) > "$d.log" 2>&1 || { failed_log 15 "$d.log"; fail "dpkg-buildpackage in $d"; }
  grep -q 'tests passed, 0 tests failed' "$d.log" || fail "dh_auto_test ran no test in $d: $(tail "$d.log")"
  ! grep -E 'Test +#[0-9]+: (packaging|lint)-' "$d.log" || fail "a plain ctest ran the developer checks in $d"
  dpkg-deb -x "$d/line-echo_$version-1_$arch.deb" "$d/root"
  runs_on_sample "$d/root/usr/bin/line-echo"
}
debian_tree "$work/git"
(cd "$work/git/line-echo-$version" && git init -q && git add -A &&
  git -c user.name=packager -c user.email=packager@example.invalid commit -qm "Import line-echo $version") \
  || fail "git in the packaging tree"
as_user=()
if [ "$(id -u)" = 0 ]; then
  # The unprivileged build needs a user who can reach a folder of this check.
  chmod 755 "$work"
  mkdir -m 755 "$work/user"
  chown 65534:65534 "$work/user"
  # Its own TMPDIR: the caller's may be out of its reach.
  if have setpriv && setpriv --reuid=65534 --regid=65534 --clear-groups mkdir "$work/user/tmp"; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work/user" TMPDIR="$work/user/tmp")
  else
    user_skip="root cannot run a build as uid 65534 here (no setpriv, or $work is out of its reach)"
  fi
fi
debian_build "$work/git"
if [ ${#as_user[@]} -gt 0 ]; then
  # The user's own copy of the script: the source tree may be out of its reach.
  cp "$checks_dir/debian-tree.sh" "$work/user/debian-tree.sh"
  "${as_user[@]}" bash "$work/user/debian-tree.sh" "$work/user/plain" "$(tarball_of "$work/one")" "$version" \
    || fail "the packaging tree as uid 65534"
  debian_build "$work/user/plain" "${as_user[@]}"
  for deb in "$work"/git/*.deb; do
    cmp "$deb" "$work/user/plain/$(basename "$deb")" \
      || fail "$(basename "$deb") built as uid 65534 in a plain tree differs from root's in a git tree"
  done
fi
sha256sum "$work"/git/*.deb "$work"/user/plain/*.deb 2> /dev/null || true
if [ -n "${user_skip:-}" ]; then
  skipped "the root build passed; $user_skip"
fi
