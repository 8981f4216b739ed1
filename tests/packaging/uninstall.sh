#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's uninstall, after both packages, the release and two more
# installs have been made from the same build folder since: the install it
# names is gone, its prefix left empty, and no other file is touched, those
# of the other installs and of the packages included. Then the staged
# install, named by -DDESTDIR as the list of installs names it.
. "$(dirname "$0")/lib.sh"
needs dpkg-deb rpmbuild rpm gzip --clone git tar sha256sum
b=$work/b
if is_clone; then
  # Its own copies of the objects: a hardlinked object that another clone
  # freshens would change here too, and count as touched.
  git clone -q --no-hardlinks "$src" "$work/src" || fail "git clone"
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
# -DDESTDIR names the install over a DESTDIR in the environment, which
# here names none.
! cmake -P "$b/uninstall.cmake" > "$work/state/list" 2>&1 || fail "an uninstall that names no prefix succeeded"
sed 's/^ *//' "$work/state/list" | finds -xF -- "-DPREFIX=/usr -DDESTDIR=$work/d" \
  || fail "the list of installs does not name the staged one by -DDESTDIR: $(cat "$work/state/list")"
DESTDIR=$work/q cmake -DPREFIX=/usr -DDESTDIR="$work/d" -P "$b/uninstall.cmake" > "$work/state/log" 2>&1 \
  || fail "the uninstall with -DDESTDIR: $(cat "$work/state/log")"
[ ! -e "$work/d" ] || fail "left of the staged install: $(cd "$work/d" && find .)"
[ -z "$(ls "$b/installs")" ] || fail "install records left: $(ls "$b/installs")"
