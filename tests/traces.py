# SPDX-License-Identifier: MIT
"""The program's calls as strace and qemu-user log them: running it traced,
reading the calls by what they do (whatever the C library names them), and
the rules that every trace of a copy is held to.
"""
import errno
import functools
import os
import re
import shutil
import subprocess
import time
import unittest
from contextlib import suppress
from pathlib import Path

from testlib import EMULATOR, EXE, NAME, TIMEOUT, TRACED_ENV, command, skip


def strace_refusal():
    """Why strace cannot trace a program here, or None."""
    if not shutil.which("strace"):
        return "strace is not installed"
    return _ptrace_refusal()


@functools.lru_cache(maxsize=None)
def _ptrace_refusal():
    # Asked once: a seccomp policy or a ptrace scope can forbid what strace does.
    r = subprocess.run(["strace", "-qq", "-o", os.devnull, "true"], stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=TIMEOUT, start_new_session=True)
    lines = r.stderr.decode(errors="replace").strip().splitlines()
    why = next((line for line in lines if "ptrace" in line.lower()), lines[0] if lines else f"status {r.returncode}")
    return None if r.returncode == 0 else f"strace cannot trace here: {why}"


def traced(log, options, exe=EXE):
    if EMULATOR:
        raise unittest.SkipTest(f"under {os.path.basename(EMULATOR[0])}, strace would see the emulator's calls, not the program's")
    why = strace_refusal()
    if why:
        skip(why)
    return ["strace", "-qq", "-o", str(log), *options, exe]


def traced_where_possible(log, options, exe=EXE):
    """(argv, traced): the program under strace where it can be traced here;
    else the program alone, for a test whose verdict stands without the
    trace too, and which then checks what the trace would have shown only
    where it has one."""
    if EMULATOR or strace_refusal():
        return command(exe), False
    return traced(log, options, exe), True


# A build for a coverage report (tests/coverage.py, which names a folder in
# LINE_ECHO_COVERAGE) writes its counts when the program's main has returned:
# those calls are the runtime's, and the first of them is one that the
# program never makes.
COVERAGE = os.environ.get("LINE_ECHO_COVERAGE")
COVERAGE_DUMP = re.compile(r"^(\d+ +)?getpid\(", re.M) if COVERAGE else None


def counts_apart(env, name):
    """env for a run whose faults may fall on the runtime's own writes of its
    counts too: in a coverage build, it writes them below a folder of their
    own, NAME in LINE_ECHO_COVERAGE's, where a write cut short spoils no
    other run's; tests/coverage.py adds up those that are whole."""
    if not COVERAGE:
        return env
    # Below it, as below the build, whose top holds LINE_ECHO_COVERAGE's folder.
    strip = len(Path(COVERAGE).parent.parts) - 1
    return {**(env or TRACED_ENV), "GCOV_PREFIX": str(Path(COVERAGE) / name), "GCOV_PREFIX_STRIP": str(strip)}


def read_log(log):
    """strace's log of the program's own calls."""
    text = Path(log).read_text(errors="replace")
    if COVERAGE_DUMP:
        dump = COVERAGE_DUMP.search(text)
        text = text[:dump.start()] if dump else text
    return text


def strace(cwd, options, exe=EXE, stdout=subprocess.PIPE, timeout=TIMEOUT, env=None, **kw):
    """Runs line-echo under strace; returns the result and strace's log."""
    log = Path(cwd) / "strace.log"
    r = subprocess.run(traced(log, options, exe), cwd=cwd, env=env or TRACED_ENV, stdin=subprocess.DEVNULL,
                       stdout=stdout, stderr=subprocess.PIPE, timeout=timeout, start_new_session=True, **kw)
    return r, read_log(log)


