#!/usr/bin/env bash
# Checks what a user installs: the manual page, `cmake --install`, and the .deb.
# usage: test_packaging.sh manpage|install|deb BUILD_DIR VERSION
set -euo pipefail
check=$1 build=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs an installed executable on a sample and compares the output byte for byte.
runs_on_sample() {
  mkdir -p "$work/sample"
  printf 'first line\r\n\0second\nno newline at the end' > "$work/sample/myFileIn.txt"
  { cat "$work/sample/myFileIn.txt"; printf '\n'; } > "$work/expected"
  (cd "$work/sample" && "$1" > "$work/got" 2> "$work/err") || fail "$1 exited with status $?"
  cmp "$work/expected" "$work/got" || fail "$1: output differs from input + LF"
  [ ! -s "$work/err" ] || fail "$1 wrote to standard error"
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
  [ -x "$root/bin/line-echo" ] || fail "no bin/line-echo"
  [ -f "$root/share/man/man1/line-echo.1" ] || fail "no share/man/man1/line-echo.1"
  [ "$(find "$work/dest" -type f | wc -l)" -eq 2 ] || fail "unexpected files: $(find "$work/dest" -type f)"
  runs_on_sample "$root/bin/line-echo"
  if command -v man > /dev/null; then
    MANWIDTH=80 man -l "$root/share/man/man1/line-echo.1" 2>&1 | grep -q 'Sorry I could not open the input file' \
      || fail "man -l does not render the page"
  fi
  ;;
deb)
  (cd "$build" && cpack -G DEB -B "$work/pkg" > "$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack failed"; }
  debs=("$work"/pkg/*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
  deb=${debs[0]}
  dpkg-deb -I "$deb"
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = line-echo ] || fail "Package: $(field Package)"
  [ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
  [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
  [ "$(field Section)" = utils ] || fail "Section: $(field Section)"
  field Depends | grep -Eq '(^|, )libc6 \(>= [0-9.]+\)' || fail "Depends not computed: $(field Depends)"
  [ -n "$(field Description | sed -n 2p)" ] || fail "no long description"
  dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort > "$work/contents"
  printf '%s\n' ./usr/bin/line-echo ./usr/share/man/man1/line-echo.1 > "$work/want"
  cmp "$work/want" "$work/contents" || fail "package contents: $(cat "$work/contents")"
  dpkg -x "$deb" "$work/root"
  runs_on_sample "$work/root/usr/bin/line-echo"
  ;;
*)
  fail "unknown check $check"
  ;;
esac
echo "ok: $check"
