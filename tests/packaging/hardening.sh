#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The hardening of the binary: RELRO, immediate binding, a PIE, the stack
# protector, the branch markers, fortified calls and stack-clash probes, and
# hardening-check's verdict on each.
. "$(dirname "$0")/lib.sh"
needs hardening-check python3 "$cxx" "$nm" "$readelf"
exe=$build/line-echo obj=$4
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
flags=$(python3 "$checks_dir/build_flags.py" "$build/compile_commands.json")
eval "\"\$cxx\" $flags -S -o \"\$work/probe.s\" \"\$checks_dir/hardening-probe.cpp\""
eval "\"\$cxx\" $flags -fno-stack-clash-protection -S -o \"\$work/unprobed.s\" \"\$checks_dir/hardening-probe.cpp\""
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