# The system calls one C library function may become, by C library and
# machine; a test names a call by what it does, never by one library's habit.
SYSCALLS = {
    "open": ("open", "openat"),
    "stat": ("fstat", "fstat64", "newfstatat", "fstatat64", "statx"),
    "fcntl": ("fcntl", "fcntl64"),
    "lseek": ("lseek", "_llseek", "llseek"),
    "fadvise": ("fadvise64", "fadvise64_64", "arm_fadvise64_64"),
    "read": ("read",),
    "write": ("write",),
    "poll": ("poll", "ppoll"),
    "sleep": ("nanosleep", "clock_nanosleep", "clock_nanosleep_time64"),
    "close": ("close",),
}
MEANING = {name: meaning for meaning, names in SYSCALLS.items() for name in names}
CALL = re.compile(r"^(\w+)\((.*)\) += (-?\d+|\?)(.*)$")


def trace(*meanings):
    """strace's -e trace= for these calls, whichever names this machine has for them."""
    return ["-e", "trace=" + ",".join("?" + name for m in meanings for name in SYSCALLS[m])]


def calls(log, *meanings):
    """[(syscall, arguments, result, rest of line)] of an strace log, of these meanings only."""
    found = [m.groups() for m in map(CALL.match, log.splitlines()) if m]
    return [c for c in found if MEANING.get(c[0]) in meanings]


def arguments(text):
    """The arguments of a logged call, split at the commas between them, not
    at those inside a structure, an array or a string that strace or qemu shows."""
    args, depth, start, quoted, i = [], 0, 0, False, 0
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\":
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        elif c in "[{(":
            depth += 1
        elif c in "]})":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
        i += 1
    tail = text[start:].strip()
    return args + [tail] if tail or args else args


def wait_limit(args):
    """The time limit of a poll or ppoll, as logged: the third argument of both."""
    return arguments(args)[2]


def number(text):
    """An integer as qemu writes it (decimal or 0x-hexadecimal), or None."""
    try:
        return int(text, 0)
    except ValueError:
        return None


# A line of qemu's log of the program's calls: "PID NAME(ARGS) = RESULT",
# the result a number that may be followed by what it means ("errno=11 (...)").
EMULATED = re.compile(r"^\d+ (\w+)\((.*)\) = (-?\d+|0x[0-9a-fA-F]+)\b(.*)$")
EMULATED_WAITS = ("write", "poll", "ppoll", "ppoll_time64")


def emulated_calls(log):
    """The writes and waits of qemu's log of the program's calls (QEMU_LOG=strace),
    as calls() gives them from strace's. Every qemu from Debian 12's on is
    read by what each argument means, whatever it adds or leaves out: the
    descriptor of a write; the time limit of a wait, the third argument of
    poll (milliseconds, -1 for none) and of ppoll (a pointer, null for none,
    which qemu writes 0, NULL or (nil); or the limit itself). A wait or write
    that the log does not show so fails the test with its line, rather than
    be read wrong. The errno of a failure is qemu's where it names one; else,
    where the copy ended whole with status 0, a write that failed can only
    have met the full pipe, and a wait that failed can only have been
    interrupted."""
    found = []
    for line in log.splitlines():
        head = re.match(r"^\d+ (\w+)\(", line)
        if not head or head.group(1) not in EMULATED_WAITS:
            continue
        m = EMULATED.match(line)
        args = arguments(m.group(2)) if m else []
        name = "ppoll" if head.group(1) == "ppoll_time64" else head.group(1)
        if not m or len(args) < 3 or number(args[0]) is None or (name != "write" and number(args[1]) is None):
            raise AssertionError(f"a line of qemu's log that this test cannot read: {line}")
        ret, rest = m.group(3), m.group(4)
        ret = str(number(ret))
        if name == "write":
            shown = [str(number(args[0])), args[1], args[2]]
        else:
            limit = args[2]
            if name == "poll":
                limit = number(limit)
                if limit is None:
                    raise AssertionError(f"a poll whose time limit this test cannot read: {line}")
                # An int that a log shows unsigned.
                limit = str(limit - (1 << 32) if limit >= 1 << 31 else limit)
            elif limit in ("NULL", "(nil)") or number(limit) == 0:
                limit = "NULL"
            shown = [args[0], str(number(args[1])), limit, *args[3:]]
        failed = ""
        if ret == "-1":
            errno_shown = re.search(r"errno=(\d+)(?: \(([^)]*)\))?", rest)
            if errno_shown:
                # By its text where it has one: the target's numbers may not be this machine's.
                by_text = [n for c, n in errno.errorcode.items() if os.strerror(c) == errno_shown.group(2)]
                failed = " " + (by_text[0] if by_text else errno.errorcode.get(int(errno_shown.group(1)), "E?"))
            else:
                failed = " EAGAIN" if name == "write" else " EINTR"
        found.append((name, ", ".join(shown), ret, failed))
    return found


