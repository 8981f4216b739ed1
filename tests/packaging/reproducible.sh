#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Packages and the release tarball that are the same bit for bit, whoever
# makes them, when and where.
. "$(dirname "$0")/lib.sh"
needs dpkg-deb rpmbuild gzip --clone git tar sha256sum
# Two builds at different times, with no time stamp given; the second under
# umask 077 and, for a release from a clone, by another maintainer inside
# another git repository whose last commit is another's: the same tarball,
# the same packages but for the maintainer's name, and lint-clean modes.
if is_clone; then
  release "$work/one"
  mkdir "$work/other"
  git -C "$work/other" init -q
  GIT_AUTHOR_DATE=2001-01-01T00:00:00Z GIT_COMMITTER_DATE=2001-01-01T00:00:00Z \
    git -C "$work/other" -c user.name=other -c user.email=other@example.invalid commit -q --allow-empty -m other
  sleep 1.1
  (umask 077 && release "$work/other/sub/two" "-DLINE_ECHO_MAINTAINER=Another Maintainer <another@example.invalid>")
  (umask 077 && release "$work/other/sub/three")
  cmp "$(tarball_of "$work/one")" "$(tarball_of "$work/other/sub/two")" || fail "another maintainer makes another tarball"
  for b in one other/sub/three; do
    (cd "$work/$b/build" && sha256sum ./*.deb ./*.rpm "./line-echo-$version.tar.gz") > "$work/${b//\//-}.sums"
  done
  two=$work/other/sub/three/build
  cmp "$work/one.sums" "$work/other-sub-three.sums" || fail "the release differs: $(cat "$work/one.sums" "$work/other-sub-three.sums")"
  # The tarball unpacked inside that repository: git must not be asked there.
  (umask 077 && tar -xzf "$(tarball_of "$work/one")" -C "$work/other" &&
    cd "$work/other/line-echo-$version" && env -u SOURCE_DATE_EPOCH cmake -S . -B build -DBUILD_TESTING=OFF "${target_configure[@]}" &&
    cmake --build build && cd build && env -u SOURCE_DATE_EPOCH cpack -G "DEB;RPM") > "$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; fail "packages from the tarball inside another repository"; }
  (cd "$work/other/line-echo-$version/build" && sha256sum ./*.deb ./*.rpm) > "$work/inside.sums"
  grep -v 'tar.gz$' "$work/one.sums" | cmp -s - "$work/inside.sums" \
    || fail "packages from the tarball inside another repository differ: $(cat "$work/inside.sums")"
else
  configure "$work/one"
  (cd "$work/one" && env -u SOURCE_DATE_EPOCH cpack -G "DEB;RPM" > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
  sleep 1.1
  (umask 077 && configure "$work/two" && cd "$work/two" && env -u SOURCE_DATE_EPOCH cpack -G "DEB;RPM" > "$work/cpack.log" 2>&1) \
    || { cat "$work/cpack.log"; fail "cpack under umask 077"; }
  for b in one two; do (cd "$work/$b" && sha256sum ./*.deb ./*.rpm) > "$work/$b.sums"; done
  two=$work/two
  cmp "$work/one.sums" "$work/two.sums" || fail "the packages differ: $(cat "$work/one.sums" "$work/two.sums")"
fi
# With debug information, as distributions build (the caller's flags
# first, so that -g -O2 is not overridden), from sources and into build
# folders of other names and lengths: the folders must not reach the packages.
for d in g/src other-folder/source-tree; do
  mkdir -p "$work/$d"
  tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/$d" -xf -
  (cd "$work/$d" && CXXFLAGS="${CXXFLAGS:-} -g -O2" configure_in . build && cd build &&
    env -u SOURCE_DATE_EPOCH cpack -G "DEB;RPM" > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack with -g"; }
  (cd "$work/$d/build" && sha256sum ./*.deb ./*.rpm) > "$work/g-${d%%/*}.sums"
done
"$readelf" -S "$work/g/src/build/line-echo" | finds '\.debug_info' || fail "the -g build has no debug information"
cmp "$work/g-g.sums" "$work/g-other-folder.sums" \
  || fail "packages of -g builds in two folders differ: $(cat "$work/g-g.sums" "$work/g-other-folder.sums")"
cat "$work/one.sums" "$work/g-g.sums"
[ "$(grep -c '\.deb$\|\.rpm$' "$work/one.sums")" -eq 2 ] || fail "expected a .deb and an .rpm"
dpkg-deb -c "$two"/*.deb | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { bad = 1; print } END { exit bad }' \
  || fail "the .deb built under umask 077 has other directory modes"
rpm -qplv "$two"/*.rpm | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { bad = 1; print } END { exit bad }' \
  || fail "the .rpm built under umask 077 has other directory modes"
if have lintian; then
  lintian --tag-display-limit 0 "$two"/*.deb > "$work/lintian" 2>&1 || true
  ! grep -q 'non-standard-dir-perm\|non-standard-file-perm' "$work/lintian" || fail "lintian: $(cat "$work/lintian")"
fi
if have rpmlint; then
  rpmlint -c "$src/packaging/rpmlint.toml" "$two"/*.rpm > "$work/rpmlint" 2>&1 || true
  ! grep -q ' E: ' "$work/rpmlint" || fail "rpmlint: $(cat "$work/rpmlint")"
fi
