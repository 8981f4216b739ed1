# SPDX-License-Identifier: MIT
"""Every call line-echo makes that can fail, failed in turn with every errno it
can really return: once at call k, and again on every call from k on (every
other call for the errnos that must be retried, which would otherwise never
end). Each run must end in time, say nothing on standard error, leave the
input alone, and report success exactly when the whole output arrived.
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from contextlib import nullcontext
from pathlib import Path

from testlib import ALONE_ENV, BOUND, EXE, FAILURE, NAME, PRELOAD, TINY, TINY_BLOCK, setUpModule, summary
from traces import CALL, MEANING, SYSCALLS, counts_apart, opens_input, wait_fault, strace, writes_to_stdout
# setUpModule is imported for unittest to run for this module too.

# The errnos each call can really return here, by what the call does (its
# name differs between C libraries and machines), and what the program must make
# of them: "retry" ends complete with status 0; "opening" counts as an input
# that cannot be opened; "harmless" costs no output; "ends" stops the copy.
# "refuses" writes nothing and ends with status 1.
RETRY, OPENING, HARMLESS, ENDS, REFUSES = "retry", "opening", "harmless", "ends", "refuses"
ERRNOS = {
    "open": {"EACCES": OPENING, "EMFILE": OPENING, "ENFILE": OPENING, "ENOMEM": OPENING, "EINTR": RETRY},
    "stat": {"EIO": None, "EOVERFLOW": None, "ENOMEM": None},  # decided by the descriptor below
    "fcntl": {"EBADF": HARMLESS, "EPERM": HARMLESS, "EBUSY": HARMLESS, "EINVAL": HARMLESS},
    "lseek": {"EBADF": HARMLESS, "ESPIPE": HARMLESS, "EINVAL": HARMLESS, "EOVERFLOW": HARMLESS},
    "fadvise": {"EBADF": HARMLESS, "ESPIPE": HARMLESS, "EINVAL": HARMLESS},
    "read": {"EIO": ENDS, "EINTR": RETRY},
    "write": {"EIO": ENDS, "ENOSPC": ENDS, "EDQUOT": ENDS, "EFBIG": ENDS, "EPIPE": ENDS,
              "EINTR": RETRY, "EAGAIN": RETRY, "retval=0": ENDS},
    # A wait that poll cannot do, failed or answered without POLLOUT (1 with
    # revents left empty), is a pause instead: it costs no output. One that
    # ran to its limit (0) is followed by the write.
    "poll": {"ENOMEM": HARMLESS, "EINVAL": HARMLESS, "EINTR": RETRY, "retval=1": RETRY, "retval=0": RETRY},
    "sleep": {"EINTR": HARMLESS},
    "close": {"EIO": HARMLESS, "EINTR": HARMLESS},
}
NEVER_FAIL = {"exit_group", "exit"}

B = TINY_BLOCK
FEW = b"one\ntwo\n\nfour\r\n"
# (name, executable, input or None for none at all, outputs, injection every run carries, calls swept)
SCENARIOS = [
    ("empty", EXE, b"", ("pipe", "file"), [], None),
    ("one line without LF", EXE, b"only line", ("pipe", "file"), [], None),
    ("a few lines", EXE, FEW, ("pipe", "file"), [], None),
    # Appended to a file of odd size, the long lines are cut where its blocks end.
    ("lines longer than several blocks", TINY, b"short\n" + b"x" * (5 * B + 3) + b"\n" + b"y" * (3 * B) + b"\nend",
     ("pipe", "file", "append"), [], None),
    # Cut in two where the first block ends: the write of its 5-byte first
    # piece, the second write, fails too.
    ("a line of a block and 2 bytes, begun 5 bytes before the first block ends", TINY,
     b"x" * (B - 6) + b"\n" + b"y" * (B + 1) + b"\n", ("pipe", "file", "append"), [], None),
    ("no input", EXE, None, ("pipe", "file"), [], None),
    # poll is only called once a write has met a full pipe.
    ("waits for the reader", EXE, b"one\ntwo\nthree\n", ("pipe", "file"), ["-e", "inject=write:error=EAGAIN:when=1+2"], {"poll"}),
    # ... and when the output stays full, several waits in a row.
    ("waits on an output that stays full", EXE, b"one\ntwo\nthree\n", ("pipe",),
     ["-e", "inject=write:error=EAGAIN:when=2..5"], {"poll", "sleep"}),
    # ... and sleeps where poll fails, as it does under RLIMIT_NOFILE 0.
    ("waits without poll", EXE, b"one\ntwo\nthree\n", ("pipe", "file"),
     ["-e", "inject=write:error=EAGAIN:when=1+2", "-e", "inject=?poll,?ppoll:error=EINVAL"], {"sleep"}),
    # ... for as long as the output stays full: past the longest pause, reached at the eighth.
    ("waits without poll on an output that stays full", EXE, b"one\ntwo\n", ("pipe",),
     ["-e", "inject=write:error=EAGAIN:when=1..10", "-e", "inject=?poll,?ppoll:error=EINVAL"], {"sleep"}),
    # Standard output is the input itself, from its start: allowed, since it
    # ends; whatever keeps the program from telling so must refuse.
    ("written over itself", EXE, FEW, ("input",), [], None),
]

# What an output that is appended to holds before the copy.
HELD = b"abc"


def strace_run(content, exe, output, options, env=None):
    """Runs exe under strace in a fresh directory: (stdout, stderr, status, log, input after)."""
    with tempfile.TemporaryDirectory(prefix="line-echo-sweep-") as t:
        d = Path(t)
        if content is not None:
            (d / NAME).write_bytes(content)
        target = {"pipe": None, "file": d / "out", "append": d / "out", "input": d / NAME}[output]
        if output == "append":
            target.write_bytes(HELD)
        mode = {"input": "r+b", "append": "ab"}.get(output, "wb")
        with open(target, mode) if target else nullcontext() as f:
            r, log = strace(d, options, exe, stdout=f or subprocess.PIPE, timeout=BOUND, env=counts_apart(env, d.name))
        after = (d / NAME).read_bytes() if content is not None else None
        if output == "pipe":
            out = r.stdout
        elif output == "file":
            out = (d / "out").read_bytes()
        elif output == "append":
            out = (d / "out").read_bytes()[len(HELD):]
        else:
            # What went out is what the writes put over the start of the file.
            n = sum(done for _, done in writes_to_stdout(log) if done > 0)
            out, after = (after[:n], content) if after[n:] == content[n:] else (None, after)
        return out, r.stderr, r.returncode, log, after


def calls_after_open(log):
    """[(syscall, k, arguments)] for every call from the opening of the input on,
    k counting that syscall's calls from the start of the process, as strace's
    when= does; and the input's descriptor."""
    counts, calls, opened, fd = {}, [], False, None
    for line in log.splitlines():
        m = CALL.match(line)
        if not m:
            continue
        name, args, ret, _ = m.groups()
        counts[name] = counts.get(name, 0) + 1
        if not opened and opens_input(m.groups()):
            opened = True
            fd = ret
        if opened and name not in NEVER_FAIL:
            calls.append((name, counts[name], args))
    return calls, fd


