# SPDX-License-Identifier: MIT
"""Black-box tests of line-echo: each runs the built executable in a fresh
temporary directory and checks standard output byte for byte, standard error
and the exit status.

LINE_ECHO names the executable under test; LINE_ECHO_TINY a build of the same
source with a block of LINE_ECHO_TINY_BLOCK bytes, for the block boundaries;
LINE_ECHO_EMULATOR, when set, the command that runs them (qemu-user). Without
them, the default preset's build folder beside tests/ is tested:
python3 tests/test_line_echo.py [CLASS...] from any folder.
"""
import errno
import fcntl
import functools
import itertools
import os
import random
import re
import resource
import select
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import termios
import threading
import tty
import time
import unittest
from concurrent.futures import ThreadPoolExecutor
from contextlib import contextmanager, suppress
from pathlib import Path

BUILD = Path(__file__).resolve().parent.parent / "build"
EXE = os.path.abspath(os.environ.get("LINE_ECHO", BUILD / "line-echo"))
TINY = os.path.abspath(os.environ.get("LINE_ECHO_TINY", BUILD / "tests" / "line-echo-tiny"))
TINY_BLOCK = int(os.environ.get("LINE_ECHO_TINY_BLOCK", "16"))
BLOCK = 128 * 1024  # the read block of LINE_ECHO, the largest write it makes
EMULATOR = shlex.split(os.environ.get("LINE_ECHO_EMULATOR", ""))
NAME = "myFileIn.txt"
FAILURE = b"Sorry I could not open the input file.\n"
TIMEOUT = 60
BOUND = 20  # seconds: for what must end at once, far beyond any run here


@contextmanager
def workdir(content=None, where=None):
    """A fresh directory, holding myFileIn.txt when content is given."""
    d = Path(tempfile.mkdtemp(prefix="line-echo-", dir=where))
    try:
        if content is not None:
            (d / NAME).write_bytes(content)
        yield d
    finally:
        shutil.rmtree(d, ignore_errors=True)


def command(exe=EXE):
    """What starts the executable: itself, or the emulator with it."""
    return [*EMULATOR, str(exe)]


def run(cwd, exe=EXE, args=(), **kw):
    kw.setdefault("stdin", subprocess.DEVNULL)
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    return subprocess.run([*command(exe), *args], cwd=cwd, timeout=TIMEOUT, **kw)


# LeakSanitizer cannot run under ptrace; the traced runs check everything else.
TRACED_ENV = {**os.environ, "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
# A library that LD_PRELOAD loads (a time faker, under reproducible-build
# tools) makes calls of its own and may hold descriptors: a traced run shows
# them beside the program's. The tests that could take them for the program's
# tell them apart by a run of the program alone.
PRELOAD = os.environ.get("LD_PRELOAD", "").strip()
ALONE_ENV = {k: v for k, v in TRACED_ENV.items() if k != "LD_PRELOAD"}


def skip(reason):
    """Skips the test for what this machine lacks, unless LINE_ECHO_REQUIRE_TOOLS asks for everything."""
    if os.environ.get("LINE_ECHO_REQUIRE_TOOLS"):
        raise AssertionError(reason)
    raise unittest.SkipTest(reason)


def setUpModule():
    """Says how to name the build where there is none; skips where it cannot run."""
    for path, variable in ((EXE, "LINE_ECHO"), (TINY, "LINE_ECHO_TINY")):
        if not os.path.isfile(path):
            raise RuntimeError(f"{path} does not exist: build it (cmake --workflow --preset default), "
                               f"or set {variable} to the executable to test")
    if os.environ.get("LINE_ECHO_CANNOT_RUN"):
        skip(os.environ["LINE_ECHO_CANNOT_RUN"])
    with workdir() as d:
        try:
            run(d)
        except OSError as e:
            how = f"through {EMULATOR[0]}" if EMULATOR else "without an emulator (qemu-user-static)"
            skip(f"{os.path.basename(EXE)} cannot run on this machine {how}: {e.strerror}")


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


# A private mount namespace; one of a user's own where not root, if the system allows it.
NAMESPACE = ["unshare", "-m", "--propagation", "private", *([] if os.geteuid() == 0 else ["-r"])]


@functools.lru_cache(maxsize=None)
def namespace_refusal():
    """Why this process cannot mount file systems in a private namespace, or None."""
    if not shutil.which("unshare"):
        return "unshare is not installed"
    # A chroot whose / is not a mount point, no CAP_SYS_ADMIN, no user
    # namespaces, or one in which a policy forbids mounting: a real mount tells.
    with workdir() as d:
        r = subprocess.run([*NAMESPACE, "mount", "-t", "tmpfs", "tmpfs", d], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=TIMEOUT)
    why = r.stderr.decode(errors="replace").strip() or f"status {r.returncode}"
    return None if r.returncode == 0 else f"no private mount namespace here: {why}"


NOBODY = 65534


@functools.lru_cache(maxsize=None)
def nobody_refusal():
    """Why root cannot run a program as uid 65534 here, or None (also when not root)."""
    if os.geteuid() != 0:
        return None
    try:
        subprocess.run(["true"], user=NOBODY, group=NOBODY, extra_groups=[], cwd="/", check=True, timeout=TIMEOUT)
    except (OSError, subprocess.CalledProcessError) as e:
        # No CAP_SETUID, or a user namespace in which 65534 is not mapped.
        return f"root cannot run a program as uid {NOBODY} here: {getattr(e, 'strerror', None) or e}"
    return None


# strace starts the program stopped, until it has attached. When the process
# group that they share becomes orphaned at that moment (the last of its
# processes with a parent outside it, in the same session, ends: a job's
# shell that leaves its background work behind), the kernel hangs up the
# group, and the program dies of SIGHUP before its first call ("Unexpected
# wait status 0x1"), the more often the longer a busy machine keeps it
# stopped. strace and its program therefore run in a session of their own,
# where nothing outside can hang them up.
def spawn(argv, **kw):
    """subprocess.Popen, in a session of its own, as every run that may be traced is."""
    return subprocess.Popen(argv, start_new_session=True, **kw)


def traced(log, options, exe=EXE):
    if EMULATOR:
        raise unittest.SkipTest(f"under {os.path.basename(EMULATOR[0])}, strace would see the emulator's calls, not the program's")
    why = strace_refusal()
    if why:
        skip(why)
    return ["strace", "-qq", "-o", str(log), *options, exe]


def strace(cwd, options, exe=EXE, stdout=subprocess.PIPE, timeout=TIMEOUT, env=None, **kw):
    """Runs line-echo under strace; returns the result and strace's log."""
    log = Path(cwd) / "strace.log"
    r = subprocess.run(traced(log, options, exe), cwd=cwd, env=env or TRACED_ENV, stdin=subprocess.DEVNULL,
                       stdout=stdout, stderr=subprocess.PIPE, timeout=timeout, start_new_session=True, **kw)
    return r, log.read_text(errors="replace")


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
        if shows(log.read_text(errors="replace")):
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


def waited_without_pollout(call):
    """Whether a logged poll failed or answered without POLLOUT: then it could not wait."""
    _, _, ret, rest = call
    if ret == "-1":
        return "EINTR" not in rest
    events = re.search(r"revents=([\w|]+)", rest)
    return not events or "POLLOUT" not in events.group(1).split("|")


# The pause where poll cannot wait: 1 ms after any progress, doubling while
# the output stays full, to at most 64 ms.
FIRST_PAUSE_NS, LAST_PAUSE_NS = 1_000_000, 64_000_000


def pause_fault(seen):
    """None where the trace's pauses (its sleeps) keep the rule: one right
    after each poll that could not wait, and only there, a write right after
    it, and each of its due length; else the first that does not, in words."""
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
        length = re.search(r"tv_sec=(\d+), tv_nsec=(\d+)", args)
        ns = int(length[1]) * 1_000_000_000 + int(length[2]) if length else None
        if ns != due:
            return f"a pause of {ns} ns where {due} were due: {name}({args})"
        due = min(2 * due, LAST_PAUSE_NS)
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


def output_differs(got, want):
    """None for the same bytes; else where they first differ, in words."""
    if got == want:
        return None
    at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    line = want[:at].count(b"\n") + 1
    return (f"{len(got)} bytes out where {len(want)} were expected; they differ from byte {at} (line {line}): "
            f"got {got[at:at + 20]!r}, expected {want[at:at + 20]!r}")


def fail_if(test, what):
    """Fails TEST with WHAT, said as it is, where WHAT is not None."""
    if what is not None:
        test.fail(what)


def ran_as(result):
    """How a traced run ended, for a failure that its log alone cannot explain (an empty one)."""
    return f"status {result.returncode}, standard error {result.stderr[:1000]!r}"


def summary(failures, most=40, width=300):
    """The first failures, one line each and cut to a width that a console shows."""
    lines = [f if len(f) <= width else f[:width] + f" ... ({len(f)} characters)" for f in failures[:most]]
    if len(failures) > most:
        lines.append(f"... and {len(failures) - most} more")
    return "\n".join(lines)


def random_lines(rng, count, lengths, alphabet=bytes(b for b in range(256) if b != 10)):
    return [bytes(rng.choice(alphabet) for _ in range(rng.choice(lengths))) for _ in range(count)]


class Content(unittest.TestCase):
    """Standard output is the input followed by exactly one further LF."""

    CASES = [
        (b"", b"\n"),
        (b"abc", b"abc\n"),
        (b"abc\n", b"abc\n\n"),
        (b"\n", b"\n\n"),
        (b"a\nb\n", b"a\nb\n\n"),
        (b"a\r\n", b"a\r\n\n"),
        (b"\n\n\n", b"\n\n\n\n"),
        (b"nul\0inside\0\n\0", b"nul\0inside\0\n\0\n"),
        (b"\r\rcr only\r", b"\r\rcr only\r\n"),
        (bytes(range(0x80, 0x100)) + b"\n" + bytes(range(0, 10)), bytes(range(0x80, 0x100)) + b"\n" + bytes(range(0, 10)) + b"\n"),
    ]

    def test_table(self):
        for given, want in self.CASES:
            with self.subTest(given=given[:40]), workdir(given) as d:
                r = run(d)
                fail_if(self, output_differs(r.stdout, want))
                self.assertEqual((r.stderr, r.returncode), (b"", 0))
                self.assertEqual((d / NAME).read_bytes(), given, "the input must not change")

    def test_huge_lines(self):
        rng = random.Random(7)
        line = bytes(rng.getrandbits(8) for _ in range(1 << 16)).replace(b"\n", b"x") * 100  # 6.25 MiB
        for given in (line, line + b"\n", b"short\n" + line + b"\nafter"):
            with self.subTest(size=len(given), ends_with_lf=given.endswith(b"\n")), workdir(given) as d:
                r = run(d)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stderr, b"")
                self.assertTrue(r.stdout == given + b"\n", "output differs from input + LF")

    def test_every_line_is_one_write(self):
        rng = random.Random(1)
        lines = random_lines(rng, 1000, range(0, 200))
        for given in (b"\n".join(lines), b"\n".join(lines) + b"\n"):
            with self.subTest(ends_with_lf=given.endswith(b"\n")), workdir(given) as d:
                r, log = strace(d, ["-e", "trace=write"])
                fail_if(self, output_differs(r.stdout, given + b"\n"))
                self.assertEqual(r.returncode, 0)
                want = [len(line) + 1 for line in (given + b"\n").split(b"\n")[:-1]]
                fail_if(self, one_write_each(writes_to_stdout(log), want))


    def test_dates_beyond_32_bit_time(self):
        # Neither fits a 32-bit time_t, with which fstat fails (EOVERFLOW): the
        # input would count as unopenable, the output as one that cannot be examined.
        dates = [("2040-01-01", 2208988800), ("1900-01-01", -2208988800)]
        given = b"dated\nlines\n"
        # tmpfs holds any date; ext4 stops at December 1901, for one.
        where = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
        for (date, t), dated in itertools.product(dates, ("input", "output file", "output FIFO")):
            with self.subTest(date=date, dated=dated), workdir(given, where=where) as d:
                path = d / (NAME if dated == "input" else "out")
                reader = None
                if dated == "output FIFO":
                    os.mkfifo(path)
                    reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
                elif dated == "output file":
                    path.write_bytes(b"")
                os.utime(path, (t, t))
                st = os.stat(path)
                if (st.st_atime, st.st_mtime) != (t, t):
                    self.skipTest(f"the file system of {d.parent} cannot hold the date {date}")
                if dated == "input":
                    r = run(d)
                    out = r.stdout
                else:
                    fd = os.open(path, os.O_WRONLY | os.O_APPEND)
                    try:
                        r = run(d, stdout=fd)
                    finally:
                        os.close(fd)
                    if reader is None:
                        out = path.read_bytes()
                    else:
                        out = b""
                        with suppress(BlockingIOError):
                            out = os.read(reader, 1 << 16)
                        os.close(reader)
                self.assertEqual((out, r.stderr, r.returncode), (given + b"\n", b"", 0))


