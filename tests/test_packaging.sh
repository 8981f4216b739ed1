#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks what a user or a packager gets: the manual page, a plain
# `cmake --install`, the .deb and the .rpm, install folders and flags of the
# builder's choosing, a build with no test tools, the hardening of the binary,
# packages that are the same bit for bit, and the static binary.
# usage: test_packaging.sh CHECK BUILD_DIR VERSION SOURCE_DIR [OBJECT]
set -euo pipefail
check=$1 build=$2 version=$3 src=$4
work=$(mktemp -d)
# rpmbuild cannot build below a folder whose name has a space: such a TMPDIR
# is passed over for /tmp.
case $work in
*[[:space:]]*) rmdir "$work"; work=$(TMPDIR=/tmp mktemp -d) ;;
esac
trap 'rm -rf "$work"' EXIT
# What the tools leave in their temporary folder (lintian leaves some) goes with the check's.
export TMPDIR=$work

. "$(dirname "$0")/tools.sh"

# The target, as tests/CMakeLists.txt describes it; the defaults are this machine.
processor=${LINE_ECHO_PROCESSOR:-$(uname -m)}
cxx=${LINE_ECHO_CXX:-c++} nm=${LINE_ECHO_NM:-nm} readelf=${LINE_ECHO_READELF:-readelf}
read -r -a emulator <<< "${LINE_ECHO_EMULATOR:-}"
read -r -a target_configure <<< "${LINE_ECHO_CONFIGURE:-}"
if [ ${#target_configure[@]} -gt 0 ] && [ ${#emulator[@]} -gt 0 ]; then
  target_configure+=("-DCMAKE_CROSSCOMPILING_EMULATOR=$(IFS=';'; echo "${emulator[*]}")")
fi

# A private mount namespace; one of a user's own where not root (sbuild's
# build user), if the system allows it.
namespace=(unshare -m --propagation private)
[ "$(id -u)" = 0 ] || namespace+=(-r)

# Why tools cannot be hidden here, with status 0; else status 1.
cannot_hide() {
  local why
  if ! have unshare; then
    echo "hiding tools needs unshare, which is not installed"
  elif ! { : > "$work/probe-a" && : > "$work/probe-b" && why=$("${namespace[@]}" mount --bind "$work/probe-a" "$work/probe-b" 2>&1); }; then
    # A chroot whose / is not a mount point, no CAP_SYS_ADMIN, no user
    # namespaces, or one in which a policy forbids mounting: a real mount tells.
    echo "hiding tools needs a private mount namespace: $why"
  else
    return 1
  fi
}

# hidden TOOL... -- COMMAND...: runs COMMAND in a private mount namespace in
# which every copy of each TOOL (a glob) on PATH or in the system folders is
# an empty file that cannot be run. A shorter PATH would not do: CMake also
# looks in the system folders.
hidden() {
  local patterns=() binds=() dir f
  while [ "$1" != -- ]; do patterns+=("$1"); shift; done
  shift
  local why
  if why=$(cannot_hide); then skip "$why"; fi
  : > "$work/hidden"
  chmod 644 "$work/hidden"
  for dir in ${PATH//:/ } /usr/local/bin /usr/bin /bin /usr/sbin /sbin; do
    for pattern in "${patterns[@]}"; do
      for f in "$dir"/$pattern; do
        [ -f "$f" ] && binds+=("$f")
      done
    done
  done
  "${namespace[@]}" sh -c 'e=$1; shift; while [ "$1" != -- ]; do mount --bind "$e" "$1" || exit 1; shift; done
    shift; exec "$@"' sh "$work/hidden" "${binds[@]}" -- "$@"
}

# grep -q that reads its input to the end: left at the first match, the
# writer dies of SIGPIPE on its next write, and pipefail fails the check.
finds() { local status=0; grep -q "$@" || status=$?; cat > /dev/null; return "$status"; }

# failed_log LINES LOG: a nested build or test run that failed, told in a few
# lines between two that name this check: the tests that failed there and
# the first thing they said; or, where none did, the last LINES of its log.
# Its behaviour groups are only named: where they fail in the run around
# this check as well, each tells its failure there.
failed_log() {
  echo "---- ${skip_group:-$check}: the run it made failed ----"
  if grep -q '^The following tests FAILED:' "$2"; then
    sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$2" | sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) .*/\1/p' > "$2.failed"
    echo "failed there: $(paste -sd' ' "$2.failed")"
    if grep -Evq '^(packaging|lint)-' "$2.failed"; then
      echo "where this run's own behaviour groups fail too, they tell why; the first failure there:"
    fi
  fi
  if grep -Eq '^([0-9]+: )?(FAIL|ERROR): ' "$2"; then
    awk '/^([0-9]+: )?(FAIL|ERROR): / { n = 2 } n && n-- > 0' "$2" | head -2
  else
    tail -"$1" "$2"
  fi
  echo "---- end of ${skip_group:-$check} ----"
}

files_of() { (cd "$1" && find . -type f -printf '%P\n' | sort); }

# What each kind of install holds below its prefix, for BINDIR and DOCDIR.
generic_files() {
  printf '%s\n' "$1/line-echo" "$2/LICENSE" "$2/NEWS.md" "$2/README.md" share/man/man1/line-echo.1 | sort
}
deb_files() {
  printf '%s\n' "$1/line-echo" "$2/README.md" "$2/changelog.gz" "$2/copyright" share/man/man1/line-echo.1.gz | sort
}
rpm_files() {
  printf '%s\n' "$1/line-echo" "$2/LICENSE" "$2/NEWS.md" "$2/README.md" share/man/man1/line-echo.1.gz | sort
}

# An installed README must not link to files that the install does not hold.
no_links() {
  ! grep -n '\]([^):]*)' "$1" || fail "$1 links to files of the source tree"
}

# Runs an installed executable on a sample and compares the output byte for byte.
runs_on_sample() {
  if [ -n "${LINE_ECHO_CANNOT_RUN:-}" ]; then
    [ -z "${LINE_ECHO_REQUIRE_TOOLS:-}" ] || fail "$LINE_ECHO_CANNOT_RUN"
    echo "note: $1 not run: $LINE_ECHO_CANNOT_RUN"
    note_skip "the binary not run: $LINE_ECHO_CANNOT_RUN"
    return
  fi
  mkdir -p "$work/sample"
  printf 'first line\r\n\0second\nno newline at the end' > "$work/sample/myFileIn.txt"
  { cat "$work/sample/myFileIn.txt"; printf '\n'; } > "$work/expected"
  (cd "$work/sample" && "${emulator[@]}" "$1" > "$work/got" 2> "$work/err") || fail "$1 exited with status $?"
  cmp "$work/expected" "$work/got" || fail "$1: output differs from input + LF"
  [ ! -s "$work/err" ] || fail "$1 wrote to standard error"
}

# expect_files ROOT EXPECTED-LIST WHAT
expect_files() {
  files_of "$1" > "$work/contents"
  cmp -s "$2" "$work/contents" || fail "$3 holds: $(cat "$work/contents"); expected: $(cat "$2")"
}

# A package's files below ROOT/usr, and the documents as packages want them.
package_contents() {
  local root=$1 list=$2 what=$3 bindir=$4 docdir=$5
  expect_files "$root/usr" "$list" "$what"
  gzip -t "$root/usr/share/man/man1/line-echo.1.gz" || fail "the manual page is not gzip"
  { echo "$root/usr/share/man/man1/line-echo.1.gz"; find "$root/usr/$docdir" -name '*.gz'; } > "$work/gz"
  while IFS= read -r gz; do
    [ "$(od -An -tu4 -j4 -N4 "$gz" | tr -d ' ')" = 0 ] || fail "$gz carries a time stamp (not gzip -n)"
  done < "$work/gz"
  file "$root/usr/$bindir/line-echo" | finds ', stripped' || fail "the binary is not stripped"
  no_links "$root/usr/$docdir/README.md"
  runs_on_sample "$root/usr/$bindir/line-echo"
}

package() { # package BUILD GENERATOR OUT
  (cd "$1" && cpack -G "$2" -B "$3" > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack -G $2 failed"; }
}

deb_of() {
  local debs=("$1"/*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
  echo "${debs[0]}"
}
rpm_of() {
  local rpms=("$1"/*.rpm)
  [ ${#rpms[@]} -eq 1 ] && [ -f "${rpms[0]}" ] || fail "expected one .rpm, found: ${rpms[*]}"
  echo "${rpms[0]}"
}
unpack_deb() { dpkg -x "$1" "$2"; }
unpack_rpm() { mkdir -p "$2"; rpm2cpio "$1" | (cd "$2" && cpio -idm --quiet); }

# The directories an .rpm claims must be its own: none that the system owns.
rpm_owns_only() { # RPM DIR...
  rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$1" | awk '$1 ~ /^d/ { print $2 }' | sort > "$work/owned"
  shift
  printf '%s\n' "$@" | sort | cmp -s - "$work/owned" || fail "the .rpm owns the directories: $(cat "$work/owned")"
}

# Whether the sources are the project's own git clone, from which a release
# is made, as cmake/packaging.cmake decides it: the top of a work tree that
# tracks the commit-time record, still unexpanded (a release tarball committed
# into git has it expanded).
is_clone() {
  have git && [ "$(git -C "$src" rev-parse --show-toplevel 2> /dev/null)" = "$(cd "$src" && pwd -P)" ] &&
    [ "$(cat "$src/cmake/commit-time")" = '$Format:%ct$' ] &&
    git -C "$src" ls-files --error-unmatch cmake/commit-time > /dev/null 2>&1
}
need_clone() {
  need git tar gzip sha256sum dpkg-deb rpmbuild
  is_clone || skipped "$src is not the project's git clone, and a release is made from one"
}

# release DIR [ARG...]: a fresh clone of the committed sources in DIR,
# configured with ARGs, built and released there (tarball, packages,
# SHA256SUMS in DIR/build).
release() {
  local d=$1
  shift
  git clone -q "$src" "$d" || fail "git clone into $d"
  (cd "$d" && env -u SOURCE_DATE_EPOCH cmake -S . -B build -DBUILD_TESTING=OFF "${target_configure[@]}" "$@" &&
    cmake --build build --target dist) > "$work/release.log" 2>&1 || { cat "$work/release.log"; fail "release in $d"; }
}
tarball_of() { echo "$1/build/line-echo-$version.tar.gz"; }

configure_in() { # configure_in SOURCE_DIR BUILD_DIR [ARG...]
  local s=$1 b=$2
  shift 2
  env -u SOURCE_DATE_EPOCH cmake -S "$s" -B "$b" -DBUILD_TESTING=OFF "${target_configure[@]}" "$@" > "$work/configure.log" 2>&1 \
    || { cat "$work/configure.log"; fail "configure $*"; }
  cmake --build "$b" > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build $*"; }
}
configure() { configure_in "$src" "$@"; } # configure BUILD_DIR [ARG...]

# debian_tree DIR [CROSS]: the orig tarball of the release made in
# $work/one and its unpacked tree with a packager's minimal debian/ in DIR.
# The entry is dated as the commit: a changelog is not written before it, and
# a later date (SOURCE_DATE_EPOCH) would leave the files their own times.
# For a cross build (CROSS set), as a Debian packager would write it: the
# tests' Python only where they run, neither LICENSE nor NEWS.md installed
# (the copyright file has the one, changelog.gz is made from the other).
debian_tree() {
  local t=$1/line-echo-$version python=python3 cross=${2:-}
  [ -z "$cross" ] || python='python3:native <!nocheck>'
  mkdir -p "$1"
  cp "$(tarball_of "$work/one")" "$1/line-echo_$version.orig.tar.gz"
  tar -xzf "$1/line-echo_$version.orig.tar.gz" -C "$1"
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
}

case $check in
manpage)
  need groff
  page=$build/line-echo.1
  warnings=$(groff -t -man -ww -z "$page" 2>&1) || fail "groff failed"
  [ -z "$warnings" ] || fail "groff warns: $warnings"
  for section in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' FILES EXAMPLES CAVEATS BUGS; do
    grep -qx "\.SH \"\?$section\"\?" "$page" || fail "no $section section"
  done
  grep -q "line-echo $version" "$page" || fail "the page does not name version $version"
  ! grep -q '@[A-Z_]*@' "$page" || fail "the page was not configured: $(grep '@[A-Z_]*@' "$page")"
  ;;
install)
  records() { ls "$build/installs" 2> /dev/null || true; }
  before=$(records)
  DESTDIR=$work/dest cmake --install "$build" --prefix /opt/line-echo > /dev/null
  root=$work/dest/opt/line-echo
  generic_files bin share/doc/line-echo > "$work/want"
  expect_files "$root" "$work/want" "the install"
  [ "$(find "$work/dest" -type f | wc -l)" -eq 5 ] || fail "files outside the prefix: $(find "$work/dest" -type f)"
  no_links "$root/share/doc/line-echo/README.md"
  # The user's part of the README, without the sections marked as on
  # building from source, the rest left out.
  awk '/^<!-- The installed README is the text above this line/ { exit }
    function flush(i) { if (!(n > 1 && part[1] == "<!-- not in the installed README -->")) for (i = 0; i < n; i++) print part[i]; n = 0 }
    /^## / { flush() }
    { part[n++] = $0 }
    END { flush() }' "$src/README.md" | sed '$d' \
    | cmp - "$root/share/doc/line-echo/README.md" || fail "the installed README is not the user's part of README.md"
  for section in 'Exit status' 'Manual page'; do
    grep -qx "## $section" "$root/share/doc/line-echo/README.md" || fail "the installed README has no $section"
  done
  for section in 'Build and run' 'Install and uninstall' 'Packaging'; do
    ! grep -qx "## $section" "$root/share/doc/line-echo/README.md" || fail "the installed README has the section $section"
  done
  cmp "$src/NEWS.md" "$root/share/doc/line-echo/NEWS.md" || fail "NEWS.md is not installed as it is"
  cmp "$build/line-echo.1" "$root/share/man/man1/line-echo.1" || fail "the installed manual page is not the configured one"
  runs_on_sample "$root/bin/line-echo"
  if have man; then
    MANWIDTH=80 man -l "$root/share/man/man1/line-echo.1" 2>&1 | finds 'Sorry I could not open the input file' \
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
  [ -z "${LINE_ECHO_CONFIGURE:-}" ] || { echo "ok: $check"; exit 0; }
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
  ;;
uninstall)
  # The README's uninstall, after both packages, the release and two more
  # installs have been made from the same build folder since: the install it
  # names is gone, its prefix left empty, and no other file is touched, those
  # of the other installs and of the packages included.
  need dpkg-deb rpmbuild rpm gzip
  b=$work/b
  if is_clone; then
    need git tar sha256sum
    git clone -q "$src" "$work/src" || fail "git clone"
  else
    echo "note: the release is not made: $src is not the project's git clone"
    note_skip "the release not made: not the project's git clone"
    mkdir "$work/src"
    tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/src" -xf -
  fi
  configure_in "$work/src" "$b"
  mkdir "$work/p"
  cmake --install "$b" --prefix "$work/p" > /dev/null
  [ "$(find "$work/p" -type f | wc -l)" -eq 5 ] || fail "the install holds: $(find "$work/p" -type f)"
  (cd "$b" && cpack -G DEB && cpack -G RPM) > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
  if is_clone; then
    cmake --build "$b" --target dist > "$work/dist.log" 2>&1 || { cat "$work/dist.log"; fail "dist"; }
  fi
  cmake --install "$b" --prefix "$work/q" > /dev/null
  DESTDIR=$work/d cmake --install "$b" --prefix /usr > /dev/null
  # state: every path but the prefix and the install records (one of which
  # goes), with each file's bytes; and the system's files of the names that
  # the packages install, which CMake's own manifest lists now (cpack and an
  # install with DESTDIR write it without their staging folder).
  state() {
    (cd "$work" && find . -path ./p -prune -o -path ./b/installs -prune -o -path ./state -prune -o \
      -printf '%y %m %s %T@ %p\n' -type f -exec sha256sum {} +) | sort
    { xargs -r -d '\n' ls -ld --time-style=+%s.%N -- < "$b/install_manifest.txt" 2>&1 || true; } | sort
  }
  grep -qx /usr/share/man/man1/line-echo.1 "$b/install_manifest.txt" \
    || fail "CMake's manifest no longer lists the packages' paths, so this check would not see them touched"
  mkdir "$work/state"
  state > "$work/state/before"
  ls "$b/installs" > "$work/state/records"
  [ "$(wc -l < "$work/state/records")" -eq 3 ] || fail "three installs, recorded as: $(cat "$work/state/records")"
  (cd "$work" && cmake -DPREFIX=p -P b/uninstall.cmake) || fail "the uninstall failed"
  [ -d "$work/p" ] || fail "the prefix, which was there before the install, was removed"
  [ -z "$(ls -A "$work/p")" ] || fail "left in the prefix: $(cd "$work/p" && find . -mindepth 1)"
  state > "$work/state/after"
  diff "$work/state/before" "$work/state/after" || fail "the uninstall touched files outside its prefix (above)"
  ls "$b/installs" > "$work/state/kept"
  [ "$(grep -cxFf "$work/state/records" "$work/state/kept")" -eq 2 ] && [ "$(wc -l < "$work/state/kept")" -eq 2 ] \
    || fail "install records before: $(cat "$work/state/records"); after: $(cat "$work/state/kept")"
  # A file changed since the install is not the install's any more.
  echo edited >> "$work/q/share/doc/line-echo/NEWS.md"
  cmake -DPREFIX="$work/q" -P "$b/uninstall.cmake" > "$work/state/log" 2>&1 || fail "the second uninstall: $(cat "$work/state/log")"
  [ "$(cd "$work/q" && find . -type f)" = ./share/doc/line-echo/NEWS.md ] || fail "q holds: $(cd "$work/q" && find .)"
  grep -q 'changed since it was installed' "$work/state/log" || fail "the edited file was left without a word: $(cat "$work/state/log")"
  ;;
deb)
  need dpkg-deb lintian gzip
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
  ;;
rpm)
  need rpmbuild rpm rpm2cpio cpio rpmlint gzip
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
  ;;
dirs)
  # Install folders of the builder's choosing, relative to the prefix or in
  # full, in the install and in both packages.
  need dpkg-deb rpmbuild rpm2cpio cpio gzip
  for how in relative absolute; do
    if [ $how = relative ]; then
      configure "$work/$how" -DCMAKE_INSTALL_BINDIR=libexec/le -DCMAKE_INSTALL_DOCDIR=share/doc/le-docs
    else
      configure "$work/$how" -DCMAKE_INSTALL_BINDIR=/usr/libexec/le -DCMAKE_INSTALL_DOCDIR=/usr/share/doc/le-docs \
        -DCMAKE_INSTALL_MANDIR=/usr/share/man
    fi
    DESTDIR=$work/$how/dest cmake --install "$work/$how" --prefix /usr > /dev/null
    generic_files libexec/le share/doc/le-docs > "$work/want"
    expect_files "$work/$how/dest/usr" "$work/want" "the install ($how folders)"
    [ "$(find "$work/$how/dest" -type f | wc -l)" -eq 5 ] || fail "files outside the prefix: $(find "$work/$how/dest" -type f)"
    package "$work/$how" "DEB;RPM" "$work/$how/pkg"
    unpack_deb "$(deb_of "$work/$how/pkg")" "$work/$how/deb"
    deb_files libexec/le share/doc/le-docs > "$work/want"
    package_contents "$work/$how/deb" "$work/want" "the .deb ($how folders)" libexec/le share/doc/le-docs
    unpack_rpm "$(rpm_of "$work/$how/pkg")" "$work/$how/rpm"
    rpm_files libexec/le share/doc/le-docs > "$work/want"
    package_contents "$work/$how/rpm" "$work/want" "the .rpm ($how folders)" libexec/le share/doc/le-docs
    rpm_owns_only "$(rpm_of "$work/$how/pkg")" /usr/libexec/le /usr/share/doc/le-docs
  done
  ;;
fortify)
  # The builder's own fortify level is kept, not replaced by ours.
  for level in 1 2; do
    CXXFLAGS="-O2 -D_FORTIFY_SOURCE=$level" configure "$work/b$level"
    grep '"command":.*main\.cpp' "$work/b$level/compile_commands.json" > "$work/command"
    grep -q -- "-D_FORTIFY_SOURCE=$level" "$work/command" || fail "level $level is gone: $(cat "$work/command")"
    ! grep -Eq -- '-U_FORTIFY_SOURCE|-D_FORTIFY_SOURCE=[^'"$level"']' "$work/command" || fail "level $level replaced: $(cat "$work/command")"
    grep -q -- '-fstack-protector-strong' "$work/command" || fail "what the builder left out was not filled in: $(cat "$work/command")"
  done
  ;;
no-test-tools)
  # A distribution's build root without the test tools: configure, build and
  # a plain install need nothing but CMake and a C++ compiler.
  for testing in ON OFF; do
    hidden strace 'python*' gzip git -- sh -c 'cmake -S "$1" -B "$2" -DBUILD_TESTING=$3 && cmake --build "$2" &&
      DESTDIR="$2/dest" cmake --install "$2" --prefix /usr && ctest --test-dir "$2" -N' \
      sh "$src" "$work/b$testing" $testing > "$work/log$testing" 2>&1 || { cat "$work/log$testing"; fail "with BUILD_TESTING=$testing"; }
    generic_files bin share/doc/line-echo > "$work/want"
    expect_files "$work/b$testing/dest/usr" "$work/want" "the install with BUILD_TESTING=$testing"
    ! grep -Eq 'Test +#[0-9]+: (Content|FaultSweep)' "$work/log$testing" \
      || { cat "$work/log$testing"; fail "behaviour tests registered without Python"; }
  done
  grep -q 'No Python 3.9 or later: the behaviour tests are not registered' "$work/logON" || fail "configure did not say why"
  ! grep -q 'No Python' "$work/logOFF" || fail "BUILD_TESTING=OFF still looked for Python"
  ;;
missing-tools)
  # A missing tool skips, whatever CI says; only the project's switch fails.
  hidden lintian rpmlint clang-tidy -- env -u LINE_ECHO_REQUIRE_TOOLS CI=true bash "$0" deb "$build" "$version" "$src" > "$work/log" 2>&1 \
    && status=0 || status=$?
  [ $status = 77 ] && grep -q 'SKIP: lintian is not installed' "$work/log" || fail "CI=true: status $status: $(cat "$work/log")"
  hidden lintian rpmlint clang-tidy -- env -u LINE_ECHO_REQUIRE_TOOLS CI=true bash "$src/tests/run_if_present.sh" clang-tidy --version > "$work/log" 2>&1 \
    && status=0 || status=$?
  [ $status = 77 ] || fail "clang-tidy hidden, CI=true: status $status: $(cat "$work/log")"
  hidden lintian -- env LINE_ECHO_REQUIRE_TOOLS=1 bash "$0" deb "$build" "$version" "$src" > "$work/log" 2>&1 \
    && status=0 || status=$?
  [ $status = 1 ] && grep -q 'FAIL: lintian is not installed' "$work/log" || fail "required: status $status: $(cat "$work/log")"
  ;;
workflow-without-checkers)
  # The README's test command on a machine without strace and the package and
  # lint checkers: it passes, shows what it skipped as Skipped, and ends by
  # saying why, a group that skipped some of its tests included.
  [ -z "${LINE_ECHO_NESTED:-}" ] || skipped "already inside this check"
  need tar
  mkdir "$work/src"
  tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/src" -xf -
  hidden strace rpmbuild lintian rpmlint clang-tidy -- env -u LINE_ECHO_REQUIRE_TOOLS CI=true LINE_ECHO_NESTED=1 \
    sh -c 'cd "$1" && cmake --workflow --preset default' sh "$work/src" > "$work/log" 2>&1 || { failed_log 15 "$work/log"; fail "the workflow failed"; }
  for t in Blocks FaultSweep packaging-deb packaging-rpm packaging-reproducible packaging-dirs lint-clang-tidy; do
    grep -Eq "[0-9]+ - $t \(Skipped\)" "$work/log" || fail "$t was not skipped: $(tail -20 "$work/log")"
  done
  # Configure said so beforehand, for every tool hidden.
  sed -n '/^-- On this machine:$/,/^-- [^ ]/p' "$work/log" > "$work/foreseen"
  for tool in strace rpmbuild lintian rpmlint clang-tidy; do
    grep -q "will skip: $tool is not installed$" "$work/foreseen" \
      || fail "configure did not say what skips without $tool: $(cat "$work/foreseen")"
  done
  sed -n '/^What did not run, and why:$/,$p' "$work/log" > "$work/why"
  cat "$work/why"
  # Checks that skipped for one reason share a line, in the order of their
  # names: each line that CONTRIBUTING.md quotes, among other checks' names, and
  # the one of clang-tidy.
  need python3
  python3 - "$src/CONTRIBUTING.md" "$work/why" <<'PY' || fail "the summary does not say what CONTRIBUTING.md quotes (above)"
import re, sys
readme, why = (open(p).read() for p in sys.argv[1:])
quote = readme.split("\n    What did not run, and why:\n", 1)[1].split("\n\n", 1)[0]
wanted = [line.strip() for line in quote.splitlines()] + ["lint-clang-tidy: skipped: clang-tidy is not installed"]
for line in wanted:
    names, detail = line.split(": ", 1)
    if not re.search(rf"^  (.*, )?{re.escape(names)}(, .*)?: {re.escape(detail)}$", why, re.M):
        print(f"FAIL: the summary does not say: {line}")
        sys.exit(1)
PY
  ;;
no-ptrace)
  # strace installed but ptrace forbidden, as a container's seccomp policy
  # may forbid it: the traced tests skip, saying why, and the others run.
  need python3 strace "$cxx"
  cat > "$work/noptrace.cpp" << 'END'
// Runs a command with ptrace failing with EPERM.
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <unistd.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
int main(int argc, char **argv)
{
    struct sock_filter f[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ptrace, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof f / sizeof f[0]), f};
    if (argc < 2 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
        perror("seccomp");
        return 125;
    }
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
END
  "$cxx" -o "$work/noptrace" "$work/noptrace.cpp" || fail "the seccomp helper did not build"
  ! "$work/noptrace" strace -qq -o /dev/null true 2> /dev/null || fail "strace still traces under the filter"
  for group in Blocks Content; do
    "$work/noptrace" env -u LINE_ECHO_REQUIRE_TOOLS LINE_ECHO="$build/line-echo" LINE_ECHO_TINY="$build/tests/line-echo-tiny" \
      python3 "$src/tests/runner.py" $group > "$work/$group.log" 2>&1 && status=0 || status=$?
    echo "$group: status $status"
    grep '^SKIP: ' "$work/$group.log" || true
    ran=$(sed -n 's/^Ran \([0-9]*\) tests\{0,1\} in .*/\1/p' "$work/$group.log")
    case $group in
    Blocks) want=77 reason='Blocks: skipped: strace cannot trace here: .*PTRACE_TRACEME' ;;
    Content) want=0 reason="Content: 1 of $ran tests skipped \\(test_every_line_is_one_write\\): strace cannot trace here" ;;
    esac
    [ $status = $want ] && grep -Eq "^SKIP: $reason" "$work/$group.log" \
      || { failed_log 10 "$work/$group.log"; fail "$group under the filter: status $status"; }
  done
  ;;
hardening)
  need hardening-check python3 "$cxx" "$nm" "$readelf"
  exe=$build/line-echo obj=$5
  "$readelf" -lW "$exe" | finds GNU_RELRO || fail "no RELRO segment"
  "$readelf" -dW "$exe" | finds -E '\(?(BIND_NOW|FLAGS_1)\)?.*NOW' || fail "no immediate binding"
  # What the ELF file says, in any readelf's words: a PIE is of type DYN and
  # has DF_1_PIE or, from linkers older than that flag, a program interpreter
  # (a shared library has neither).
  "$readelf" -hW "$exe" | finds -E '^[[:space:]]*Type:[[:space:]]+DYN' || fail "not a PIE: $("$readelf" -hW "$exe" | grep Type:)"
  "$readelf" -dW "$exe" | finds -E '\(?FLAGS_1\)?.*[[:space:]]PIE([[:space:]]|$)' || "$readelf" -lW "$exe" | finds INTERP \
    || fail "not a PIE: of type DYN, but with neither DF_1_PIE nor a program interpreter"
  "$nm" -D "$exe" | finds ' U __stack_chk_fail' || fail "no stack protector"
  # Verdicts of hardening-check that are not "yes" and why they are right here.
  cf=no bp=no fortify=no
  # The marker must be on our code; the linker keeps it on the binary only
  # where the C library's start files carry it too.
  # An object carries it as a note or, from GCC 16 on AArch64, as build
  # attributes (readelf -A), which the linker turns into the note.
  has_marker() { # OBJECT FEATURES [BUILD-ATTRIBUTE...]
    local o=$1 features=$2 a
    shift 2
    "$readelf" -nW "$o" | finds "$features" && return 0
    [ $# -gt 0 ] || return 1
    for a; do "$readelf" -AW "$o" 2> /dev/null | finds -E "$a" || return 1; done
  }
  check_marker() { # FEATURES FLAG [BUILD-ATTRIBUTE...]; sets marked to yes, or no where the start files lack it
    local f features=$1 flag=$2
    shift 2
    has_marker "$obj" "$features" "$@" || fail "main.cpp compiled without $flag"
    marked=yes
    for f in Scrt1.o crti.o crtn.o; do
      has_marker "$("$cxx" -print-file-name=$f)" "$features" "$@" || marked=no
    done
    [ $marked = yes ] || echo "note: this C library's start files carry no \"$features\" marker, so no binary linked here can; the object has it"
  }
  case $processor in
  x86_64|i?86) check_marker 'x86 feature: IBT, SHSTK' -fcf-protection; cf=$marked ;;
  aarch64) check_marker 'AArch64 feature: BTI, PAC' -mbranch-protection 'Tag_Feature_BTI:[[:space:]]*1' 'Tag_Feature_PAC:[[:space:]]*1'
    bp=$marked ;;
  *) echo "note: $processor has neither x86's IBT/SHSTK marker nor Arm's BTI/PAC one for hardening-check to find" ;;
  esac
  # What the binary cannot show, the build's own flags show on a probe: a
  # call not provably in bounds is fortified, and a large frame is probed
  # page by page, which is code that -fno-stack-clash-protection takes away.
  printf '%s\n' '#include <string.h>' 'char d[8];' 'void f(const char *s, unsigned long n) { memmove(d + 1, s, n); }' \
    'void g(unsigned long n) { volatile char big[1 << 16]; big[n] = 0; }' > "$work/probe.cpp"
  flags=$(python3 -c 'import json, shlex, sys
cmd = next(e for e in json.load(open(sys.argv[1])) if "CMakeFiles/line-echo.dir/" in e["command"])
print(shlex.join(a for a in shlex.split(cmd["command"])[1:] if a.startswith(("-O", "-D", "-U", "-f", "-std"))))' "$build/compile_commands.json")
  eval "\"\$cxx\" $flags -S -o \"\$work/probe.s\" \"\$work/probe.cpp\""
  eval "\"\$cxx\" $flags -fno-stack-clash-protection -S -o \"\$work/unprobed.s\" \"\$work/probe.cpp\""
  grep -q '__memmove_chk' "$work/probe.s" || fail "the build's flags ($flags) do not fortify"
  if ! cmp -s "$work/probe.s" "$work/unprobed.s"; then
    if [ "$processor" != x86_64 ] && [ "$processor" = "${processor#i[3-6]86}" ]; then
      echo "note: hardening-check finds stack-clash probes only in x86 code; the probe above shows them for $processor"
    fi
  elif [ "$processor" = riscv64 ]; then
    # GCC 12 takes -fstack-clash-protection for RISC-V and emits no probe at all.
    echo "note: this compiler has no stack-clash probes for $processor; none is looked for"
  else
    fail "the build's flags ($flags) do not probe the stack: the same code as with -fno-stack-clash-protection"
  fi
  if ! "$nm" -D "$exe" | finds '_chk@'; then
    echo "note: every fortifiable call in line-echo is proven in bounds at compile time, so none is left to check at run time"
    fortify=yes
  fi
  # Its exit status says only that some line is not "yes": each line is read
  # for what it is about, and a property this check does not know fails it.
  hardening-check "$exe" > "$work/hardening" 2>&1 || true
  cat "$work/hardening"
  grep -q ':[[:space:]]*yes' "$work/hardening" || fail "hardening-check found nothing"
  while IFS=: read -r what verdict; do
    verdict=${verdict# } what=$(printf '%s' "$what" | sed 's/^[[:space:]]*//' | tr '[:upper:]' '[:lower:]')
    case $verdict in yes*) continue ;; esac
    case $what,$verdict in
    "stack clash protection,unknown"*) ;;  # no frame in line-echo is large enough to need a probe; see the probe above
    "fortify source functions,"*) [ $fortify = yes ] || fail "hardening-check: $what: $verdict" ;;
    "control flow integrity,no"*) [ $cf = no ] || fail "hardening-check: $what: $verdict, though the start files carry the marker" ;;
    "branch protection,no"*) [ $bp = no ] || fail "hardening-check: $what: $verdict, though the start files carry the marker" ;;
    *) fail "hardening-check: $what: $verdict" ;;
    esac
  done < <(grep -E '^[[:space:]]+[^:]+:' "$work/hardening")
  ;;