def opens_input(call):
    """The descriptor, as text, if call is the open of the input, else None."""
    name, args, ret, _ = call
    return ret if MEANING.get(name) == "open" and re.match(rf'(AT_FDCWD, )?"{NAME}", O_RDONLY', args) else None


def holder_of_stdout(log):
    """The call that opened descriptor 1 and kept it open until the input was
    opened, as strace shows it, or None (a log that traces opens and closes)."""
    holder = None
    for c in calls(log, "open", "close"):
        if opens_input(c):
            return holder
        if MEANING[c[0]] == "open" and c[2] == "1":
            holder = f"{c[0]}({c[1]}) = 1"
        elif MEANING[c[0]] == "close" and re.match(r"1\b", c[1]) and c[2] == "0":
            holder = None
    return holder


def writes_to_stdout(log):
    """(asked, done) for every write to descriptor 1 in an strace log."""
    found = re.findall(r"^write\(1, .*, (\d+)\) += (-?\d+)", log, re.M)
    return [(int(a), int(d)) for a, d in found]


def wait_for_log(log, process, shows):
    """Waits until the log shows what shows(text) looks for, or the process has
    ended; the verdict is the test's, from what the program did."""
    deadline = time.monotonic() + TIMEOUT
    while process.poll() is None and time.monotonic() < deadline:
        if shows(read_log(log)):
            return
        time.sleep(0.005)


def met_full(text):
    """Whether a write to standard output has met it full."""
    return re.search(r"^write\(1, .* EAGAIN", text, re.M) is not None


def stopped_child(tracer):
    """The process that tracer (strace) runs, once it has stopped; None where it ended first."""
    deadline = time.monotonic() + TIMEOUT
    while tracer.poll() is None and time.monotonic() < deadline:
        for entry in Path("/proc").iterdir():
            with suppress(OSError, ValueError, IndexError):
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
                if int(fields[1]) == tracer.pid and fields[0] in ("t", "T"):
                    return int(entry.name)
        time.sleep(0.005)
    return None


def ran_to_limit(call):
    """Whether a logged poll ended by its time limit, with nothing to say."""
    return MEANING.get(call[0]) == "poll" and call[2] == "0"


def waited_without_pollout(call):
    """Whether a logged poll failed or answered without POLLOUT: then it could not wait."""
    _, _, ret, rest = call
    if ret == "-1":
        return "EINTR" not in rest
    if ret == "0":
        return False  # it waited, to its limit
    events = re.search(r"revents=([\w|]+)", rest)
    return not events or "POLLOUT" not in events.group(1).split("|")


# The README's promise for a full output: a wait lasts at most WAIT_LIMIT_MS,
# and where poll cannot wait, a pause of 1 ms after any progress, twice the
# last while the output stays full, to at most 64 ms.
WAIT_LIMIT_MS = 1000
FIRST_PAUSE_NS, LAST_PAUSE_NS = 1_000_000, 64_000_000


def next_pause(ns):
    return 2 * ns if 2 * ns < LAST_PAUSE_NS else LAST_PAUSE_NS


def timespec_ns(text):
    """The length of the first timespec that a logged call shows, in ns, or None."""
    shown = re.search(r"\{tv_sec=(\d+), tv_nsec=(\d+)\}", text)
    return int(shown[1]) * 1_000_000_000 + int(shown[2]) if shown else None