def kind_of(meaning, errno_name, args, fd, output):
    """What the program must make of this call failing with this errno."""
    if meaning == "stat":
        return OPENING if args.startswith(f"{fd},") else REFUSES
    # Whether the output is the input, written from its start.
    if meaning in ("fcntl", "lseek") and output == "input" and args.startswith("1,"):
        return REFUSES
    return ERRNOS[meaning][errno_name]


# Failing every call from k on fails later calls of the name too: the run must
# end as the gravest of them demands.
GRAVITY = [OPENING, REFUSES, ENDS, HARMLESS, RETRY]


def preloaded_calls(scenario, output, calls):
    """The names of the calls, from the input's opening on, that are not the
    program's but a library's that LD_PRELOAD loads: those that the program
    alone, the same run without LD_PRELOAD, does not make; and a note of them. Where the library
    adds calls of a name that the program makes too, which are whose cannot
    be told: the sweep skips, saying so."""
    if not PRELOAD:
        return set(), None
    name, exe, content, _, base, _ = scenario
    _, _, _, alone, _ = strace_run(content, exe, output, base, env=ALONE_ENV)
    own = Counter(call for call, _, _ in calls_after_open(alone)[0])
    seen = Counter(call for call, _, _ in calls)
    theirs = {call for call in seen if own[call] == 0}
    mixed = [f"{call} ({seen[call]} calls, {own[call]} without it)" for call in seen if 0 < own[call] < seen[call]]
    if mixed:
        raise unittest.SkipTest(f"[{name}, to a {output}] LD_PRELOAD={PRELOAD} adds calls that the program makes too, "
                                f"so which to fail cannot be told: {', '.join(mixed)}")
    # Said with a failure alone, where what the sweep left out may matter.
    note = (f"[{name}, to a {output}] not swept, made by LD_PRELOAD={PRELOAD} and not by the program: "
            f"{', '.join(sorted(theirs))}") if theirs else None
    return theirs, note


