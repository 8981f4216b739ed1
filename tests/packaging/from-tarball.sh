#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Only the tarball, in a folder with no git anywhere: it builds with the
# presets, runs on the sample, passes the behaviour tests, and the .deb is
# the clone's, bit for bit.
. "$(dirname "$0")/lib.sh"
needs --release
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
# Configured there for the developer checks, it tells them so.
env -u SOURCE_DATE_EPOCH cmake -S "$g" -B "$g/dev" -DLINE_ECHO_DEVELOPER_TESTS=ON > "$work/log" 2>&1 \
  || { cat "$work/log"; fail "configure the tarball in git for the developer checks"; }
ctest --test-dir "$g/dev" -R '^packaging-tarball$' -FA line-echo-copies -V > "$work/log" 2>&1 && status=0 || status=$?
grep -Eq '[0-9]+ - packaging-tarball \(Skipped\)' "$work/log" && grep -q "SKIP: .* is not the project's git clone" "$work/log" \
  || fail "the tarball in git taken for the project's clone: status $status: $(cat "$work/log")"