def limit_ms(text):
    """A poll's or ppoll's time limit as strace shows it, in ms; None for none;
    the text itself where it cannot be read."""
    if text in ("-1", "NULL"):
        return None
    if re.fullmatch(r"-?\d+", text):
        return int(text)
    ns = timespec_ns(text) if text.startswith("{") else None
    return ns // 1_000_000 if ns is not None else text


def limit_fault(seen, pointers=False):
    """None where every wait of the trace has the README's limit, and one that
    ran to it is followed by the write; else the first that does not, in
    words. pointers: ppoll's limit may be shown as its pointer alone (qemu's
    log), which tells only that there is one."""
    for i, call in enumerate(seen):
        name, args = call[:2]
        if MEANING.get(name) != "poll":
            continue
        limit = limit_ms(wait_limit(args))
        if limit != WAIT_LIMIT_MS and not (pointers and name == "ppoll" and limit is not None):
            return f"a wait whose limit is not {WAIT_LIMIT_MS} ms: {name}({args})"
        after = seen[i + 1] if i + 1 < len(seen) else None
        if ran_to_limit(call) and not (after and MEANING.get(after[0]) == "write"):
            return f"a wait that ran to its limit, followed by {after}, not by the write"
    return None


def wait_fault(seen):
    """None where the trace's waits and pauses keep the rule: every wait as
    limit_fault holds it; a pause (a sleep) right after each poll that could
    not wait, and only there, a write right after it, and each of its due
    length; else the first that does not, in words."""
    fault = limit_fault(seen)
    if fault:
        return fault
    due = FIRST_PAUSE_NS
    for i, call in enumerate(seen):
        name, args, ret, rest = call
        after = seen[i + 1] if i + 1 < len(seen) else None
        if MEANING.get(name) == "write" and ret.isdigit() and int(ret) > 0:
            due = FIRST_PAUSE_NS
        if MEANING.get(name) == "poll" and waited_without_pollout(call) and not (after and MEANING.get(after[0]) == "sleep"):
            return f"poll answered {ret}{rest} and the copy went on without a pause: {after}"
        if MEANING.get(name) != "sleep":
            continue
        before = seen[i - 1] if i > 0 else None
        if not (before and MEANING.get(before[0]) == "poll" and waited_without_pollout(before)):
            return f"a pause after {before}, where poll could wait"
        if after and MEANING.get(after[0]) != "write":
            return f"a pause followed by {after}, not by the write"
        ns = timespec_ns(args)
        if ns != due:
            return f"a pause of {ns} ns where {due} were due: {name}({args})"
        due = next_pause(due)
    return None


def pauses(seen):
    return sum(MEANING.get(c[0]) == "sleep" for c in seen)


def one_write_each(writes, want):
    """None where the writes are one per line, each taken whole; else where they
    first are not, in words."""
    for i, n in enumerate(want):
        if i >= len(writes):
            return f"{len(writes)} writes for {len(want)} lines: line {i + 1} ({n} bytes with its newline) was not written"
        asked, done = writes[i]
        if (asked, done) == (n, n):
            continue
        if asked < n:
            k, total = 0, 0
            while i + k < len(writes) and total < n:
                total += writes[i + k][0]
                k += 1
            sizes = ", ".join(str(a) for a, _ in writes[i:i + k])
            return f"line {i + 1} ({n} bytes with its newline) went out in {k} writes ({sizes})"
        if asked > n:
            return f"write {i + 1} asked {asked} bytes, where line {i + 1} has {n} with its newline: lines were joined"
        return f"write {i + 1} of line {i + 1} ({n} bytes) took {done}"
    if len(writes) > len(want):
        return f"{len(writes) - len(want)} writes more than the {len(want)} lines: {writes[len(want):][:5]}"
    return None


def ran_as(result):
    """How a traced run ended, for a failure that its log alone cannot explain (an empty one)."""
    return f"status {result.returncode}, standard error {result.stderr[:1000]!r}"
