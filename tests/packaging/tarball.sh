#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Exactly what git tracks, under one top folder; the commit time inside;
# SHA256SUMS over the tarball and both packages.
. "$(dirname "$0")/lib.sh"
needs --release
release "$work/one"
t=$(tarball_of "$work/one")
git -C "$work/one" ls-files | sed "s|^|line-echo-$version/|" | sort > "$work/tracked"
tar -tzf "$t" | grep -v '/$' | sort > "$work/packed"
cmp -s "$work/tracked" "$work/packed" || fail "the tarball holds: $(diff "$work/tracked" "$work/packed")"
[ "$(tar -tzf "$t" | cut -d/ -f1 | sort -u)" = "line-echo-$version" ] || fail "more than one top folder"
[ "$(tar -xzOf "$t" "line-echo-$version/cmake/commit-time")" = "$(git -C "$work/one" log -1 --format=%ct)" ] \
  || fail "the commit time is not recorded in the tarball"
tar -tvzf "$t" | awk '$2 != "0/0" { bad = 1; print } END { exit bad }' || fail "entries not owned by 0/0"
[ "$(od -An -tu4 -j4 -N4 "$t" | tr -d ' ')" = 0 ] || fail "the tarball's gzip header carries a time stamp"
(cd "$work/one/build" && sha256sum -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
# No release of changes that are not committed: the packages would hold them.
echo '// not committed' >> "$work/one/main.cpp"
(cd "$work/one" && cmake --build build --target dist) > "$work/log" 2>&1 && fail "dist released changes that are not committed"
grep -q 'No release with changes that are not committed' "$work/log" || fail "dist did not say why: $(tail "$work/log")"
git -C "$work/one" checkout -q main.cpp
# Work in progress in NEWS.md only warns at configure; dist refuses it.
sed -i '0,/^## /s//## Unreleased\n\n- Work in progress.\n\n## /' "$work/one/NEWS.md"
git -C "$work/one" -c user.name=t -c user.email=t@example.invalid commit -qam 'Work in progress'
(cd "$work/one" && env -u SOURCE_DATE_EPOCH cmake -S . -B build) > "$work/log" 2>&1 || fail "configure with NEWS.md in progress: $(cat "$work/log")"
grep -q 'NEWS.md: a heading that is not "## VERSION (YYYY-MM-DD)": ## Unreleased' "$work/log" \
  || fail "configure did not warn: $(cat "$work/log")"
(cd "$work/one" && cmake --build build --target dist) > "$work/log" 2>&1 && fail "dist released a NEWS.md in progress"
grep -q 'No release while these stand' "$work/log" || fail "dist did not say why: $(tail "$work/log")"
[ "$(awk '{ print $2 }' "$work/one/build/SHA256SUMS" | sort | tr '\n' ' ')" = \
  "line-echo-$version-1.$(uname -m).rpm line-echo-$version.tar.gz line-echo_${version}_$(dpkg --print-architecture).deb " ] \
  || fail "SHA256SUMS lists: $(cat "$work/one/build/SHA256SUMS")"