reproducible)
  need dpkg-deb rpmbuild gzip
  # Two builds at different times, with no time stamp given; the second under
  # umask 077 and, for a release from a clone, by another maintainer inside
  # another git repository whose last commit is another's: the same tarball,
  # the same packages but for the maintainer's name, and lint-clean modes.
  if is_clone; then
    need git tar sha256sum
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
  ;;
tarball)
  # Exactly what git tracks, under one top folder; the commit time inside;
  # SHA256SUMS over the tarball and both packages.
  need_clone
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
  ;;
from-tarball)
  # Only the tarball, in a folder with no git anywhere: it builds with the
  # presets, runs on the sample, passes the behaviour tests, and the .deb is
  # the clone's, bit for bit.
  need_clone
  release "$work/one"
  mkdir "$work/x"
  tar -xzf "$(tarball_of "$work/one")" -C "$work/x"
  x=$work/x/line-echo-$version
  cmd='cd "$1" && cmake --preset default > /dev/null && cmake --build --preset default > /dev/null &&
    (cd examples && ../build/line-echo) > sample.out && ctest --preset default -L behaviour &&
    cd build && env -u SOURCE_DATE_EPOCH cpack -G DEB > /dev/null'
  if ! cannot_hide > /dev/null; then
    hidden git -- env -u LINE_ECHO_NESTED sh -c "$cmd" sh "$x" > "$work/log" 2>&1 || { failed_log 15 "$work/log"; fail "from the tarball"; }
  else
    env -u LINE_ECHO_NESTED sh -c "$cmd" sh "$x" > "$work/log" 2>&1 || { failed_log 15 "$work/log"; fail "from the tarball"; }
  fi
  grep -q 'tests passed, 0 tests failed' "$work/log" || fail "no behaviour test ran: $(tail "$work/log")"
  { cat "$x/examples/myFileIn.txt"; printf '\n'; } | cmp - "$x/sample.out" || fail "the sample's output differs"
  cmp "$x/build/line-echo_${version}_$(dpkg --print-architecture).deb" \
      "$work/one/build/line-echo_${version}_$(dpkg --print-architecture).deb" || fail "the .deb from the tarball differs"
  # The tarball committed into git by a packager, at another time: not the
  # project's clone, so the packages keep the tarball's time stamp, and the
  # checks that make a release skip there.
  g=$work/gbp/line-echo-$version
  mkdir "$work/gbp"
  tar -xzf "$(tarball_of "$work/one")" -C "$work/gbp"
  (cd "$g" && git init -q && git add -A && GIT_AUTHOR_DATE=2001-01-01T00:00:00Z GIT_COMMITTER_DATE=2001-01-01T00:00:00Z \
    git -c user.name=packager -c user.email=packager@example.invalid commit -qm "Import line-echo $version" &&
    env -u SOURCE_DATE_EPOCH cmake -S . -B build -DBUILD_TESTING=OFF && cmake --build build &&
    cd build && env -u SOURCE_DATE_EPOCH cpack -G DEB) > "$work/log" 2>&1 || { failed_log 15 "$work/log"; fail "from the tarball in git"; }
  grep -q 'from the commit recorded in the release tarball' "$work/log" || fail "the tarball in git took another time stamp: $(grep 'time stamp' "$work/log")"
  cmp "$g/build/line-echo_${version}_$(dpkg --print-architecture).deb" \
      "$work/one/build/line-echo_${version}_$(dpkg --print-architecture).deb" || fail "the .deb from the tarball in git differs"
  bash "$0" tarball "$g/build" "$version" "$g" > "$work/log" 2>&1 && status=0 || status=$?
  [ $status = 77 ] && grep -q "SKIP: .* is not the project's git clone" "$work/log" \
    || fail "the tarball in git taken for the project's clone: status $status: $(cat "$work/log")"
  ;;