class LargeFiles(unittest.TestCase):
    """A sparse input past 4 GiB, where 32-bit offsets would fail: whole, status 0, memory flat."""

    GIB = 1 << 30
    MEMORY = 100 << 20  # bytes: far below any copy that held one of these lines

    def test_sparse_inputs(self):
        g = self.GIB
        # (name, [(offset, bytes)], size): the holes read as NUL bytes, so most
        # of each file is one line of several GiB.
        cases = [
            ("past 4 GiB, lines that start beyond 2 and 4 GiB",
             [(0, b"head\n"), (2 * g + 5, b"\nbeyond 2 GiB\n"), (4 * g + 100, b"\nbeyond 4 GiB\n")], 4 * g + (1 << 20)),
        ]
        # A hole in a file on tmpfs reads without filling the page cache.
        where = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
        for name, pieces, size in cases:
            with self.subTest(name), workdir(where=where) as d:
                tail = b"the unterminated last line"
                for path, extra in ((d / NAME, b""), (d / "expected", b"\n")):
                    with open(path, "wb") as f:
                        for offset, data in pieces:
                            f.seek(offset)
                            f.write(data)
                        f.seek(size)
                        f.write(tail + extra)
                p = spawn(command(), cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                cmp = subprocess.run(["cmp", "-", str(d / "expected")], stdin=p.stdout, capture_output=True, timeout=600)
                p.stdout.close()
                err = p.stderr.read()
                p.stderr.close()
                _, status, usage = os.wait4(p.pid, 0)
                p.returncode = os.waitstatus_to_exitcode(status)
                self.assertEqual((cmp.returncode, cmp.stdout, cmp.stderr), (0, b"", b""), "output differs from input + LF")
                self.assertEqual((err, p.returncode), (b"", 0))
                self.assertLess(usage.ru_maxrss * 1024, self.MEMORY, "memory grew with the line")


class Blocks(unittest.TestCase):
    """Lines that meet, straddle and overrun the read block, in a build whose block is tiny."""

    def test_generated_inputs(self):
        b = TINY_BLOCK
        lengths = [0, 1, b - 2, b - 1, b, b + 1, 2 * b - 1, 2 * b, 2 * b + 1, 5 * b + 3]
        rng = random.Random(2024)
        inputs = []
        for _ in range(300):
            given = b"\n".join(random_lines(rng, rng.randint(1, 12), lengths))
            inputs.append(given + b"\n" if rng.random() < 0.5 else given)
        with ThreadPoolExecutor(max_workers=8) as pool:
            failures = [f for f in pool.map(self.check_cut, inputs) if f]
        if failures:
            self.fail(f"{len(failures)} of {len(inputs)} inputs:\n" + summary(failures, most=10))

    @staticmethod
    def check_cut(given):
        """None if the output is right and cut as it must be, else what is wrong."""
        b = TINY_BLOCK
        with workdir(given) as d:
            r, log = strace(d, ["-e", "trace=write"], exe=TINY)
        # What went wrong comes first: the summary cuts each line to a width.
        if (r.stdout, r.stderr, r.returncode) != (given + b"\n", b"", 0):
            return (f"status {r.returncode}, standard error {r.stderr[:300]!r}, output {r.stdout[:60]!r} "
                    f"({len(r.stdout)} of {len(given) + 1} bytes), for {given!r}")
        writes = [done for _, done in writes_to_stdout(log)]
        # A line that fits a block, LF and all, is one write of all of it; a
        # longer one is cut wherever a block of the input ends, and nowhere else.
        start = 0
        for line in (given + b"\n").split(b"\n")[:-1]:
            end = start + len(line) + 1
            cuts = [start, end] if end - start <= b else [start, *range(start // b * b + b, end, b), end]
            want = [y - x for x, y in zip(cuts, cuts[1:])]
            got, writes = writes[:len(want)], writes[len(want):]
            if got != want:
                return f"a line of {end - start} bytes at {start} went out in writes of {got}, not {want}, in {given!r}"
            start = end
        if writes:
            return f"writes of {writes} after the last line of {given!r}"
        return None

    def test_long_lines_go_out_in_pieces(self):
        # The long line starts mid-block: its first piece ends where that
        # block ends, so that the rest are whole blocks, each a block of the file.
        b = TINY_BLOCK
        given = b"x" * (b - 1) + b"\n" + b"ab\n" + b"y" * (3 * b + 5) + b"\n" + b"z" * 3
        with workdir(given) as d:
            r, log = strace(d, ["-e", "trace=write"], exe=TINY)
            self.assertEqual((r.stdout, r.returncode), (given + b"\n", 0))
            sizes = [done for _, done in writes_to_stdout(log)]
            self.assertEqual(sizes, [b, 3, b - 3, b, b, 9, 4], "whole short lines, the long one cut where blocks end")


class OpenFailures(unittest.TestCase):
    """Whatever keeps the input from being opened: the message, status 1, nothing else."""

    def check_refused(self, d, **kw):
        r = run(d, **kw)
        self.assertEqual((r.stdout, r.stderr, r.returncode), (FAILURE, b"", 1))

    def test_cannot_open(self):
        def missing(d): pass
        def dangling(d): (d / NAME).symlink_to(d / "nowhere")
        def loop(d): (d / NAME).symlink_to(d / NAME)
        def directory(d): (d / NAME).mkdir(); (d / NAME / NAME).write_bytes(b"inside\n")
        def other_case(d):
            for n in ("myfilein.txt", "MYFILEIN.TXT", "MyFileIn.txt", "myFileIn.TXT", "myFileIn.txt.bak", " myFileIn.txt"):
                (d / n).write_bytes(b"wrong name\n")
        for setup in (missing, dangling, loop, directory, other_case):
            with self.subTest(setup.__name__), workdir() as d:
                setup(d)
                self.check_refused(d)

    def test_unreadable_file(self):
        # Root reads any file, so as root the program runs as nobody; the
        # readable control proves that the refusal is the permission's.
        as_user, where = {}, None
        if os.geteuid() == 0:
            why = nobody_refusal()
            if why:
                skip(why)
            as_user = {"user": NOBODY, "group": NOBODY, "extra_groups": []}
            # TMPDIR may be closed to others (mode 0700); the run needs a folder nobody can reach.
            candidates = [tempfile.gettempdir(), "/tmp", "/var/tmp", "/dev/shm"]
            where = next((c for c in candidates if os.access(c, os.W_OK) and reachable_by_others(c)), None)
            if where is None:
                skip(f"no folder that uid {NOBODY} can reach to run from, of {', '.join(candidates)}")
        with workdir(where=where) as d:
            os.chmod(d, 0o755)
            exe = d / "line-echo"
            shutil.copy(EXE, exe)
            os.chmod(exe, 0o755)
            (d / NAME).write_bytes(b"secret\n")
            os.chmod(d / NAME, 0o644)
            if as_user and PRELOAD:
                as_user["env"] = preloaded_for_others(d)
            r = run(d, exe=exe, **as_user)
            self.assertEqual((r.stdout, r.returncode), (b"secret\n\n", 0), "control run as the same user")
            os.chmod(d / NAME, 0)
            self.check_refused(d, exe=exe, **as_user)


class ReadErrors(unittest.TestCase):
    """A read that fails after the open: what was read is written, nothing more, status 1."""

    def test_first_read_fails(self):
        with workdir() as d:
            (d / NAME).symlink_to("/proc/self/mem")  # reading address 0 gives EIO
            r = run(d)
            self.assertEqual((r.stdout, r.stderr, r.returncode), (b"", b"", 1))


class WriteErrors(unittest.TestCase):
    """A write that fails ends the copy with status 1; one that is only delayed does not."""

    GIVEN = b"".join(b"line %d\n" % i for i in range(2000))

    def test_failed_writes(self):
        def full():
            return os.open("/dev/full", os.O_WRONLY), {}
        def reader_gone_sigpipe_ignored():
            r, w = os.pipe()
            os.close(r)
            return w, {"restore_signals": False, "preexec_fn": lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)}
        def message_socket_peer_gone(kind):
            # These answer EPIPE (a SOCK_SEQPACKET socket) or ECONNREFUSED (a
            # datagram socket) with no SIGPIPE: a failed write like any other.
            def setup():
                ours, theirs = socket.socketpair(socket.AF_UNIX, kind)
                theirs.close()
                return ours.detach(), {}
            setup.__name__ = f"{kind.name} peer gone"
            return setup
        def tcp_peer_reset():
            # A TCP peer that closes with data unread resets the connection:
            # the next write answers ECONNRESET, with no SIGPIPE.
            try:
                listener = socket.create_server(("127.0.0.1", 0))
                ours = socket.create_connection(listener.getsockname())
                theirs, _ = listener.accept()
                listener.close()
            except OSError as e:
                skip(f"no TCP connection on loopback here: {e}")
            ours.sendall(b"unread\n")
            select.select([theirs], [], [], TIMEOUT)
            theirs.close()
            poller = select.poll()
            poller.register(ours, select.POLLERR | select.POLLHUP)
            self.assertTrue(poller.poll(TIMEOUT * 1000), "the peer's close did not reset the connection")
            return ours.detach(), {}
        for setup in (full, reader_gone_sigpipe_ignored, message_socket_peer_gone(socket.SOCK_SEQPACKET),
                      message_socket_peer_gone(socket.SOCK_DGRAM), tcp_peer_reset):
            with self.subTest(setup.__name__), workdir(self.GIVEN) as d:
                fd, kw = setup()
                if fd is not None:
                    kw["stdout"] = fd
                r = run(d, **kw)
                if fd is not None:
                    os.close(fd)
                self.assertEqual((r.stderr, r.returncode), (b"", 1))

    def test_message_socket(self):
        # No write is one that the output must refuse: a SOCK_SEQPACKET socket
        # takes each write as one message and refuses (EMSGSIZE) one larger
        # than its send buffer, here one that holds a block and not two. The
        # long line starts mid-block.
        given = b"short\n" + b"x" * (3 * BLOCK) + b"\nend"
        with workdir(given) as d:
            ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            ours.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, BLOCK * 3 // 4)
            size = ours.getsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF)
            self.assertTrue(BLOCK + 1024 < size < 2 * BLOCK - 1024, f"a send buffer of {size} bytes")
            messages = []
            def receive():
                while message := theirs.recv(4 * BLOCK):
                    messages.append(message)
            receiver = threading.Thread(target=receive)
            receiver.start()
            try:
                r = run(d, stdout=ours.fileno())
            finally:
                ours.close()
                receiver.join(TIMEOUT)
                theirs.close()
            self.assertEqual((r.stderr, r.returncode), (b"", 0))
            self.assertTrue(b"".join(messages) == given + b"\n", "output differs from input + LF")
            self.assertLessEqual(max(map(len, messages)), BLOCK)

    def test_closed_stdout(self):
        # With descriptor 1 closed the input is opened as descriptor 1, read-only:
        # the first write to it must fail, and nothing may reach the input.
        with workdir(self.GIVEN) as d:
            options = trace("open", "write", "close")
            r, text = strace(d, options, stdout=subprocess.DEVNULL, preexec_fn=lambda: os.close(1))
            holder = holder_of_stdout(text)
            if not holder and PRELOAD and re.search(r"^write\(1, .*\) += [1-9]", text, re.M):
                # strace loads the library too: a file that it opens without
                # O_CLOEXEC is strace's descriptor 1, and the program's from
                # its start, opened before any call of the program's own.
                holder = "a descriptor 1 that the program inherited from strace"
            if holder:
                # Something else opened descriptor 1 before the input was
                # opened, and kept it: that is the program's output then, and
                # the copy rightly goes there whole. A library that
                # LD_PRELOAD loads does so; the program alone is checked
                # without it. Without one, the test cannot be made here.
                if not PRELOAD:
                    skip(f"descriptor 1 was open when the input was opened, by {holder}, and LD_PRELOAD names no "
                         f"library that did it: with standard output closed, this place opens it before the program")
                self.assertEqual((r.stderr, r.returncode), (b"", 0), f"the output was {holder}, of LD_PRELOAD={PRELOAD}")
                self.assertEqual(sum(done for _, done in writes_to_stdout(text) if done > 0), len(self.GIVEN) + 1,
                                 f"the output, {holder}, did not get the whole copy")
                r, text = strace(d, options, stdout=subprocess.DEVNULL, env=ALONE_ENV, preexec_fn=lambda: os.close(1))
                self.assertEqual(holder_of_stdout(text), None, "without LD_PRELOAD, descriptor 1 was still opened first")
            self.assertEqual((r.stderr, r.returncode), (b"", 1))
            self.assertEqual([opens_input(c) for c in calls(text, "open") if opens_input(c)], ["1"])
            self.assertRegex(text, r"write\(1, .*\) += -1 EBADF")
            self.assertEqual(len(re.findall(r"^write\(", text, re.M)), 1, "the copy went on after the failed write")
            self.assertEqual((d / NAME).read_bytes(), self.GIVEN)

    def test_reader_gone_sigpipe_default(self):
        def pipe():
            r, w = os.pipe()
            os.close(r)
            return w
        def stream_socket():
            ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
            theirs.close()
            return ours.detach()
        for setup in (pipe, stream_socket):
            with self.subTest(setup.__name__), workdir(self.GIVEN) as d:
                w = setup()
                res = run(d, stdout=w)  # subprocess restores SIGPIPE to its default
                os.close(w)
                self.assertEqual((res.stderr, res.returncode), (b"", -signal.SIGPIPE))

    def test_reader_gone_while_waiting(self):
        # The output full and non-blocking, so that the copy waits; then its
        # reader goes. poll may answer anything there: the write after the
        # wait tells, and ends the copy as a reader gone before the first
        # write does.
        def pipe(ignore_sigpipe=False):
            def setup():
                r, w = os.pipe()
                with suppress(PermissionError):  # as large as the program makes it: full, it stays so
                    fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 1 << 20)
                kw = {}
                if ignore_sigpipe:
                    kw = {"restore_signals": False, "preexec_fn": lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)}
                return w, r, kw
            setup.__name__ = "pipe, SIGPIPE ignored" if ignore_sigpipe else "pipe"
            return setup
        def socket_of(kind):
            def setup():
                ours, theirs = socket.socketpair(socket.AF_UNIX, kind)
                return ours.detach(), theirs.detach(), {}
            setup.__name__ = f"{kind.name} socket"
            return setup
        cases = [(pipe(), -signal.SIGPIPE), (pipe(True), 1), (socket_of(socket.SOCK_STREAM), -signal.SIGPIPE),
                 (socket_of(socket.SOCK_SEQPACKET), 1), (socket_of(socket.SOCK_DGRAM), 1)]
        for setup, status in cases:
            with self.subTest(setup.__name__), workdir(self.GIVEN) as d:
                out, reader, kw = setup()
                os.set_blocking(out, False)
                with suppress(BlockingIOError):
                    while os.write(out, b"f" * 512):  # full before the program's first write
                        pass
                log = d / "strace.log"
                log.write_bytes(b"")
                tracing = not (strace_refusal() or EMULATOR)
                argv = traced(log, trace("write", "poll", "sleep")) if tracing else command()
                p = spawn(argv, cwd=d, env=TRACED_ENV, stdin=subprocess.DEVNULL, stdout=out,
                          stderr=subprocess.PIPE, **kw)
                os.close(out)
                if tracing:
                    # Gone while the copy waits, not before it began to.
                    wait_for_log(log, p, met_full)
                os.close(reader)
                _, err = p.communicate(timeout=TIMEOUT)
                self.assertEqual((err, p.returncode), (b"", status))
                if tracing:
                    seen = calls(log.read_text(errors="replace"), "write", "poll", "sleep")
                    self.assertTrue(any(MEANING[c[0]] == "poll" for c in seen), "the copy never waited")
                    self.assertEqual(MEANING[seen[-1][0]], "write", f"the copy ended on {seen[-1]}, not on a write")
                    fail_if(self, pause_fault(seen))

    def test_time_stamped_socket(self):
        # Transmit time stamps wait in a socket's error queue, which nothing
        # reads: poll then answers POLLERR, without POLLOUT while the socket
        # is full, though it is only slow. Every byte must arrive.
        given = b"".join(b"%04d" % i + b"x" * 996 + b"\n" for i in range(4000))
        try:
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            ours = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            for s in (listener, ours):
                s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            ours.connect(listener.getsockname())
            theirs, _ = listener.accept()
            listener.close()
        except OSError as e:
            skip(f"no TCP connection on loopback here: {e}")
        stamps = 1 << 1 | 1 << 4 | 1 << 11  # TX_SOFTWARE, SOFTWARE, OPT_TSONLY
        try:
            ours.setsockopt(socket.SOL_SOCKET, getattr(socket, "SO_TIMESTAMPING", 37), stamps)
        except OSError as e:
            skip(f"this system keeps no transmit time stamps (SO_TIMESTAMPING): {e}")
        ours.setblocking(False)
        with workdir(given) as d:
            log = d / "strace.log"
            log.write_bytes(b"")
            tracing = not (strace_refusal() or EMULATOR)
            argv = traced(log, trace("write", "poll", "sleep")) if tracing else command()
            try:
                p = spawn(argv, cwd=d, env=TRACED_ENV, stdin=subprocess.DEVNULL, stdout=ours.fileno(),
                          stderr=subprocess.PIPE)
                ours.close()
                if tracing:
                    # The reader is busy until poll has said POLLERR.
                    wait_for_log(log, p, lambda text: "revents=POLLERR}" in text)
                else:
                    time.sleep(1)
                got = bytearray()
                theirs.settimeout(TIMEOUT)
                while data := theirs.recv(1 << 20):
                    got += data
                _, err = p.communicate(timeout=TIMEOUT)
            finally:
                theirs.close()
            seen = calls(log.read_text(errors="replace"), "write", "poll", "sleep")
        fail_if(self, output_differs(bytes(got), given + b"\n"))
        self.assertEqual((err, p.returncode), (b"", 0))
        if tracing:
            self.assertTrue(any(c[3].endswith("revents=POLLERR}])") for c in seen), "poll never answered POLLERR alone")
            fail_if(self, pause_fault(seen))

    def test_fifo_reader_replaced(self):
        # A FIFO's reader leaves while the copy waits (poll: POLLERR), and
        # another opens before the write after the pause: the pipe still holds
        # its data, and the new reader must get every byte. The program is
        # stopped as the pause begins, so that the new reader is surely there.
        if EMULATOR:
            # Not a tool this place lacks: what it is.
            raise unittest.SkipTest(f"under {os.path.basename(EMULATOR[0])}, strace would see the emulator's calls, "
                                    f"not the program's")
        given = b"".join(b"%06d" % i + b"y" * 993 + b"\n" for i in range(3000))
        with workdir(given) as d:
            fifo = d / "fifo"
            os.mkfifo(fifo)
            first = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
            out = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            log = d / "strace.log"
            log.write_bytes(b"")
            stop = ["-e", "inject=" + ",".join("?" + n for n in SYSCALLS["sleep"]) + ":signal=SIGSTOP"]
            p = spawn(traced(log, [*trace("write", "poll", "sleep"), *stop]), cwd=d, env=TRACED_ENV,
                      stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE)
            os.close(out)
            second = None
            try:
                wait_for_log(log, p, met_full)
                os.close(first)
                # Continued only once strace has seen it stopped: a SIGCONT
                # sent while strace still holds the SIGSTOP is lost.
                wait_for_log(log, p, lambda text: "--- stopped by SIGSTOP ---" in text)
                program = stopped_child(p)
                second = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                if program:
                    os.kill(program, signal.SIGCONT)
                got = bytearray()
                while select.select([second], [], [], TIMEOUT)[0] and (data := os.read(second, 1 << 20)):
                    got += data
                _, err = p.communicate(timeout=TIMEOUT)
            finally:
                if second is not None:
                    os.close(second)
                p.kill()
                p.wait()
            self.assertTrue(program, "the copy never paused after its reader had gone")
            fail_if(self, output_differs(bytes(got), given + b"\n"))
            self.assertEqual((err, p.returncode), (b"", 0))
            seen = calls(log.read_text(errors="replace"), "write", "poll", "sleep")
            self.assertTrue(any(c[3].endswith("revents=POLLERR}])") for c in seen), "poll never said the reader had gone")
            fail_if(self, pause_fault(seen))

    def test_pty_slave_opened_again(self):
        # A terminal's master side whose slave side has closed answers poll
        # POLLHUP, and write, once full, EAGAIN; the slave may be opened again,
        # as a blocking write would wait for. The copy pauses between tries,
        # never spins, and every byte reaches the slave once it is back.
        try:
            master, slave = os.openpty()
        except OSError as e:  # a build root may have no /dev/pts
            skip(f"no terminal can be opened here: {e}")
        name = os.ttyname(slave)
        tty.setraw(slave)  # every byte as it is: no line editing, no echo
        os.close(slave)
        os.set_blocking(master, False)
        given = self.GIVEN * 5
        slave = None
        try:
            with workdir(given) as d:
                log = d / "strace.log"
                log.write_bytes(b"")
                tracing = not (strace_refusal() or EMULATOR)
                argv = traced(log, trace("write", "poll", "sleep")) if tracing else command()
                p = spawn(argv, cwd=d, env=TRACED_ENV, stdin=subprocess.DEVNULL, stdout=master,
                          stderr=subprocess.PIPE)
                try:
                    if tracing:
                        # Open again after three pauses, or fifty polls
                        # where a copy spins without one.
                        wait_for_log(log, p, lambda text: text.count("nanosleep(") >= 3 or text.count("POLLHUP") >= 50)
                    else:
                        time.sleep(1)
                    slave = os.open(name, os.O_RDWR | os.O_NOCTTY)
                    got = bytearray()
                    deadline = time.monotonic() + TIMEOUT
                    while len(got) < len(given) + 1 and time.monotonic() < deadline:
                        if select.select([slave], [], [], 0.05)[0]:
                            got += os.read(slave, 65536)
                        elif p.poll() is not None:
                            break
                    _, err = p.communicate(timeout=TIMEOUT)
                finally:
                    p.kill()
                    p.wait()
                seen = calls(log.read_text(errors="replace"), "write", "poll", "sleep") if tracing else []
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)
        fail_if(self, output_differs(bytes(got), given + b"\n"))
        self.assertEqual((err, p.returncode), (b"", 0))
        if tracing:
            self.assertTrue(any("POLLHUP" in c[3] for c in seen), "poll never said the terminal hung up")
            fail_if(self, pause_fault(seen))
            self.assertGreaterEqual(pauses(seen), 3, "the copy did not pause while the slave was closed")

    def nonblocking_pipe_run(self, argv, cwd, delay, chunk, env=None):
        """Runs argv with a small non-blocking pipe as standard output, drained slowly."""
        r, w = os.pipe()
        fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 4096)
        os.set_blocking(w, False)
        p = spawn(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=w, stderr=subprocess.PIPE)
        os.close(w)
        got = bytearray()
        deadline = time.monotonic() + TIMEOUT
        try:
            while time.monotonic() < deadline:
                time.sleep(delay)
                if not select.select([r], [], [], TIMEOUT)[0]:
                    break
                data = os.read(r, chunk)
                if not data:
                    break
                got += data
            _, err = p.communicate(timeout=TIMEOUT)
        finally:
            os.close(r)
            p.kill()
            p.wait()
        return bytes(got), err, p.returncode

    @staticmethod
    def nonblocking_input():
        rng = random.Random(5)
        # More than the 1 MiB the program grows its pipe to, so that it still fills.
        return b"\n".join(random_lines(rng, 300, range(0, 300)) + [b"L" * 1_500_000] + random_lines(rng, 300, range(0, 300)))

    def test_nonblocking_stdout_waits(self):
        given = self.nonblocking_input()
        if EMULATOR:
            self.check_waits_emulated(given)
            return
        with workdir(given) as d:
            log = d / "strace.log"
            got, err, status = self.nonblocking_pipe_run(traced(log, trace("write", "poll", "sleep")), d, 0.001, 4096, TRACED_ENV)
            self.assertEqual((got == given + b"\n", err, status), (True, b"", 0))
            text = log.read_text(errors="replace")
            self.assertTrue(any(0 < done < asked for asked, done in writes_to_stdout(text)), "no short write seen")
            self.check_waits(calls(text, "write", "poll"))

    def check_waits(self, seen):
        """From the trace: a write that meets a full pipe is followed by a wait
        for the reader, each wait has no time limit and ends with the pipe
        writable, and nothing waits but after such a write (or an interrupted wait).
        A healthy pipe never makes the copy pause."""
        self.assertEqual([c for c in seen if MEANING[c[0]] == "sleep"], [], "a pause on a pipe that poll could wait for")
        polls = [i for i, c in enumerate(seen) if MEANING[c[0]] == "poll"]
        self.assertTrue(any("EAGAIN" in c[3] for c in seen), "no write met a full pipe")
        self.assertTrue(polls, "no wait for the reader")
        for i, (name, args, ret, rest) in enumerate(seen):
            if MEANING[name] == "write" and "EAGAIN" in rest:
                self.assertLess(i + 1, len(seen), "the last write met a full pipe")
                self.assertEqual(MEANING[seen[i + 1][0]], "poll", f"write #{i} met a full pipe and was retried without a wait")
        for i in polls:
            name, args, ret, rest = seen[i]
            timeout = wait_limit(args)
            self.assertIn(timeout, ("-1", "NULL"), f"a wait with a time limit: {name}({args})")
            self.assertNotEqual(ret, "0", f"a wait that timed out: {name}({args})")
            before = seen[i - 1] if i > 0 else None
            self.assertTrue(before and ("EAGAIN" in before[3] or (MEANING[before[0]] == "poll" and "EINTR" in before[3])),
                            f"a wait that no full pipe called for: {name}({args}) after {before}")

    def check_waits_emulated(self, given):
        """check_waits from the emulator's own log of the program's calls,
        where strace would see the emulator's."""
        with workdir(given) as d:
            log = d / "calls.log"
            env = {**os.environ, "QEMU_LOG": "strace", "QEMU_LOG_FILENAME": str(log)}
            got, err, status = self.nonblocking_pipe_run(command(), d, 0.001, 4096, env)
            self.assertEqual((got == given + b"\n", err, status), (True, b"", 0))
            if not log.exists():
                # Every qemu-user keeps one: one that no longer does has changed.
                emulator = os.path.basename(EMULATOR[0])
                if emulator.startswith("qemu-"):
                    self.fail(f"{emulator} kept no log of the program's calls, though QEMU_LOG=strace asked for one")
                skip(f"{emulator} keeps no log of the program's calls (QEMU_LOG=strace)")
            text = log.read_text(errors="replace")
            pause = re.search(r"^\d+ \w*nanosleep\w*\(.*$", text, re.M)
            self.assertIsNone(pause, f"a pause on a pipe that poll could wait for: {pause and pause.group(0)}")
            self.check_waits(emulated_calls(text))

    def test_message_waits_without_poll(self):
        # Under RLIMIT_NOFILE 0 nothing can be opened, and poll refuses even
        # one descriptor (EINVAL): the message must still wait for a full
        # non-blocking pipe to drain, and the wait must sleep, not spin. Only
        # a static build starts under that limit; for any build strace makes
        # poll answer the same.
        limited = ["sh", "-c", 'ulimit -n 0 && exec "$0"']
        cases = [("RLIMIT_NOFILE 0", [], limited), ("poll made to fail", ["-e", "inject=?poll,?ppoll:error=EINVAL"], [])]
        for name, inject, wrapper in cases:
            with self.subTest(name), workdir() as d:
                log = d / "strace.log"
                log.write_bytes(b"")  # watched from the start, before strace has opened it
                argv = traced(log, [*trace("write", "poll", "sleep"), *inject], exe=wrapper[0] if wrapper else EXE)
                argv += [*wrapper[1:], EXE] if wrapper else []
                if wrapper:
                    probe = run(d, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (0, 0)))
                    if (probe.stdout, probe.returncode) != (FAILURE, 1):
                        self.skipTest(f"this build cannot start under RLIMIT_NOFILE 0 (status {probe.returncode}, "
                                      f"{probe.stderr.decode(errors='replace').strip()}): the static builds run this case")
                r, w = os.pipe()
                fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 4096)
                os.set_blocking(w, False)
                filler = b""
                with suppress(BlockingIOError):
                    while True:
                        filler += b"f" * os.write(w, b"f" * 4096)
                p = spawn(argv, cwd=d, env=TRACED_ENV, stdin=subprocess.DEVNULL, stdout=w, stderr=subprocess.PIPE)
                os.close(w)
                try:
                    failed = re.compile(r"^p?poll\(.*\) += -1 EINVAL", re.M)
                    deadline = time.monotonic() + TIMEOUT
                    while p.poll() is None and time.monotonic() < deadline and not failed.search(log.read_text(errors="replace")):
                        time.sleep(0.01)
                    got = b""
                    while data := os.read(r, 65536):
                        got += data
                    _, err = p.communicate(timeout=TIMEOUT)
                finally:
                    os.close(r)
                    p.kill()
                    p.wait()
                self.assertEqual((got == filler + FAILURE, err, p.returncode), (True, b"", 1), "the message was lost")
                seen = calls(log.read_text(errors="replace"), "write", "poll", "sleep")
                waits = [i for i, c in enumerate(seen) if MEANING[c[0]] == "poll"]
                self.assertTrue(waits and all("EINVAL" in seen[i][3] for i in waits), f"poll did not fail: {seen[:4]}")
                self.assertTrue(all(i + 1 < len(seen) and MEANING[seen[i + 1][0]] == "sleep" for i in waits),
                                "a failed poll not followed by a sleep")