def plans(scenario, output):
    """Every (syscall, k, errno, when, expected class, input descriptor) the scenario is swept with."""
    name, exe, content, _, base, only = scenario
    _, _, _, log, _ = strace_run(content, exe, output, base)
    calls, fd = calls_after_open(log)
    assert calls, f"{name}: the input was never opened"
    theirs, note = preloaded_calls(scenario, output, calls)
    out = []
    for call, k, args in calls:
        meaning = MEANING.get(call)
        if (only and meaning not in only) or call in theirs:
            continue
        assert meaning in ERRNOS, f"{name}: no errno table for {call}({args}): add one"
        for errno_name in ERRNOS[meaning]:
            kind = kind_of(meaning, errno_name, args, fd, output)
            out.append((call, k, errno_name, f"{k}", kind, fd))
            if kind == RETRY:
                # Every other call from k on, and three in a row.
                out.append((call, k, errno_name, f"{k}+2", kind, fd))
                out.append((call, k, errno_name, f"{k}..{k + 2}", kind, fd))
            else:
                later = [kind_of(meaning, errno_name, a, fd, output) for c, j, a in calls if c == call and j >= k]
                out.append((call, k, errno_name, f"{k}+", min(later, key=GRAVITY.index), fd))
    return out, note


def inject(call, errno_name, when):
    fault = errno_name if errno_name.startswith("retval=") else f"error={errno_name}"
    return ["-e", f"inject={call}:{fault}:when={when}"]


class FaultSweep(unittest.TestCase):

    def test_every_call_every_errno(self):
        jobs, notes = [], []
        for scenario in SCENARIOS:
            for output in scenario[3]:
                planned, note = plans(scenario, output)
                jobs += [(scenario, plan, output) for plan in planned]
                notes += [note] if note else []
        self.assertGreater(len(jobs), 300)
        print(f"{len(jobs)} runs, each with one fault", flush=True)
        with ThreadPoolExecutor(max_workers=min(16, 2 * (os.cpu_count() or 2))) as pool:
            results = list(pool.map(self.sweep_one, jobs))
        failures = [r for r in results if r]
        if failures:
            self.fail(f"{len(failures)} of {len(jobs)} runs failed:\n" + summary(failures) +
                      "".join(f"\n{note}" for note in notes))

    def sweep_one(self, job):
        (name, exe, content, _, base, _), (call, k, errno_name, when, kind, fd), output = job
        label = f"[{name}, to a {output}] {call} #{when} {errno_name}"
        try:
            out, err, status, log, after = strace_run(content, exe, output, base + inject(call, errno_name, when))
        except subprocess.TimeoutExpired:
            return f"{label}: did not end within {BOUND} s"
        return self.judge(label, content, call, kind, fd, out, err, status, log, after)

    @staticmethod
    def judge(label, content, call, kind, fd, out, err, status, log, after):
        lines = log.splitlines()
        opened_at = next((i for i, line in enumerate(lines) if f'"{NAME}"' in line), len(lines))
        fired = [i for i, line in enumerate(lines) if line.startswith(call + "(") and line.endswith("(INJECTED)")]
        if not fired or fired[0] < opened_at:
            return f"{label}: the fault did not fire where planned"
        if err:
            return f"{label}: standard error {err[:200]!r}"
        if content is not None and after != content:
            return f"{label}: the input changed"
        if status not in (0, 1):
            return f"{label}: status {status}"
        # A pause stands in for a wait that poll could not do, and only for it.
        fault = wait_fault([m.groups() for m in map(CALL.match, lines) if m])
        if fault:
            return f"{label}: {fault}"
        if kind == REFUSES:
            return None if (out, status) == (b"", 1) else f"{label}: not refused: {len(out)} bytes out, status {status}"
        whole, ok_status = (FAILURE, 1) if content is None else (content + b"\n", 0)
        if kind == OPENING:
            whole, ok_status = FAILURE, 1
        if not whole.startswith(out) and out != FAILURE:
            return f"{label}: output {out[:80]!r} is neither the message nor a prefix of the input + LF"
        if (status == 0) != (out == whole and ok_status == 0):
            return f"{label}: status {status} with {len(out)} of {len(whole)} bytes out"
        if kind in (RETRY, HARMLESS, OPENING) and (out, status) != (whole, ok_status):
            return f"{label}: expected all {len(whole)} bytes and status {ok_status}, got {len(out)} bytes, status {status}"
        if kind == ENDS and content is not None:
            if status != 1:
                return f"{label}: status {status}, not 1"
            if call == "read":
                read = sum(int(n) for n in re.findall(rf"^read\({fd}, .*\) += (\d+)$", "\n".join(lines[opened_at:]), re.M))
                if out != content[:read]:
                    return f"{label}: output is not all that was read ({len(out)} of {read} bytes)"
            if MEANING[call] in ("write", "poll"):
                last = [line for line in lines if line.startswith(("write(1,", *(f"{n}(" for n in SYSCALLS["poll"])))][-1]
                if not last.endswith("(INJECTED)"):
                    return f"{label}: the copy went on after the failure: {last[:80]}"
        return None


if __name__ == "__main__":
    import runner
    sys.exit(runner.main(sys.argv[1:] or ["test_fault_sweep"]))