changelog)
  # Both packages' changelogs are NEWS.md's, and nothing else.
  need dpkg-deb rpmbuild rpm gzip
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
  ;;
rpmbuild)
  # rpmbuild -ta on the release tarball and on what a forge serves (git
  # archive of the commit, as it is): the distribution's flags, the tests run
  # where the build is, the files of the CPack RPM with the license where RPM
  # distributions keep it, lint without errors.
  need_clone
  need rpmlint rpm bash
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
  ;;
debian)
  # What a Debian packager does with the release tarball: the tarball as
  # line-echo_VERSION.orig.tar.gz, unpacked, a minimal debian/ (the project
  # ships none: that is the distribution's part), dpkg-buildpackage -us -uc -b
  # with the default flags (-g among them) and dh_auto_test running the plain
  # ctest. As root, in a tree kept in git as packaging repositories keep it;
  # then, from the same tarball in a plain tree elsewhere, as an unprivileged
  # user: the same .deb.
  need_clone
  need dpkg-buildpackage dh dpkg-deb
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
    "${as_user[@]}" bash -c "$(declare -f debian_tree); $(declare -f tarball_of); version=$version work=$work; debian_tree $work/user/plain" \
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
  ;;
readme)
  # Every command block of the README run as it gives it, or named with the
  # reason it is not, in a fresh clone of the committed sources; the output
  # it quotes compared (tests/readme_check.py).
  need_clone
  need python3 rpm rpmlint lintian hardening-check
  git clone -q "$src" "$work/clone" || fail "git clone"
  python3 "$work/clone/tests/readme_check.py" "$work/clone" "$version" > "$work/readme.log" 2>&1 && status=0 || status=$?
  if [ $status != 0 ]; then
    echo "---- packaging-readme: what the README says and does not hold ----"
    grep '^README check: ' "$work/readme.log" || tail -15 "$work/readme.log"
    echo "---- end of packaging-readme ----"
    fail "the README's commands or quoted output (tests/readme_check.py)"
  fi
  grep -E '^(not run|not compared): ' "$work/readme.log"
  ;;
