#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks what a user or a packager gets: the manual page, `cmake --install`,
# the .deb and the .rpm, the hardening of the binary, packages that are the
# same bit for bit, and the static binary.
# usage: test_packaging.sh CHECK BUILD_DIR VERSION SOURCE_DIR
set -euo pipefail
check=$1 build=$2 version=$3 src=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# A tool that a check needs: CI installs them all, elsewhere the check is skipped.
need() {
  for tool; do
    command -v "$tool" > /dev/null && continue
    [ -z "${CI:-}" ] || fail "$tool is not installed"
    echo "SKIP: $tool is not installed"
    exit 77
  done
}

# The files both packages hold, below their prefix /usr.
packaged_files() {
  printf '%s\n' bin/line-echo share/doc/line-echo/changelog.gz share/doc/line-echo/copyright \
    share/lintian/overrides/line-echo share/man/man1/line-echo.1.gz
}

# Runs an installed executable on a sample and compares the output byte for byte.
runs_on_sample() {
  mkdir -p "$work/sample"
  printf 'first line\r\n\0second\nno newline at the end' > "$work/sample/myFileIn.txt"
  { cat "$work/sample/myFileIn.txt"; printf '\n'; } > "$work/expected"
  (cd "$work/sample" && "$1" > "$work/got" 2> "$work/err") || fail "$1 exited with status $?"
  cmp "$work/expected" "$work/got" || fail "$1: output differs from input + LF"
  [ ! -s "$work/err" ] || fail "$1 wrote to standard error"
}

# Same files, in the same place, under ROOT/usr; the documents as Debian wants them.
same_files() {
  (cd "$1/usr" && find . -type f | sed 's|^\./||' | sort) > "$work/contents"
  packaged_files | cmp - "$work/contents" || fail "package contents: $(cat "$work/contents")"
  for gz in "$1"/usr/share/man/man1/line-echo.1.gz "$1"/usr/share/doc/line-echo/changelog.gz; do
    gzip -t "$gz" || fail "$gz is not gzip"
    [ "$(od -An -tu4 -j4 -N4 "$gz" | tr -d ' ')" = 0 ] || fail "$gz carries a time stamp (not gzip -n)"
  done
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
    "$1/usr/share/doc/line-echo/copyright" || fail "copyright is not machine-readable"
  file "$1/usr/bin/line-echo" | grep -q ', stripped' || fail "the binary is not stripped"
  runs_on_sample "$1/usr/bin/line-echo"
}

package() {
  (cd "$build" && cpack -G "$1" -B "$work/pkg" > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack -G $1 failed"; }
}

case $check in
manpage)
  page=$build/line-echo.1
  warnings=$(groff -t -man -ww -z "$page" 2>&1) || fail "groff failed"
  [ -z "$warnings" ] || fail "groff warns: $warnings"
  for section in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' FILES EXAMPLES CAVEATS; do
    grep -qx "\.SH \"\?$section\"\?" "$page" || fail "no $section section"
  done
  grep -q "line-echo $version" "$page" || fail "the page does not name version $version"
  ;;
install)
  DESTDIR=$work/dest cmake --install "$build" --prefix /opt/line-echo > /dev/null
  root=$work/dest/opt/line-echo
  (cd "$root" && find . -type f | sed 's|^\./||' | sort) > "$work/contents"
  packaged_files | cmp - "$work/contents" || fail "installed files: $(cat "$work/contents")"
  [ "$(find "$work/dest" -type f | wc -l)" -eq 5 ] || fail "files outside the prefix: $(find "$work/dest" -type f)"
  runs_on_sample "$root/bin/line-echo"
  if command -v man > /dev/null; then
    MANWIDTH=80 man -l "$root/share/man/man1/line-echo.1.gz" 2>&1 | grep -q 'Sorry I could not open the input file' \
      || fail "man -l does not render the page"
  fi
  ;;