class PipeCapacity(unittest.TestCase):
    """A pipe or FIFO on standard output is grown to 1 MiB, never shrunk, and a refusal costs nothing."""

    GIVEN = b"".join(b"line %d\n" % i for i in range(500))
    MIB = 1 << 20
    TRIES = 5

    def setUp(self):
        self.limit = int(Path("/proc/sys/fs/pipe-max-size").read_text())
        if self.limit < self.MIB and os.geteuid() != 0:
            self.skipTest(f"pipe-max-size is {self.limit}, below 1 MiB")

    def run_into(self, d, w, **kw):
        r = run(d, stdout=w, **kw)
        return (r.stderr, r.returncode)

    def drained(self, r):
        got = bytearray()
        while data := os.read(r, 1 << 16):
            got += data
        return bytes(got)

    def test_pipe_and_fifo_grow(self):
        def pipe(d):
            return os.pipe()
        def fifo(d):
            os.mkfifo(d / "fifo")
            r = os.open(d / "fifo", os.O_RDONLY | os.O_NONBLOCK)
            return r, os.open(d / "fifo", os.O_WRONLY)
        for make in (pipe, fifo):
            with self.subTest(make.__name__):
                # The pipes of a user without CAP_SYS_RESOURCE may hold no more
                # than fs.pipe-user-pages-soft together; beyond it the system
                # refuses to grow any (EPERM). The user's other processes, the
                # tests beside this one among them, hold pipes for a while: a
                # refused grow is tried again, and only a pipe left small while
                # this process may grow one itself is the program's fault.
                for _ in range(self.TRIES):
                    with workdir(self.GIVEN) as d:
                        r, w = make(d)
                        self.assertLess(fcntl.fcntl(r, fcntl.F_GETPIPE_SZ), self.MIB, "the pipe starts small")
                        self.assertEqual(self.run_into(d, w), (b"", 0))
                        os.close(w)
                        size = fcntl.fcntl(r, fcntl.F_GETPIPE_SZ)
                        os.set_blocking(r, True)
                        self.assertEqual(self.drained(r), self.GIVEN + b"\n")
                        os.close(r)
                    if size == self.MIB:
                        break
                    time.sleep(1)
                else:
                    if self.grow_refused():
                        self.skipTest(f"this user may not grow a pipe to 1 MiB here, {self.TRIES} times in a row: "
                                      "its pipes hold fs.pipe-user-pages-soft")
                    self.fail(f"the pipe was left at {size} bytes, though this process may grow one to 1 MiB")

    def grow_refused(self):
        """Whether the system refuses this process a pipe of 1 MiB now."""
        r, w = os.pipe()
        try:
            fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, self.MIB)
            return False
        except PermissionError:
            return True
        finally:
            os.close(r)
            os.close(w)

    def fcntl_call(self, op, d):
        """(syscall, when=) for strace: the fcntl of op on standard output, a pipe."""
        r, w = os.pipe()
        p, log = strace(d, trace("fcntl"), stdout=w)
        os.close(w)
        os.close(r)
        self.assertEqual(p.returncode, 0)
        # Aimed by its argument: its place among all calls of its name, as strace counts them.
        seen = calls(log, "fcntl")
        at = next((i for i, c in enumerate(seen) if re.match(rf"1, {op}\b", c[1])), None)
        self.assertIsNotNone(at, f"no {op} on standard output")
        name = seen[at][0]
        return name, 1 + sum(1 for c in seen[:at] if c[0] == name)

    def test_larger_pipe_left_alone(self):
        # Where this test may make a pipe of 2 MiB, a real one; elsewhere strace
        # makes the program find one, and then no F_SETPIPE_SZ may follow.
        big = 2 * self.MIB
        with workdir(self.GIVEN) as d:
            r, w = os.pipe()
            try:
                fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, big)
            except PermissionError:
                name, at = self.fcntl_call("F_GETPIPE_SZ", d)
                p, log = strace(d, [*trace("fcntl"), "-e", f"inject={name}:retval={big}:when={at}"], stdout=w)
                os.close(w)
                self.assertRegex(log, rf"1, F_GETPIPE_SZ\) += {big} \(INJECTED\)", ran_as(p))
                self.assertNotIn("F_SETPIPE_SZ", log, "a pipe of 2 MiB was resized")
                self.assertEqual((self.drained(r), p.stderr, p.returncode), (self.GIVEN + b"\n", b"", 0))
                os.close(r)
                return
            self.assertEqual(self.run_into(d, w), (b"", 0))
            os.close(w)
            self.assertEqual(fcntl.fcntl(r, fcntl.F_GETPIPE_SZ), big)
            self.assertEqual(self.drained(r), self.GIVEN + b"\n")
            os.close(r)

    def test_refusal_is_no_failure(self):
        with workdir(self.GIVEN) as d:
            name, at = self.fcntl_call("F_SETPIPE_SZ", d)
        for errno_name in ("EPERM", "EBUSY", "EINVAL"):
            with self.subTest(errno_name), workdir(self.GIVEN) as d:
                r, w = os.pipe()
                size = fcntl.fcntl(r, fcntl.F_GETPIPE_SZ)
                p, log = strace(d, [*trace("fcntl"), "-e", f"inject={name}:error={errno_name}:when={at}"], stdout=w)
                os.close(w)
                self.assertRegex(log, rf"F_SETPIPE_SZ.* = -1 {errno_name} .*\(INJECTED\)", ran_as(p))
                self.assertEqual(fcntl.fcntl(r, fcntl.F_GETPIPE_SZ), size, "the refused pipe keeps its size")
                self.assertEqual((self.drained(r), p.stderr, p.returncode), (self.GIVEN + b"\n", b"", 0))
                os.close(r)

    def test_no_call_unless_a_pipe(self):
        with workdir(self.GIVEN) as d:
            for out in (d / "out", Path("/dev/null")):
                with self.subTest(out=str(out)), open(out, "wb") as f:
                    p, log = strace(d, trace("fcntl"), stdout=f)
                    self.assertEqual((p.stderr, p.returncode), (b"", 0))
                    self.assertNotIn("PIPE_SZ", log)


