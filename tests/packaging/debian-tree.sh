#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packaging checks' Debian source tree, made by whoever runs this (the
# debian check runs it as an unprivileged user too).
# usage: debian-tree.sh DIR TARBALL VERSION [CROSS]
# In DIR: TARBALL, the release's, as the orig tarball, and its unpacked tree
# with a packager's minimal debian/.
# The entry is dated as the commit: a changelog is not written before it, and
# a later date (SOURCE_DATE_EPOCH) would leave the files their own times.
# For a cross build (CROSS set), as a Debian packager would write it: the
# tests' Python only where they run, neither LICENSE nor NEWS.md installed
# (the copyright file has the one, changelog.gz is made from the other).
set -euo pipefail
dir=$1 tarball=$2 version=$3 cross=${4:-}
t=$dir/line-echo-$version python=python3
[ -z "$cross" ] || python='python3:native <!nocheck>'
mkdir -p "$dir"
cp "$tarball" "$dir/line-echo_$version.orig.tar.gz"
tar -xzf "$dir/line-echo_$version.orig.tar.gz" -C "$dir"
mkdir -p "$t/debian/source"
echo '3.0 (quilt)' > "$t/debian/source/format"
printf '%s\n' 'Source: line-echo' 'Section: utils' 'Priority: optional' 'Maintainer: Release Check <check@example.invalid>' \
  "Build-Depends: debhelper-compat (= 13), cmake, $python" 'Standards-Version: 4.6.2' 'Rules-Requires-Root: no' '' \
  'Package: line-echo' 'Architecture: any' 'Depends: ${shlibs:Depends}, ${misc:Depends}' \
  'Description: copy myFileIn.txt to standard output line by line' ' Packaged by the release check of line-echo.' \
  > "$t/debian/control"
printf '%s\n' '#!/usr/bin/make -f' '%:' '	dh $@ --buildsystem=cmake' > "$t/debian/rules"
[ -z "$cross" ] || printf '%s\n' 'override_dh_auto_configure:' '	dh_auto_configure -- -DLINE_ECHO_INSTALL_LICENSE_NEWS=OFF' \
  'override_dh_installchangelogs:' '	dh_installchangelogs NEWS.md' >> "$t/debian/rules"
chmod 755 "$t/debian/rules"
printf '%s\n' "line-echo ($version-1) unstable; urgency=medium" '' '  * Packaged by the release check.' '' \
  " -- Release Check <check@example.invalid>  $(LC_ALL=C date -u -R -d "@$(cat "$t/cmake/commit-time")")" > "$t/debian/changelog"