deb)
  need dpkg-deb lintian
  package DEB
  debs=("$work"/pkg/*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
  deb=${debs[0]}
  [ "$(basename "$deb")" = "line-echo_${version}_$(dpkg --print-architecture).deb" ] || fail "file name $(basename "$deb")"
  dpkg-deb -I "$deb"
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = line-echo ] || fail "Package: $(field Package)"
  [ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
  [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
  [ "$(field Section)" = utils ] || fail "Section: $(field Section)"
  field Depends | grep -Eq '(^|, )libc6 \(>= [0-9.]+\)' || fail "Depends not computed: $(field Depends)"
  [ -n "$(field Description | sed -n 2p)" ] || fail "no long description"
  dpkg -x "$deb" "$work/root"
  same_files "$work/root"
  # Errors and warnings fail; what is left at info level is overridden, with its reason, in the package.
  lintian --info --pedantic --tag-display-limit 0 "$deb" > "$work/lintian" 2>&1 || fail "lintian failed: $(cat "$work/lintian")"
  cat "$work/lintian"
  ! grep -q '^[EW]: ' "$work/lintian" || fail "lintian reports errors or warnings"
  ;;
rpm)
  need rpm rpm2cpio cpio rpmlint
  package RPM
  rpms=("$work"/pkg/*.rpm)
  [ ${#rpms[@]} -eq 1 ] && [ -f "${rpms[0]}" ] || fail "expected one .rpm, found: ${rpms[*]}"
  rpm=${rpms[0]}
  [ "$(basename "$rpm")" = "line-echo-$version-1.x86_64.rpm" ] || fail "file name $(basename "$rpm")"
  q() { rpm -qp --qf "$1" "$rpm"; }
  rpm -qip "$rpm"
  [ "$(q '%{NAME} %{VERSION} %{RELEASE} %{ARCH} %{LICENSE}')" = "line-echo $version 1 x86_64 MIT" ] \
    || fail "header: $(q '%{NAME} %{VERSION} %{RELEASE} %{ARCH} %{LICENSE}')"
  rpm -qp --requires "$rpm" | grep -qx 'libc.so.6()(64bit)' || fail "requires not computed: $(rpm -qp --requires "$rpm")"
  [ "$(rpm -qp --licensefiles "$rpm")" = /usr/share/doc/line-echo/copyright ] || fail "the license is not marked as such"
  [ -n "$(q '%{DESCRIPTION}' | sed -n 2p)" ] || fail "no long description"
  mkdir "$work/root"
  rpm2cpio "$rpm" | (cd "$work/root" && cpio -idm --quiet)
  same_files "$work/root"
  rpmlint -c "$src/packaging/rpmlint.toml" "$rpm" | tee "$work/rpmlint" || fail "rpmlint failed"
  ! grep -q ' E: ' "$work/rpmlint" || fail "rpmlint reports errors"
  ;;
hardening)
  need readelf nm hardening-check
  exe=$build/line-echo obj=$5
  readelf -lW "$exe" | grep -q GNU_RELRO || fail "no RELRO segment"
  readelf -dW "$exe" | grep -Eq '\((BIND_NOW|FLAGS_1)\).*NOW' || fail "no immediate binding"
  readelf -hW "$exe" | grep -q 'DYN (Position-Independent Executable' || fail "not a PIE"
  nm -D "$exe" | grep -q ' U __stack_chk_fail' || fail "no stack protector"
  skip=()
  # The marker must be on our code; the linker keeps it on the binary only
  # where the C library's start files carry it too.
  readelf -nW "$obj" | grep -q 'x86 feature: IBT, SHSTK' || fail "main.cpp compiled without -fcf-protection"
  crt_marked=yes
  for f in Scrt1.o crti.o crtn.o; do
    readelf -nW "$(c++ -print-file-name=$f)" | grep -q 'x86 feature: IBT, SHSTK' || crt_marked=no
  done
  if [ $crt_marked = no ]; then
    echo "note: this C library's start files carry no IBT/SHSTK marker, so no binary linked here can; the object has it"
    skip+=(--nocfprotection)
  fi
  # What the binary cannot show, the build's own flags show on a probe: a
  # call not provably in bounds is fortified, a large frame is probed page by page.
  printf '%s\n' '#include <cstring>' 'char d[8];' 'void f(const char *s, unsigned long n) { std::memmove(d + 1, s, n); }' \
    'void g(unsigned long n) { volatile char big[1 << 16]; big[n] = 0; }' > "$work/probe.cpp"
  flags=$(python3 -c 'import json, shlex, sys
cmd = next(e for e in json.load(open(sys.argv[1])) if "CMakeFiles/line-echo.dir/" in e["command"])
print(shlex.join(a for a in shlex.split(cmd["command"])[1:] if a.startswith(("-O", "-D", "-U", "-f", "-std"))))' "$build/compile_commands.json")
  eval "c++ $flags -S -o $work/probe.s $work/probe.cpp"
  grep -q '__memmove_chk' "$work/probe.s" || fail "the build's flags ($flags) do not fortify"
  grep -Eq 'orq[[:space:]]+\$0, \(%rsp\)' "$work/probe.s" || fail "the build's flags ($flags) do not probe the stack"
  if ! nm -D "$exe" | grep -q '_chk@'; then
    echo "note: every fortifiable call in line-echo is proven in bounds at compile time, so none is left to check at run time"
    skip+=(--nofortify)
  fi
  hardening-check "${skip[@]}" "$exe" || fail "hardening-check"
  ;;
reproducible)
  # Two clean build folders, at different times, with no time stamp given.
  for b in one two; do
    env -u SOURCE_DATE_EPOCH cmake -S "$src" -B "$work/$b" -DBUILD_TESTING=OFF > /dev/null
    cmake --build "$work/$b" > /dev/null
    (cd "$work/$b" && env -u SOURCE_DATE_EPOCH cpack -G "DEB;RPM" -B "$work/$b/pkg" > /dev/null 2>&1) || fail "cpack in $b"
    (cd "$work/$b/pkg" && sha256sum ./*.deb ./*.rpm) > "$work/$b.sums"
    sleep 1.1
  done
  cat "$work/one.sums"
  [ "$(wc -l < "$work/one.sums")" -eq 2 ] || fail "expected a .deb and an .rpm"
  cmp "$work/one.sums" "$work/two.sums" || fail "the packages differ: $(cat "$work/two.sums")"
  ;;
static)
  exe=$build/line-echo
  readelf -lW "$exe" | grep -q INTERP && fail "the static binary asks for a program interpreter"
  readelf -dW "$exe" | grep -q NEEDED && fail "the static binary needs libraries: $(readelf -dW "$exe" | grep NEEDED)"
  file "$exe" | grep -Eq 'static(-pie)? linked' || fail "file: $(file "$exe")"
  runs_on_sample "$exe"
  ;;
*)
  fail "unknown check $check"
  ;;
esac
echo "ok: $check"
