# SPDX-License-Identifier: MIT
# Sourced by every packaging check (tests/packaging/CHECK.sh), which ctest
# runs as
#   bash tests/packaging/CHECK.sh BUILD_DIR VERSION SOURCE_DIR [OBJECT...]
# with the target in its environment (tests/CMakeLists.txt): what the checks
# share. A helper that one check alone uses is in that check's file.
set -euo pipefail
build=$1 version=$2 src=$3
check=$(basename "$0" .sh)
checks_dir=$(dirname "${BASH_SOURCE[0]}")
work=$(mktemp -d)
# rpmbuild cannot build below a folder whose name has a space: such a TMPDIR
# is passed over for /tmp.
case $work in
*[[:space:]]*) rmdir "$work"; work=$(TMPDIR=/tmp mktemp -d) ;;
esac
# A check that ends without failing or skipping has passed, and says so.
trap 'status=$?; rm -rf "$work"; [ "$status" != 0 ] || echo "ok: $check"' EXIT
# What the tools leave in their temporary folder (lintian leaves some) goes with the check's.
export TMPDIR=$work

. "$checks_dir/../tools.sh"
. "$checks_dir/../../cmake/targets.sh"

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
# is made: configure decides it (cmake/time-stamp.cmake), and tells the checks
# in LINE_ECHO_CLONE.
is_clone() {
  case ${LINE_ECHO_CLONE:-} in
  1) ;;
  0) return 1 ;;
  *) fail "LINE_ECHO_CLONE is neither 1 nor 0: configure tells the checks whether $src is the project's clone" ;;
  esac
}
# needs [--release] [TOOL...] [--clone TOOL...]: what this check needs of
# this machine, said once, right after this file is sourced, where configure
# reads it too: run with LINE_ECHO_TELL_NEEDS set, as configure runs every
# check, the check names each tool, one a line, and stops. Else each tool
# is needed now; --release: the tools of a release too, which is made from
# the project's clone alone; --clone: the tools after it where the sources
# are the clone.
release_tools=(git tar gzip sha256sum dpkg-deb rpmbuild)
needs() {
  local tool release= clone=
  if [ -n "${LINE_ECHO_TELL_NEEDS:-}" ]; then
    for tool; do
      case $tool in
      --release) printf '%s\n' "${release_tools[@]}" ;;
      --clone) ;;
      *) printf '%s\n' "$tool" ;;
      esac
    done
    # An answer, not a pass: no "ok" at the exit.
    trap - EXIT
    rm -rf "$work"
    exit 0
  fi
  for tool; do
    case $tool in
    --release) release=1; need "${release_tools[@]}" ;;
    --clone) clone=1 ;;
    *) if [ -z "$clone" ] || is_clone; then need "$tool"; fi ;;
    esac
  done
  [ -z "$release" ] || is_clone || skipped "$src is not the project's git clone, and a release is made from one"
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

# debian_tree DIR [CROSS]: in DIR, the Debian source tree of the release made
# in $work/one (debian-tree.sh).
debian_tree() { bash "$checks_dir/debian-tree.sh" "$1" "$(tarball_of "$work/one")" "$version" "${2:-}"; }