debian-cross)
  # What a Debian cross build makes of the release tarball, as sbuild --host
  # and dpkg-buildpackage -a do it: the standard CMake variables that
  # debhelper passes, no toolchain file, the cross and nocheck profiles, and
  # the cross compilers of crossbuild-essential-ARCH (no foreign
  # architecture). For each architecture of LINE_ECHO_DEBIAN_CROSS: a .deb
  # of that architecture, with the binary for its processor, the C library
  # it depends on, and the files a Debian package has.
  read -r -a arches <<< "${LINE_ECHO_DEBIAN_CROSS:-}"
  [ ${#arches[@]} -gt 0 ] || fail "LINE_ECHO_DEBIAN_CROSS names no architecture"
  need_clone
  need dpkg-buildpackage dh dpkg-deb dpkg-architecture
  for arch in "${arches[@]}"; do
    dpkg-query -W -f '${Status}\n' "crossbuild-essential-$arch" 2> /dev/null | finds 'install ok installed' \
      || skip "crossbuild-essential-$arch is not installed"
  done
  release "$work/one"
  # The ELF machine (e_machine) of each processor's binaries.
  declare -A machine=([amd64]=62 [i386]=3 [arm64]=183 [armhf]=40 [armel]=40 [riscv64]=243 [ppc64el]=21
                      [mips64el]=8 [s390x]=22)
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
    [ "$(od -An -tu2 -j18 -N2 "$bin" | tr -d ' ')" = "${machine[$arch]:-?}" ] \
      || fail "$arch: the binary is for another processor: $(file "$bin" 2> /dev/null || od -An -tu2 -j18 -N2 "$bin")"
    echo "$arch: $(basename "$deb"), Depends: $(dpkg-deb -f "$deb" Depends); $(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | tr '\n' ' ')"
  done
  ;;
static)
  need readelf file
  exe=$build/line-echo
  readelf -lW "$exe" | finds INTERP && fail "the static binary asks for a program interpreter"
  readelf -dW "$exe" | finds NEEDED && fail "the static binary needs libraries: $(readelf -dW "$exe" | grep NEEDED)"
  if [ -n "${LINE_ECHO_STATIC_PIE:-}" ]; then
    file "$exe" | finds 'static-pie linked' || fail "not a static PIE: $(file "$exe")"
  else
    file "$exe" | finds -E 'statically linked' || fail "file: $(file "$exe")"
  fi
  runs_on_sample "$exe"
  ;;
cross-variables)
  # A cross build as distributions' tools start one, with no toolchain file:
  # the system name, the processor as debhelper names it and the compiler
  # (and the emulator, where this machine cannot run the binary). Every target
  # but musl, whose compiler is a wrapper that needs the toolchain file's
  # flags: configured, built, installed, run, one test group run through the
  # emulator, and the package names taken from the compiler's triple. The
  # targets are built side by side, each in a folder of its own. The check
  # that runs the README's workflow inside itself has no need of it twice.
  [ -z "${LINE_ECHO_NESTED:-}" ] || skipped "already run by the check that runs this workflow"
  cross_one() { # cross_one PRESET TRIPLE COMPILER DEB RPM QEMU ALSO-WITHOUT-EMULATOR
    local preset=$1 triple=$2 compiler=$3 deb=$4 rpm=$5 qemu=$6 none=$7 cpu processor given format
    work=$work/x-$preset
    local b=$work/build
    mkdir "$work"
    cpu=${triple%%-*}
    case $cpu in
    arm) processor=armv7l ;;
    mips64el) processor=mips64 ;;
    powerpc64le) processor=ppc64le ;;
    *) processor=$cpu ;;
    esac
    given=(-DCMAKE_SYSTEM_NAME=Linux "-DCMAKE_SYSTEM_PROCESSOR=$processor" "-DCMAKE_CXX_COMPILER=$compiler"
           "-DCMAKE_INSTALL_LIBDIR=lib/$triple")
    emulator=()
    case $triple in
    x86_64-*|i?86-*) ;;
    *)
      emulator=("$(command -v "qemu-$qemu-static")" -L "/usr/$triple")
      # Without the emulator, configure says that what runs the binary will skip.
      [ -z "$none" ] || env -u SOURCE_DATE_EPOCH cmake -S "$src" -B "$b-none" "${given[@]}" > "$work/configure.log" 2>&1 \
        || { cat "$work/configure.log"; fail "$preset: configure with no emulator"; }
      [ -z "$none" ] || grep -q "what runs line-echo will skip: this is a build for $processor with no CMAKE_CROSSCOMPILING_EMULATOR" \
        "$work/configure.log" || fail "$preset: configure with no emulator did not say so: $(cat "$work/configure.log")"
      given+=("-DCMAKE_CROSSCOMPILING_EMULATOR=$(IFS=';'; echo "${emulator[*]}")")
      ;;
    esac
    env -u SOURCE_DATE_EPOCH cmake -S "$src" -B "$b" "${given[@]}" > "$work/configure.log" 2>&1 \
      || { cat "$work/configure.log"; fail "$preset: configure from the standard variables"; }
    cmake --build "$b" > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "$preset: build"; }
    for format in "DEBIAN $deb" "RPM $rpm"; do
      grep -qx "set(CPACK_${format% *}_PACKAGE_ARCHITECTURE \"${format#* }\")" "$b/CPackConfig.cmake" \
        || fail "$preset: $(grep "CPACK_${format% *}_PACKAGE_ARCHITECTURE" "$b/CPackConfig.cmake"), not ${format#* }"
    done
    DESTDIR=$b/dest cmake --install "$b" --prefix /usr > /dev/null
    generic_files bin share/doc/line-echo > "$work/want"
    expect_files "$b/dest/usr" "$work/want" "$preset: the install"
    runs_on_sample "$b/dest/usr/bin/line-echo"
    # That group alone: without the Content group that ctest adds as its fixture.
    (cd "$b" && ctest -R '^OpenFailures$' -FA line-echo-copies --output-on-failure) > "$work/ctest.log" 2>&1 \
      || { cat "$work/ctest.log"; fail "$preset: the tests"; }
    grep -q '100% tests passed, 0 tests failed out of 1$' "$work/ctest.log" && ! grep -q 'did not run' "$work/ctest.log" \
      || fail "$preset: the test group did not run: $(cat "$work/ctest.log")"
    echo "$preset: $processor, $compiler${emulator:+, through ${emulator[*]}}: packaged as $deb and $rpm, installed, run, tested"
  }
  jobs=() none=yes
  while read -r preset triple compiler _ deb rpm qemu _; do
    case $preset in ''|'#'*) continue ;; esac
    case $triple in *-musl*) continue ;; esac
    need "$compiler"
    case $triple in x86_64-*|i?86-*) also= ;; *) need "qemu-$qemu-static"; also=$none none= ;; esac
    cross_one "$preset" "$triple" "$compiler" "$deb" "$rpm" "$qemu" "$also" > "$work/$preset.out" 2>&1 3>&1 4>&1 &
    jobs+=("$!:$preset")
  done < "$src/cmake/targets.txt"
  failed=()
  for job in "${jobs[@]}"; do
    wait "${job%%:*}" || failed+=("${job#*:}")
    cat "$work/${job#*:}.out"
  done
  [ ${#failed[@]} = 0 ] || fail "from the standard variables, failed for: ${failed[*]}"
  ;;
targets)
  # cmake/targets.txt is the one list of targets: each of its rows has a preset
  # that inherits the cross base, and a build, test and workflow preset; no
  # cross preset lacks a row; the README's Platforms table has a row for each
  # that names its emulator (or says it runs natively) and the packages it makes.
  need python3
  python3 - "$src" <<'PY' || fail "cmake/targets.txt, the presets and the README disagree"
import json, re, sys
src = sys.argv[1]
rows = [line.split() for line in open(f"{src}/cmake/targets.txt") if line.strip() and not line.startswith("#")]
presets = json.load(open(f"{src}/CMakePresets.json"))
problems = []
def check(ok, what):
    if not ok:
        problems.append(what)
def parents(p):
    inherits = p.get("inherits", [])
    return [inherits] if isinstance(inherits, str) else inherits
cross = {p["name"] for p in presets["configurePresets"] if "cross" in parents(p)}
names = [r[0] for r in rows]
check(all(len(r) == 8 for r in rows), "a row of cmake/targets.txt lacks a column")
check(len(set(names)) == len(names), "a target is listed twice")
check(cross == set(names), f"the cross presets {sorted(cross)} are not the targets {sorted(names)}")
for kind in ("buildPresets", "testPresets"):
    have = {p["name"]: p.get("configurePreset") for p in presets[kind]}
    for name in names:
        check(have.get(name) == name, f"no {kind} entry {name} for the configure preset {name}")
steps = {p["name"]: [(s["type"], s["name"]) for s in p["steps"]] for p in presets["workflowPresets"]}
for name in names:
    check(steps.get(name) == [("configure", name), ("build", name), ("test", name)], f"no workflow {name}")
readme = open(f"{src}/README.md").read()
table = readme.split("\n## Platforms\n", 1)[1].split("\n## ", 1)[0]
cells = {}
for line in table.splitlines():
    c = [x.strip() for x in line.strip().strip("|").split("|")]
    m = re.fullmatch(r"`([^`]+)`", c[1]) if len(c) == 4 else None
    if m:
        cells[m.group(1)] = c
for name, triple, _, _, deb, rpm, qemu, packaged in (r for r in rows if len(r) == 8):
    c = cells.get(name)
    check(c is not None, f"no row for {name} in the README's Platforms table")
    if c is None:
        continue
    native = re.match(r"(i.86|x86_64)-", triple)
    check("natively" in c[2] if native else f"`qemu-{qemu}-static`" in c[2], f"README, {name}: tested {c[2]!r}")
    want = f".deb ({deb}), .rpm ({rpm})" if packaged == "yes" else "none"
    check(c[3].startswith(want), f"README, {name}: packages {c[3]!r}, not {want!r}")
print("\n".join(problems) or f"{len(rows)} targets: presets, workflows and the README agree")
sys.exit(1 if problems else 0)
PY
  ;;
*)
  fail "unknown check $check"
  ;;
esac
echo "ok: $check"
