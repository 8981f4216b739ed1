#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a Debian cross build makes of the release tarball, as sbuild --host
# and dpkg-buildpackage -a do it: the standard CMake variables that
# debhelper passes, no toolchain file, the cross and nocheck profiles, and
# the cross compilers of crossbuild-essential-ARCH (no foreign
# architecture). For each architecture of LINE_ECHO_DEBIAN_CROSS: a .deb
# of that architecture, with the binary for its processor, the C library
# it depends on, and the files a Debian package has.
. "$(dirname "$0")/lib.sh"
needs --release dpkg-buildpackage dh dpkg-deb dpkg-architecture
read -r -a arches <<< "${LINE_ECHO_DEBIAN_CROSS:-}"
[ ${#arches[@]} -gt 0 ] || fail "LINE_ECHO_DEBIAN_CROSS names no architecture"
for arch in "${arches[@]}"; do
  dpkg-query -W -f '${Status}\n' "crossbuild-essential-$arch" 2> /dev/null | finds 'install ok installed' \
    || skip "crossbuild-essential-$arch is not installed"
done
release "$work/one"
for arch in "${arches[@]}"; do
  d=$work/cross-$arch
  debian_tree "$d" cross
  (cd "$d/line-echo-$version" && env -u CXXFLAGS -u CFLAGS -u CPPFLAGS -u LDFLAGS DEB_BUILD_OPTIONS=nocheck \
    DEB_BUILD_PROFILES='cross nocheck' dpkg-buildpackage -a "$arch" -Pcross,nocheck -us -uc -b) > "$d.log" 2>&1 \
    || { failed_log 40 "$d.log"; fail "dpkg-buildpackage -a $arch -Pcross,nocheck"; }
  triple=$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_TYPE 2> /dev/null)
  grep -E -- "-DCMAKE_CXX_COMPILER=[^ ]*$triple-g.*-DCMAKE_SYSTEM_PROCESSOR=" "$d.log" | finds . \
    || fail "$arch: debhelper did not pass the cross variables: $(grep -m1 'cmake ' "$d.log")"
  ! grep -q 'CMAKE_TOOLCHAIN_FILE' "$d.log" || fail "$arch: a toolchain file was given"
  deb=$d/line-echo_$version-1_$arch.deb
  [ -f "$deb" ] || fail "$arch: no $(basename "$deb"): $(ls "$d")"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$arch: Architecture: $(dpkg-deb -f "$deb" Architecture)"
  dpkg-deb -f "$deb" Depends | finds -E '(^|, )libc6(:'"$arch"')? \(>= [0-9.]+\)' \
    || fail "$arch: Depends: $(dpkg-deb -f "$deb" Depends)"
  dpkg-deb -x "$deb" "$d/root"
  # dh_compress compresses every document past 4 KiB.
  printf '%s\n' bin/line-echo share/doc/line-echo/README.md.gz share/doc/line-echo/changelog.Debian.gz \
    share/doc/line-echo/changelog.gz share/man/man1/line-echo.1.gz > "$work/want"
  expect_files "$d/root/usr" "$work/want" "the .deb for $arch"
  [ ! -d "$d/root/usr/lib" ] || fail "$arch: the .deb has a lib folder"
  gzip -dc "$d/root/usr/share/doc/line-echo/changelog.gz" | cmp -s - "$src/NEWS.md" || fail "$arch: changelog.gz is not NEWS.md"
  bin=$d/root/usr/bin/line-echo
  target_where deb "$arch" || fail "$arch: no target of cmake/targets.txt is packaged as $arch"
  [ "$(od -An -tu2 -j18 -N2 "$bin" | tr -d ' ')" = "$target_elf" ] \
    || fail "$arch: the binary is for another processor: $(file "$bin" 2> /dev/null || od -An -tu2 -j18 -N2 "$bin")"
  echo "$arch: $(basename "$deb"), Depends: $(dpkg-deb -f "$deb" Depends); $(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | tr '\n' ' ')"
done