class Flushing(unittest.TestCase):
    """Each line reaches standard output before the next one is even written to the input."""

    def test_fifo_fed_line_by_line(self):
        for exe in (EXE, TINY):  # the tiny block meets short reads at every boundary
            with self.subTest(exe=os.path.basename(exe)):
                self.check_fifo(exe)

    def writer(self, fifo):
        """The FIFO's writing end, opened once the program has it open for reading."""
        deadline = time.monotonic() + TIMEOUT
        while True:  # open without blocking, so that a program that never opens it cannot hang the test
            try:
                w = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:
                self.assertLess(time.monotonic(), deadline, "the program never opened the FIFO")
                time.sleep(0.01)
        os.set_blocking(w, True)
        return w

    @contextmanager
    def reading_fifo(self, exe):
        """The program started on a FIFO as its input, and the FIFO's writing end."""
        with workdir() as d:
            os.mkfifo(d / NAME)
            p = spawn(command(exe), cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                yield p, self.writer(d / NAME)
            finally:
                p.kill()
                p.wait()

    def comes_out(self, p, want, held):
        """Reads what the program writes until it is want; held says what was held back."""
        got = b""
        while len(got) < len(want):
            ready, _, _ = select.select([p.stdout], [], [], TIMEOUT)
            self.assertTrue(ready, f"{held}: out so far {got!r}")
            chunk = os.read(p.stdout.fileno(), len(want) - len(got))
            self.assertTrue(chunk, "output ended early")
            got += chunk
        self.assertEqual(got, want)

    def test_long_line_not_held_back(self):
        # A line that can no longer fit a block, read together with the start
        # of the next block: its piece up to the end of the first block goes
        # out before the program reads on, not once the next block is full.
        b = TINY_BLOCK
        with self.reading_fifo(TINY) as (p, w):
            os.write(w, b"\n" + b"a" * b)  # one write, under PIPE_BUF: one read takes it whole
            self.comes_out(p, b"\n" + b"a" * (b - 1), "a line a block long was held back")
            os.write(w, b"\n")
            os.close(w)
            rest, err = p.communicate(timeout=TIMEOUT)
            self.assertEqual((rest, err, p.returncode), (b"a\n\n", b"", 0))

    def check_fifo(self, exe):
        with self.reading_fifo(exe) as (p, w):
            for pieces in ([b"first\n"], [b"\n"], [b"sec", b"ond\n"], [b"\0\r\n"], [b"x" * 200_000 + b"\n"]):
                # A line longer than both pipes fills them: feed it beside the reading.
                feeder = threading.Thread(target=lambda: [os.write(w, piece) for piece in pieces])
                feeder.start()
                want = b"".join(pieces)
                self.comes_out(p, want, f"line {want[:20]!r} did not come out")
                feeder.join(TIMEOUT)
                self.assertFalse(feeder.is_alive(), "the feeder is stuck")
            os.write(w, b"last, unterminated")
            os.close(w)
            rest, err = p.communicate(timeout=TIMEOUT)
            self.assertEqual((rest, err, p.returncode), (b"last, unterminated\n", b"", 0))


class RecordInputs(unittest.TestCase):
    """An input that hands out one record a read, and drops or refuses what a
    shorter read would not take: every byte comes out, whatever the block."""

    @staticmethod
    def packet_mode(r, w):
        """Puts the writer of a pipe or FIFO in packet mode, shown to drop what a short read leaves."""
        try:
            fcntl.fcntl(w, fcntl.F_SETFL, fcntl.fcntl(w, fcntl.F_GETFL) | os.O_DIRECT)
        except OSError as e:
            skip(f"no packet-mode pipe here (O_DIRECT refused): {e.strerror}")
        os.write(w, b"ab")
        os.read(r, 1)
        os.set_blocking(r, False)
        with suppress(BlockingIOError):
            os.read(r, 1)
            skip("a pipe with O_DIRECT keeps what a short read left: it is not in packet mode here")
        os.set_blocking(r, True)

    @staticmethod
    def packets(rng):
        """Lines cut into packets whose sizes put their ends at every place of
        the tiny block, and past several blocks of the default one."""
        sizes = [1, 2, 7, TINY_BLOCK - 1, TINY_BLOCK, TINY_BLOCK + 1, 1021, 3000, 4095, select.PIPE_BUF]
        stream = b"\n".join(random_lines(rng, 2500, range(0, 400)) + [b"L" * (BLOCK + 3)]
                            + random_lines(rng, 500, range(0, 400)))
        cut, at = [], 0
        while at < len(stream):
            size = rng.choice(sizes)
            cut.append(stream[at:at + size])
            at += size
        return stream, cut

    def test_packet_mode_pipe_and_fifo(self):
        # A writer in packet mode, as dd oflag=direct makes it: a read shorter
        # than the packet loses the rest of it, and nothing says so.
        stream, packets = self.packets(random.Random(25))
        def fifo(d):
            # Opened here first, so that the program's open does not wait.
            os.mkfifo(d / NAME)
            r = os.open(d / NAME, os.O_RDONLY | os.O_NONBLOCK)
            w = os.open(d / NAME, os.O_WRONLY)
            self.packet_mode(r, w)
            return r, w, subprocess.DEVNULL
        def pipe(d):
            (d / NAME).symlink_to("/dev/stdin")
            r, w = os.pipe()
            self.packet_mode(r, w)
            return None, w, r
        for (name, setup), exe in itertools.product((("FIFO", fifo), ("pipe as /dev/stdin", pipe)), (EXE, TINY)):
            with self.subTest(name, exe=os.path.basename(exe)), workdir() as d:
                # The FIFO's reader of ours stays open till the end: a packet
                # written before the program opens it must not meet no reader.
                ours, w, stdin = setup(d)
                p = spawn(command(exe), cwd=d, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                if ours is None:
                    os.close(stdin)
                def feed():
                    try:
                        for packet in packets:
                            os.write(w, packet)
                    finally:
                        os.close(w)
                feeder = threading.Thread(target=feed)
                feeder.start()
                try:
                    out, err = p.communicate(timeout=TIMEOUT)
                finally:
                    p.kill()
                    feeder.join(TIMEOUT)
                    if ours is not None:
                        os.close(ours)
                self.assertEqual((err, p.returncode), (b"", 0))
                self.assertTrue(out == stream + b"\n", f"{len(out)} bytes out of {len(stream) + 1}: bytes were lost")

    def test_kernel_log(self):
        # /dev/kmsg refuses (EINVAL) a read shorter than its next record, and
        # never ends: the program follows it until the test ends it.
        try:
            kmsg = os.open("/dev/kmsg", os.O_RDONLY | os.O_NONBLOCK)
        except PermissionError as e:  # kernel.dmesg_restrict keeps it from all but CAP_SYSLOG
            self.skipTest(f"/dev/kmsg may not be read by this user: {e.strerror}")
        except OSError as e:
            skip(f"/dev/kmsg cannot be read here: {e.strerror}")
        records = lines = 0
        try:
            while True:
                with suppress(BrokenPipeError):  # a record overwritten while read: the next one follows
                    lines += os.read(kmsg, 1 << 16).count(b"\n")
                    records += 1
        except BlockingIOError:
            pass
        finally:
            os.close(kmsg)
        if not records:
            skip("/dev/kmsg holds no record here")
        for exe in (EXE, TINY):
            with self.subTest(exe=os.path.basename(exe)), workdir() as d:
                (d / NAME).symlink_to("/dev/kmsg")
                log = d / "strace.log"
                p = spawn(traced(log, trace("open", "read"), exe), cwd=d, env=TRACED_ENV, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                got = 0
                try:
                    while got < lines and p.poll() is None:
                        if not select.select([p.stdout], [], [], TIMEOUT)[0]:
                            break
                        got += os.read(p.stdout.fileno(), 1 << 16).count(b"\n")
                    ended = p.poll()
                    # strace holds off the signal, and ends once the program has, its log whole.
                    with suppress(ProcessLookupError):
                        os.killpg(p.pid, signal.SIGTERM)
                    p.wait(TIMEOUT)
                finally:
                    with suppress(ProcessLookupError):
                        os.killpg(p.pid, signal.SIGKILL)
                    p.kill()
                    p.wait()
                    p.stdout.close()
                    err = p.stderr.read()
                    p.stderr.close()
                text = log.read_text(errors="replace")
                fd = next((opens_input(c) for c in calls(text, "open") if opens_input(c)), None)
                self.assertIsNotNone(fd, f"the input was not opened: {err[:300]!r}")
                reads = [c for c in calls(text, "read") if c[1].startswith(f"{fd}, ")]
                refused = [c for c in reads if c[3].startswith(" EINVAL")]
                self.assertEqual(refused, [], "a read shorter than a record")
                self.assertIsNone(ended, f"the copy ended by itself: {err[:300]!r}")
                self.assertGreaterEqual(got, lines, f"{got} of the {lines} lines in the log came out")


class Isolation(unittest.TestCase):
    """Only myFileIn.txt of the working directory is read; nothing else has an effect."""

    GIVEN = b"the input\nof two lines\n"

    def test_arguments_environment_stdin_ignored(self):
        cases = [
            ([], None),
            (["other.txt"], None),
            (["-", "--help", "-h", NAME, "--version"], None),
            ([], {}),
            ([], {"LC_ALL": "tr_TR.UTF-8", "POSIXLY_CORRECT": "1", NAME: "other.txt", "PWD": "/", "HOME": "/"}),
        ]
        for args, env in cases:
            with self.subTest(args=args, env=env), workdir(self.GIVEN) as d:
                (d / "other.txt").write_bytes(b"not this\n")
                with open(d / "other.txt", "rb") as stdin:
                    r = run(d, args=args, env=env, stdin=stdin)
                    self.assertEqual(os.lseek(stdin.fileno(), 0, os.SEEK_CUR), 0, "standard input was read")
                self.assertEqual((r.stdout, r.stderr, r.returncode), (self.GIVEN + b"\n", b"", 0))

    def test_working_directory_not_executable_directory(self):
        with workdir() as d:
            (d / "bin").mkdir()
            (d / "work").mkdir()
            (d / "empty").mkdir()
            exe = d / "bin" / "line-echo"
            shutil.copy(EXE, exe)
            (d / "bin" / NAME).write_bytes(b"beside the executable\n")
            (d / "work" / NAME).write_bytes(b"in the working directory\n")
            r = run(d / "work", exe=exe)
            self.assertEqual((r.stdout, r.returncode), (b"in the working directory\n\n", 0))
            r = run(d / "empty", exe=exe)
            self.assertEqual((r.stdout, r.returncode), (FAILURE, 1))

    def test_output_into_the_input(self):
        # (description, content, how standard output is opened, status, file afterwards)
        g = self.GIVEN
        cases = [
            ("append to itself", g, lambda d: open(d / NAME, "ab"), 1, g),
            ("append through a hard link", g, lambda d: (os.link(d / NAME, d / "link"), open(d / "link", "ab"))[1], 1, g),
            ("write ahead of the reader", g, lambda d: seek_end(open(d / NAME, "r+b")), 1, g),
            ("append to itself, empty", b"", lambda d: open(d / NAME, "ab"), 0, b"\n"),
            ("overwrite in place from the start", g, lambda d: open(d / NAME, "r+b"), 0, g + b"\n"),
            ("append to another file", g, lambda d: open(d / "other", "ab"), 0, g),
        ]
        for name, content, opener, status, after in cases:
            with self.subTest(name), workdir(content) as d:
                with opener(d) as out:
                    r = run(d, stdout=out, preexec_fn=small_files)
                self.assertEqual((r.stderr, r.returncode), (b"", status))
                self.assertEqual((d / NAME).read_bytes(), after)
                if name == "append to another file":
                    self.assertEqual((d / "other").read_bytes(), g + b"\n")

    def test_output_into_the_input_by_a_shell(self):
        # A shell appends with O_APPEND and leaves the offset at 0; "1<>" opens at
        # 0 too, and here the shell reads through that descriptor to its end first.
        cases = [
            ("line-echo >> myFileIn.txt", 'exec "$@" >> myFileIn.txt', 1, self.GIVEN),
            ("1<> after reading to the end", 'exec 1<>myFileIn.txt; cat <&1 > /dev/null; exec "$@"', 1, self.GIVEN),
            ("1<> from the start", 'exec "$@" 1<>myFileIn.txt', 0, self.GIVEN + b"\n"),
        ]
        for name, script, status, after in cases:
            with self.subTest(name), workdir(self.GIVEN) as d:
                r = subprocess.run(["sh", "-c", script, "sh", *command()], cwd=d, stdin=subprocess.DEVNULL, capture_output=True,
                                   preexec_fn=small_files, timeout=TIMEOUT)
                self.assertEqual((r.stdout, r.stderr, r.returncode), (b"", b"", status))
                self.assertEqual((d / NAME).read_bytes(), after)

    def test_output_is_the_input_not_a_file(self):
        # A FIFO or pipe that is both never ends, since the program holds its
        # writer: refused at once. The test keeps a reader of its own, which
        # afterwards must find exactly what was fed from outside: nothing read,
        # nothing written. A device ends as it would as the input alone: copied.
        def fifo_rdwr(d, fed):
            os.mkfifo(d / NAME)
            reader = os.open(d / NAME, os.O_RDONLY | os.O_NONBLOCK)
            feeder = os.open(d / NAME, os.O_WRONLY)
            os.write(feeder, fed)
            return os.open(d / NAME, os.O_RDWR), reader, [feeder]
        def stdout_link_pipe(d, fed):
            (d / NAME).symlink_to("/dev/stdout")
            reader, w = os.pipe()
            os.set_blocking(reader, False)
            return w, reader, []
        def stdout_link_fifo(d, fed):
            (d / NAME).symlink_to("/dev/stdout")
            os.mkfifo(d / "out")
            reader = os.open(d / "out", os.O_RDONLY | os.O_NONBLOCK)
            return os.open(d / "out", os.O_WRONLY), reader, []
        def null(d, fed):
            (d / NAME).symlink_to("/dev/null")
            return os.open("/dev/null", os.O_WRONLY), None, []
        def stdout_link_terminal(d, fed):
            # A line and ^D typed ahead; without echo or output processing the
            # terminal's other side reads exactly what the program wrote.
            (d / NAME).symlink_to("/dev/stdout")
            try:
                reader, terminal = os.openpty()
            except OSError as e:  # a build root may have no /dev/pts
                skip(f"no terminal can be opened here: {e}")
            mode = termios.tcgetattr(terminal)
            mode[1] &= ~termios.OPOST
            mode[3] = (mode[3] | termios.ICANON) & ~termios.ECHO
            termios.tcsetattr(terminal, termios.TCSANOW, mode)
            os.write(reader, fed)
            os.set_blocking(reader, False)
            return terminal, reader, []
        # (description, setup, fed, status, what the reader finds)
        cases = [
            ("1<> on a FIFO, a line fed", fifo_rdwr, b"fed from outside\n", 1, b"fed from outside\n"),
            ("1<> on a FIFO, nothing fed", fifo_rdwr, b"", 1, b""),
            (f"{NAME} -> /dev/stdout, a pipe", stdout_link_pipe, b"", 1, b""),
            (f"{NAME} -> /dev/stdout, a FIFO", stdout_link_fifo, b"", 1, b""),
            (f"{NAME} -> /dev/null, the output /dev/null", null, b"", 0, None),
            (f"{NAME} -> /dev/stdout, a terminal", stdout_link_terminal, b"typed\n\x04", 0, b"typed\n\n"),
        ]
        for name, setup, fed, status, want in cases:
            with self.subTest(name), workdir() as d:
                out, reader, others = setup(d, fed)
                try:
                    r = subprocess.run(command(), cwd=d, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE,
                                       timeout=BOUND)
                except subprocess.TimeoutExpired:
                    self.fail(f"{name}: still running after {BOUND} s")
                finally:
                    for fd in (out, *others):
                        os.close(fd)
                left = b""
                if reader is not None:
                    # Drained, a FIFO answers EAGAIN, a terminal whose other side is closed EIO.
                    with suppress(OSError):
                        while chunk := os.read(reader, 65536):
                            left += chunk
                    os.close(reader)
                self.assertEqual((r.stderr, r.returncode), (b"", status))
                if want is not None:
                    self.assertEqual(left, want, "the reader found other bytes")
                self.assertTrue((d / NAME).is_symlink() or stat.S_ISFIFO(os.lstat(d / NAME).st_mode))

    def test_same_inode_on_another_filesystem(self):
        why = namespace_refusal()
        if why:
            skip(why)
        # The first file on each fresh tmpfs gets the same inode number. The
        # mounts end with the namespace, leaving the two folders empty.
        script = """set -e
mount -t tmpfs tmpfs "$1"; mount -t tmpfs tmpfs "$2"
printf 'the input\\nof two lines\\n' > "$1/myFileIn.txt"; : > "$2/out"
stat -c '%d %i' "$1/myFileIn.txt" "$2/out"
cd "$1"; out=$2/out; shift 2; status=0; "$@" >> "$out" || status=$?
echo "status $status"; cat "$out"
"""
        with workdir() as d:
            (d / "a").mkdir()
            (d / "b").mkdir()
            r = subprocess.run([*NAMESPACE, "sh", "-c", script, "sh", d / "a", d / "b", *command()],
                               stdin=subprocess.DEVNULL, capture_output=True, preexec_fn=small_files, timeout=TIMEOUT)
            self.assertEqual(sorted(p.name for p in d.rglob("*")), ["a", "b"], "the mounts outlived the namespace")
        self.assertEqual((r.stderr, r.returncode), (b"", 0))
        a, b, rest = r.stdout.split(b"\n", 2)
        (dev_a, ino_a), (dev_b, ino_b) = a.split(), b.split()
        self.assertEqual(ino_a, ino_b, "the two files must share an inode number")
        self.assertNotEqual(dev_a, dev_b)
        self.assertEqual(rest, b"status 0\n" + self.GIVEN + b"\n")


def preloaded_for_others(d):
    """The environment with each library of LD_PRELOAD that another user
    could not load copied into d, which they can reach: ld.so would only
    complain, on standard error, that it cannot load it."""
    names = []
    for name in re.split(r"[ :]+", PRELOAD):
        path = Path(name)
        if "/" in name and path.is_file() and not (reachable_by_others(path.parent) and path.stat().st_mode & stat.S_IROTH):
            copy = d / f"preloaded-{len(names)}-{path.name}"
            shutil.copy(path, copy)
            os.chmod(copy, 0o644)
            name = str(copy)
        names.append(name)
    return {**os.environ, "LD_PRELOAD": " ".join(names)}


def reachable_by_others(folder):
    """Whether a user who is neither owner nor group can pass through every folder down to this one."""
    p = Path(folder).resolve()
    return all(os.stat(q).st_mode & stat.S_IXOTH for q in (p, *p.parents))


def small_files():
    """A runaway copy into the input is stopped at 1 MiB by SIGXFSZ."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))


def seek_end(f):
    f.seek(0, os.SEEK_END)
    return f


if __name__ == "__main__":
    import runner
    sys.exit(runner.main(sys.argv[1:] or ["test_line_echo"]))
