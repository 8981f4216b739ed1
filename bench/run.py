#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark line-echo against the least its writes cost and what a user would pick instead.

    python3 bench/run.py [--context-rounds N] [--min-rounds N] [--max-rounds N] [--budget MINUTES]
                         [--bound SECONDS] [--starts N] [--quick] [--out DIR]

Builds a Release line-echo and the other builds in a temporary folder,
generates the inputs there and runs every tool on every input, to /dev/null,
to a pipe drained by a separate reader and to a new file (on the clone's file
system and on tmpfs), in rounds whose order turns, so that every comparison
is made of pairs run side by side. Each goal is judged on the CPU time that
the copier spends (user and system), by a 95 % interval of the median of its
per-round ratios: rounds go on, up to a cap, while a goal's interval still
holds its goal. Then breaks line-echo's cost over the floor's on the short
lines into its parts with variants built for the purpose, prices the
hardening the same way, counts each tool's output calls and times the
start-up of the dynamic and the static builds. Writes bench/RESULTS.md and
bench/goals.svg. --quick is a trial of the benchmark itself: small inputs,
three rounds, a short bound and no verdicts; it writes to a new temporary
folder unless --out is given, so that a trial never replaces the committed
report.
"""
import argparse
import datetime
import fcntl
import math
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
MiB = 1 << 20

PY_PEER = ("import sys\nout = sys.stdout.buffer\n"
           "for line in open('myFileIn.txt', 'rb'):\n    out.write(line)\n    out.flush()\n")


def sh(*argv, **kw):
    return subprocess.run(argv, check=True, **kw)


def build(tmp):
    """Every build in the run's temporary folder, so that nothing is left in the clone."""
    unhardened = "-DLINE_ECHO_HARDENING=OFF"
    stubs = f"-include {HERE / 'stub-writes.h'}"
    builds = [("line-echo", "hardened", ["-DLINE_ECHO_HARDENING=ON"]),
              ("unhardened", "unhardened", [unhardened]),
              # The breakdown's variants: the unhardened build with its writes
              # taken at no cost, and with its newline search finding nothing too.
              ("no writes", "no-writes", [unhardened, f"-DCMAKE_CXX_FLAGS={stubs}"]),
              ("reads only", "reads-only", [unhardened,
                                            f"-DCMAKE_CXX_FLAGS={stubs} -include {HERE / 'stub-search.h'}"]),
              ("static glibc", "static", ["-DLINE_ECHO_STATIC=ON"])]
    if shutil.which("x86_64-linux-musl-gcc"):
        builds.append(("static musl", "musl", ["-DLINE_ECHO_STATIC=ON",
                                               f"-DCMAKE_TOOLCHAIN_FILE={ROOT / 'cmake' / 'cross.cmake'}",
                                               "-DLINE_ECHO_TARGET=musl"]))
    bins = {}
    for name, folder, options in builds:
        bdir = tmp / "build" / folder
        sh("cmake", "-S", str(ROOT), "-B", str(bdir), "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF", *options,
           stdout=subprocess.DEVNULL)
        sh("cmake", "--build", str(bdir), "--target", "line-echo", stdout=subprocess.DEVNULL)
        bins[name] = bdir / "line-echo"
    for name in ("measure", "floor", "stream"):
        out = tmp / name
        sh("c++", "-O2", "-std=c++20", "-Wall", "-Wextra", "-o", str(out), str(HERE / f"{name}.cpp"))
        bins[name] = out
    return bins


def printable(n, rng):
    """n bytes of printable ASCII, no newline."""
    table = bytes(32 + b % 95 for b in range(256))
    chunks = [rng.randbytes(min(16 * MiB, n - at)) for at in range(0, n, 16 * MiB)]
    return b"".join(chunks).translate(table)


def join_lines(blob, lengths):
    out, pos = [], 0
    for n in lengths:
        out.append(blob[pos:pos + n])
        pos += n
    return b"\n".join(out) + b"\n"


def log_line(rng, i):
    level = rng.choice(["INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"])
    msg = rng.choice(["request served", "cache miss", "connection reset by peer", "retrying upload",
                      "slow query", "user logged in", "job finished"])
    line = (f"2026-12-20T{i // 3600000 % 24:02d}:{i // 60000 % 60:02d}:{i // 1000 % 60:02d}.{i % 1000:03d}Z "
            f"{level:5} worker-{rng.randrange(16)} {msg} id={rng.getrandbits(64):016x} "
            f"took={rng.randrange(1, 5000)}ms path=/api/v{rng.randrange(1, 4)}/items/{rng.randrange(10**6)}")
    want = rng.randint(40, 200)
    return (line + " " + "x" * want)[:want].encode()


# The inputs, by what the goals call them; their labels give their real sizes.
SHORT, MIB_LINES, ONE_LINE, LOG = "short", "mib", "one", "log"
LONG_LINE_INPUTS = (MIB_LINES, ONE_LINE)


def make_inputs(tmp, quick, rng):
    scale = 16 if quick else 1
    contents = {}

    n = 1_000_000 // scale
    lengths = [rng.randint(0, 80) for _ in range(n)]
    contents[SHORT] = ("short lines", join_lines(printable(sum(lengths), rng), lengths))

    count, size = 256 // scale, MiB
    contents[MIB_LINES] = (f"{count} lines of 1 MiB", join_lines(printable(count * size, rng), [size] * count))

    one = 256 // scale
    contents[ONE_LINE] = (f"one {one} MiB line", printable(one * MiB, rng))

    lines = [log_line(rng, i) for i in range(400_000 // scale)]
    for at in rng.sample(range(len(lines)), 10):
        lines[at] = printable(100 * 1024, rng)
    contents[LOG] = ("mixed log", b"\n".join(lines) + b"\n")

    inputs = {}
    for key, (label, data) in contents.items():
        d = tmp / "inputs" / key
        d.mkdir(parents=True)
        (d / "myFileIn.txt").write_bytes(data)
        lines = data.count(b"\n") + (0 if data.endswith(b"\n") else 1)
        inputs[key] = {"dir": d, "bytes": len(data), "lines": lines, "label": label}
    empty = tmp / "inputs" / "empty"
    empty.mkdir()
    (empty / "myFileIn.txt").write_bytes(b"")
    return inputs, empty


def tools(bins):
    return {
        "line-echo": [str(bins["line-echo"])],
        "floor": [str(bins["floor"])],
        "stream": [str(bins["stream"])],
        "cat": ["cat", "myFileIn.txt"],
        "sed -u": ["sed", "-u", "", "myFileIn.txt"],
        "awk fflush": ["awk", "{ print; fflush() }", "myFileIn.txt"],
        "grep --line-buffered": ["grep", "--line-buffered", "^", "myFileIn.txt"],
        "python flush": [sys.executable, "-c", PY_PEER],
    }


def pinned_cpus():
    """The last two of the CPUs this process may use (away from CPU 0, which
    takes most interrupts, where there are more than two), or None on one CPU."""
    cpus = sorted(os.sched_getaffinity(0))
    return (cpus[-2], cpus[-1]) if len(cpus) >= 2 else None


PINNED = pinned_cpus()
# Lines longer than line-echo's block cost it a read copy and writes in
# pieces that no writing floor has: their goals are against cat, a
# reader-writer that makes the same copies. cat copies in large blocks and
# flushes nothing, which line-echo cannot match where it must cut a line
# into pieces: to /dev/null every piece is a call that costs what its copy
# would, and into a file each piece is a write into the page cache; the
# allowance is the price of those pieces. Into a pipe line-echo grows its
# pipe to 1 MiB and so has fewer, larger copies to make than cat: it must beat it.
CAT_GOALS = {"null": 1.15, "pipe": 0.85, "disk": 1.20, "tmpfs": 1.20}
# Where every line fits in a block, line-echo against the least that its
# writes alone cost, to every output.
FLOOR_GOAL = 1.10
FLOOR_INPUTS = (SHORT, LOG)
# The hardened build against the unhardened one, on the short lines.
HARDENING_GOAL = 1.02
HARDENING_MODES = ("null", "pipe")
NOT_PEERS = ("line-echo", "floor", "cat")  # cat flushes no line: it is there for scale
OUTPUT_CALLS = ("write", "writev", "pwrite64", "pwritev", "pwritev2", "sendfile64", "copy_file_range", "splice",
                "vmsplice")
CONFIDENCE = 0.95
# The round counts at which undecided goals are judged: few looks keep the
# chance that one of them decides by luck small.
LOOKS = (6, 11, 21, 31, 41, 61)
# The breakdown's parts want narrower intervals than six rounds give.
BREAKDOWN_ROUNDS = 11


def outputs():
    """Where standard output goes: mode -> (label, what measure is told, short
    label). A file output is a new file for every run, removed after it."""
    modes = {"null": ("/dev/null", "null", "/dev/null"), "pipe": ("a pipe", "pipe", "pipe"),
             "disk": ("a file on the clone's file system", f"file={ROOT}", "file")}
    if os.access("/dev/shm", os.W_OK):
        modes["tmpfs"] = ("a file on tmpfs (/dev/shm)", "file=/dev/shm", "tmpfs")
    return modes


MODES = outputs()


def copies_nothing(mode, tool):
    """GNU grep stops at the first match when its output is /dev/null."""
    return mode == "null" and tool.startswith("grep")


def interval(xs):
    """A distribution-free interval of the median of xs, of at least
    CONFIDENCE: the k-th lowest and k-th highest values, for the largest k
    whose chance that the median lies outside is small enough by the
    binomial law. None below six values, where even the lowest and the
    highest cover too little."""
    xs = sorted(xs)
    n, tail, k = len(xs), 0.0, 0
    while k < n:
        tail += math.comb(n, k) / 2 ** n  # the chance that exactly k values lie below the median
        if tail > (1 - CONFIDENCE) / 2:
            break
        k += 1
    return None if k == 0 else (xs[k - 1], xs[n - k])


def judge(iv, goal):
    if iv is None:
        return "undecided"
    if iv[1] < goal:
        return "met"
    return "missed" if iv[0] > goal else "undecided"


def stat(xs):
    """The report's one statistic: the median of per-round values, with its interval."""
    return {"median": statistics.median(xs), "iv": interval(xs), "n": len(xs)}


def fmt_stat(s, digits=3):
    iv = s["iv"]
    spread = f" [{iv[0]:.{digits}f}–{iv[1]:.{digits}f}]" if iv else " [no interval: too few rounds]"
    return f"{s['median']:.{digits}f}{spread}"


def measure(bins, bound, mode, d, argv):
    env = dict(os.environ)
    if PINNED:
        env["MEASURE_CPUS"] = f"{PINNED[0]},{PINNED[1]}"
    out = subprocess.run([str(bins["measure"]), str(bound), MODES[mode][1], str(d), *argv],
                         check=True, capture_output=True, text=True, env=env).stdout.split()
    wall, cpu, rss, status, drained, capacity, pace = out
    return {"wall": float(wall), "cpu": float(cpu), "rss": int(rss), "status": status,
            "drained": None if drained == "-" else int(drained),
            "capacity": None if capacity == "-" else int(capacity),
            "reader": None if pace == "-" else float(pace)}


def run_tool(bins, bound, mode, d, tool, argv, tmp):
    """One timed run. The floor's wall and CPU time are those of its timed
    loop, which it times itself, after loading the input untimed; its whole
    run, from fork to exit, is kept beside them."""
    if not tool.startswith("floor"):
        return measure(bins, bound, mode, d, argv)
    times = tmp / "floor.times"
    times.unlink(missing_ok=True)
    m = measure(bins, bound, mode, d, [argv[0], str(times), *argv[1:]])
    if m["status"] == "0":
        m["whole"] = m["wall"]
        m["wall"], m["cpu"] = (float(x) for x in times.read_text().split())
    return m


def goal_list(inputs, peers):
    """Every goal judged from the rounds: (input, output, tool) -> goal on line-echo/tool."""
    goals = {}
    for mode in MODES:
        for iname in FLOOR_INPUTS:
            goals[(iname, mode, "floor")] = FLOOR_GOAL
        for iname in LONG_LINE_INPUTS:
            goals[(iname, mode, "cat")] = CAT_GOALS[mode]
        for t in peers:
            if t not in NOT_PEERS and not copies_nothing(mode, t):
                goals[(SHORT, mode, t)] = 1.0
    return {k: g for k, g in goals.items() if k[0] in inputs}


def cpu_ratios(results, key):
    ours, theirs = results.get((key[0], key[1], "line-echo")), results.get(key)
    if not ours or not theirs:
        return []
    return [ours[r]["cpu"] / theirs[r]["cpu"] for r in sorted(theirs) if r in ours]


def run_rounds(bins, inputs, peers, goals, opts, tmp):
    """Rounds of every tool on every input and output. A tool with no goal
    in a cell runs the first few rounds only, for scale; line-echo and a tool
    it has a goal against run at least the rounds before the first judgement
    and go on while that goal is undecided, up to the cap or the time budget.
    Returns the runs, (input, output, tool) -> {round: run} (None where a run
    reached the bound), and how the rounds ended."""
    results, bounded = {}, set()
    names = list(peers)
    pending = set(goals)
    began = time.monotonic()
    done, ended = 0, "cap"
    while done < opts.max_rounds:
        if done >= opts.min_rounds and not pending:
            ended = "decided"
            break
        if done >= opts.min_rounds and time.monotonic() - began > opts.budget * 60:
            ended = "budget"
            break
        r = done
        # Each round starts the order at another tool, so that no tool always
        # runs first after the switch to a new input.
        order = names[r % len(names):] + names[:r % len(names)]
        for iname, info in inputs.items():
            for mode in MODES:
                chosen = [t for t in order if (iname, mode, t) not in bounded and t != "line-echo"
                          and (r < opts.context_rounds or (iname, mode, t) in goals
                               and (r < opts.min_rounds or (iname, mode, t) in pending))]
                if not chosen:
                    continue
                warm(info["dir"] / "myFileIn.txt")
                for tool in order:
                    if tool != "line-echo" and tool not in chosen:
                        continue
                    key = (iname, mode, tool)
                    m = run_tool(bins, opts.bound, mode, info["dir"], tool, peers[tool], tmp)
                    if m["status"] == "bound":
                        bounded.add(key)
                        pending.discard(key)
                        results[key] = None
                        continue
                    if m["status"] != "0":
                        raise SystemExit(f"{tool} on {info['label']} ({mode}) ended with status {m['status']}")
                    if tool in ("line-echo", "floor") and mode != "null" and m["drained"] != info["bytes"] + 1:
                        raise SystemExit(f"{tool} on {info['label']}: {m['drained']} bytes out, "
                                         f"{info['bytes'] + 1} expected")
                    results.setdefault(key, {})[r] = m
        done += 1
        if done in LOOKS:
            for key in sorted(pending):
                if judge(interval(cpu_ratios(results, key)), goals[key]) != "undecided":
                    pending.discard(key)
        print(f"round {done}: {len(pending)} goals undecided, {time.monotonic() - began:.0f} s", file=sys.stderr,
              flush=True)
    if done >= opts.max_rounds and not pending:
        ended = "decided"
    if any(k[2] == "line-echo" for k in bounded):
        raise SystemExit("line-echo reached the bound")
    return results, {"rounds": done, "ended": ended, "seconds": time.monotonic() - began}


def breakdown(bins, inputs, empty, opts, tmp):
    """The short lines, in rounds of their own: the hardened and the
    unhardened build and the floor, to /dev/null and to a pipe, and to
    /dev/null the variants that price the parts of line-echo's cost. Goes on
    while the hardening's cost is undecided, up to the cap or the budget."""
    info = inputs[SHORT]
    cells = {"null": ["line-echo", "unhardened", "floor", "no writes", "reads only", "search", "start"],
             "pipe": ["line-echo", "unhardened", "floor"]}
    argvs = {"line-echo": [str(bins["line-echo"])], "unhardened": [str(bins["unhardened"])],
             "floor": [str(bins["floor"])], "no writes": [str(bins["no writes"])],
             "reads only": [str(bins["reads only"])], "search": [str(bins["floor"]), "search"],
             "start": [str(bins["unhardened"])]}
    runs = {(mode, t): {} for mode, ts in cells.items() for t in ts}
    pending = set(HARDENING_MODES)
    began = time.monotonic()
    least = min(max(opts.min_rounds, BREAKDOWN_ROUNDS), opts.max_rounds)
    for r in range(opts.max_rounds):
        if r >= least and (not pending or time.monotonic() - began > opts.budget * 60 / 4):
            break
        for mode, ts in cells.items():
            warm(info["dir"] / "myFileIn.txt")
            for t in ts[r % len(ts):] + ts[:r % len(ts)]:
                name = "floor" if t == "search" else t
                m = run_tool(bins, opts.bound, mode, empty if t == "start" else info["dir"], name, argvs[t], tmp)
                if m["status"] != "0":
                    raise SystemExit(f"{t} on the short lines ({mode}) ended with status {m['status']}")
                runs[(mode, t)][r] = m
        if r + 1 in LOOKS and r + 1 >= least:
            for mode in sorted(pending):
                cpu = [a["cpu"] / b["cpu"] for a, b in zip(runs[(mode, "line-echo")].values(),
                                                           runs[(mode, "unhardened")].values())]
                if judge(interval(cpu), HARDENING_GOAL) != "undecided":
                    pending.discard(mode)
        print(f"breakdown round {r + 1}", file=sys.stderr, flush=True)
    return runs


def parts(runs):
    """Line-echo's cost over the floor's, on the short lines, in parts, each
    priced round by round from the runs of that round: mode -> [(part, what
    tells it, stat of ms)]."""
    def per_round(f):
        rounds = sorted(runs[("null", "line-echo")])
        return stat([f(r) * 1000 for r in rounds])

    def cpu(mode, t):
        return lambda r: runs[(mode, t)][r]["cpu"]

    start, reads, search = cpu("null", "start"), cpu("null", "reads only"), cpu("null", "search")
    nowrites = cpu("null", "no writes")
    out = {}
    for mode in HARDENING_MODES:
        hard, plain, floor = cpu(mode, "line-echo"), cpu(mode, "unhardened"), cpu(mode, "floor")
        out[mode] = [
            ("the start and end of the process", "the unhardened build on an empty input, from fork to exit",
             per_round(start)),
            ("the reads and their copy", "the variant whose search finds nothing and whose writes cost nothing, "
             "less the start", per_round(lambda r: reads(r) - start(r))),
            ("the newline search and the work per line", "the variant whose writes cost nothing, less the one "
             "that also finds no newline", per_round(lambda r: nowrites(r) - reads(r))),
            ("the same writes, made from line-echo's loop and not the floor's",
             "the unhardened build, less the floor, less the variant whose writes cost nothing",
             per_round(lambda r: plain(r) - floor(r) - nowrites(r))),
            ("the hardening", "the hardened build less the unhardened one", per_round(lambda r: hard(r) - plain(r))),
            ("all: line-echo over the floor", "the hardened build less the floor",
             per_round(lambda r: hard(r) - floor(r))),
        ]
        out[mode + " floor"] = per_round(floor)
    out["memchr"] = per_round(search)
    return out


def startup(bins, runs, bound, tmp):
    """The sample, many times over, by each build and by cat, interleaved:
    (tool -> summary), the ratio of CPU time against the dynamic build run by run."""
    sample = ROOT / "examples"
    argvs = {"line-echo (dynamic)": [str(bins["line-echo"])]}
    for name in ("static glibc", "static musl"):
        if name in bins:
            argvs[f"line-echo ({name})"] = [str(bins[name])]
    argvs["cat"] = ["cat", "myFileIn.txt"]
    names = list(argvs)
    got = {n: [] for n in names}
    for i in range(runs):
        for n in names[i % len(names):] + names[:i % len(names)]:
            m = measure(bins, bound, "null", sample, argvs[n])
            if m["status"] != "0":
                raise SystemExit(f"{n} on the sample ended with status {m['status']}")
            got[n].append(m)
    dyn = got["line-echo (dynamic)"]
    out = {}
    for n in names:
        out[n] = {"cpu": statistics.median(m["cpu"] for m in got[n]),
                  "wall": statistics.median(m["wall"] for m in got[n]),
                  "ratio": stat([a["cpu"] / b["cpu"] for a, b in zip(got[n], dyn)]),
                  "size": None, "stripped": None}
        if n != "cat":
            stripped = tmp / "stripped"
            sh("strip", "-o", str(stripped), argvs[n][0])
            out[n]["size"] = os.path.getsize(argvs[n][0])
            out[n]["stripped"] = os.path.getsize(stripped)
            stripped.unlink()
    return out


def verdict(word, trial):
    if trial:
        return "trial, no verdict"
    return {"met": "met", "missed": "**missed**", "undecided": "*undecided*"}.get(word, word)


def startup_section(rows, runs, trial):
    md = ["## Start-up", "",
          f"The sample (`examples/myFileIn.txt`) to `/dev/null`, {runs} times by each, interleaved, measured by the "
          f"same small parent from fork to exit. The ratio is CPU time against the dynamic build's, run by run: "
          f"the median, with its 95% interval. Sizes are those of the build output and of a stripped copy of it "
          f"(`strip`), measured in this run.", "",
          "| program | CPU µs | wall µs | CPU against dynamic | size, stripped, bytes | size as built, bytes |",
          "|---|---:|---:|---:|---:|---:|"]
    for n, r in rows.items():
        md.append(f"| {n} | {r['cpu'] * 1e6:.0f} | {r['wall'] * 1e6:.0f} | {fmt_stat(r['ratio'])} | "
                  f"{'' if r['stripped'] is None else format(r['stripped'], ',')} | "
                  f"{'' if r['size'] is None else format(r['size'], ',')} |")
    musl = rows.get("line-echo (static musl)")
    md.append("")
    if musl:
        md.append(f"- {verdict(judge(musl['ratio']['iv'], 0.6), trial)}: the static musl build starts in "
                  f"{fmt_stat(musl['ratio'])}× the dynamic build's CPU time (goal ≤ 0.6)")
    else:
        md.append("- not measured: no musl compiler (`musl-tools`) on this machine")
    return md


def call_counter():
    """perf where it may read the system call tracepoints, else strace."""
    probe = ["perf", "stat", "-x,", *perf_events(OUTPUT_CALLS), "--", "true"]
    if shutil.which("perf") and subprocess.run(probe, capture_output=True).returncode == 0:
        return "perf"
    return "strace" if shutil.which("strace") else None


def perf_events(calls):
    return [arg for call in calls for arg in ("-e", f"syscalls:sys_enter_{call}")]


def count_calls(counter, bins, bound, mode, d, argv, tmp, calls=OUTPUT_CALLS):
    """The calls of one run of argv to the given output, made apart from the
    timed runs, through the same parent: their total, or None when it reached
    the bound or could not be counted. perf takes most of a second to set up
    its tracepoints on a busy machine, so the bound here is looser."""
    log = tmp / "calls.count"
    log.unlink(missing_ok=True)
    if counter == "perf":
        wrapped = ["perf", "stat", "-x,", "-o", str(log), *perf_events(calls), "--", *argv]
    else:
        names = "|".join(calls).replace("sendfile64", "sendfile(64)?")
        wrapped = ["strace", "-f", "-c", "-o", str(log), "-e", f"trace=/^({names})$", *argv]
    m = measure(bins, 3 * bound + 10, mode, d, wrapped)
    if m["status"] != "0" or not log.exists():
        return None
    total, seen = 0, False
    for line in log.read_text().splitlines():
        if counter == "perf":
            fields = line.split(",")
            if len(fields) > 2 and fields[2].startswith("syscalls:sys_enter_"):
                if not fields[0].isdigit():
                    return None  # "<not counted>"
                total, seen = total + int(fields[0]), True
        else:
            fields = line.split()
            if len(fields) >= 5 and fields[-1] in calls + ("sendfile",) and fields[3].isdigit():
                total, seen = total + int(fields[3]), True
    return total if seen or counter == "strace" else None


def warm(path):
    """Reads a file once, so that every tool finds it in the page cache."""
    with open(path, "rb", buffering=0) as f:
        while f.read(MiB):
            pass


def machine():
    cpu = "unknown"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / (1 << 30)
    return f"{cpu}, {os.cpu_count()} cores, {mem:.0f} GiB, Linux {platform.release()}"


def versions():
    out = []
    for argv in (["c++", "--version"], ["cat", "--version"], ["sed", "--version"], ["awk", "-W", "version"],
                 ["grep", "--version"], [sys.executable, "--version"]):
        try:
            r = subprocess.run(argv, capture_output=True, text=True, timeout=10)
            first = (r.stdout or r.stderr).splitlines()[0]
        except (OSError, IndexError, subprocess.TimeoutExpired):
            first = "not found"
        out.append(f"`{argv[0] if argv[0] != sys.executable else 'python3'}`: {first}")
    return out


def fmt(x, digits=3):
    return "–" if x is None else f"{x:.{digits}g}"


def default_pipe_capacity():
    r, w = os.pipe()
    try:
        return fcntl.fcntl(r, fcntl.F_GETPIPE_SZ)
    finally:
        os.close(r)
        os.close(w)


def summarise(results, inputs, goals, writes):
    rows = {}
    for (iname, mode, tool), got in results.items():
        info = inputs[iname]
        if got is None:
            rows[(iname, mode, tool)] = None
            continue
        runs = list(got.values())
        capacities = sorted({m["capacity"] for m in runs if m["capacity"] is not None})
        paces = [info["bytes"] / 1e6 / m["reader"] for m in runs if m["reader"]]
        row = {"wall": statistics.median(m["wall"] for m in runs), "cpu": statistics.median(m["cpu"] for m in runs),
               "rss": max(m["rss"] for m in runs), "rounds": len(runs), "capacity": capacities,
               "pace": statistics.median(paces) if paces else None}
        if tool == "floor":
            row["whole"] = statistics.median(m["whole"] for m in runs)
        w = writes.get((iname, mode, tool))
        row["wpl"] = None if w is None else w / info["lines"]
        ours = results.get((iname, mode, "line-echo"))
        if ours and tool != "line-echo":
            row["ratio"] = stat(cpu_ratios(results, (iname, mode, tool)))
            row["wall_ratio"] = stat([ours[r]["wall"] / got[r]["wall"] for r in sorted(got) if r in ours])
            if (iname, mode, tool) in goals:
                row["goal"] = goals[(iname, mode, tool)]
                row["verdict"] = judge(row["ratio"]["iv"], row["goal"])
        rows[(iname, mode, tool)] = row
    return rows


def goal_text(row, what, goal):
    return (f"line-echo/{what}, CPU = {fmt_stat(row['ratio'])} over {row['ratio']['n']} rounds "
            f"(wall {row['wall_ratio']['median']:.3f}); goal ≤ {goal:.2f}")


def goals_section(rows, inputs, peers, trial):
    def r(iname, mode, tool):
        return rows.get((iname, mode, tool))

    lines = []

    def check(word, text):
        lines.append(f"- {verdict(word, trial)}: {text}")

    for mode in MODES:
        where = MODES[mode][0]
        for iname in FLOOR_INPUTS:
            f = r(iname, mode, "floor")
            if f and f.get("ratio"):
                check(f["verdict"], f"{inputs[iname]['label']} to {where}: {goal_text(f, 'floor', FLOOR_GOAL)}")
            else:
                check("missed", f"{inputs[iname]['label']} to {where}: no ratio to the floor (a run reached the bound)")
        flushing = [t for t in peers if t not in NOT_PEERS and not copies_nothing(mode, t)]
        rs = {t: r(SHORT, mode, t) for t in flushing}  # None: stopped at the bound
        words = {"met" if row is None else row["verdict"] for row in rs.values()}
        word = "missed" if "missed" in words else "undecided" if "undecided" in words else "met"
        check(word, f"{inputs[SHORT]['label']} to {where}: faster than every per-line-flushing peer, each "
              f"line-echo/peer, CPU, under 1 (" + ", ".join(
                  f"{t} {'> bound' if row is None else fmt_stat(row['ratio'])}" for t, row in rs.items()) + ")")
        goal = CAT_GOALS[mode]
        for iname in LONG_LINE_INPUTS:
            c = r(iname, mode, "cat")
            if c and c.get("ratio"):
                check(c["verdict"], f"{inputs[iname]['label']} to {where}: {goal_text(c, 'cat', goal)}")
            else:
                check("missed", f"{inputs[iname]['label']} to {where}: no ratio to cat (a run reached the bound)")
            f = r(iname, mode, "floor")
            if f and f.get("ratio"):
                check("not a goal", f"{inputs[iname]['label']} to {where}: line-echo/floor, CPU = "
                      f"{fmt_stat(f['ratio'])}: the floor writes each line whole from memory, line-echo reads it "
                      "first and writes it in pieces")
    for iname, info in inputs.items():
        counted = {mode: r(iname, mode, "line-echo")["wpl"] for mode in MODES
                   if r(iname, mode, "line-echo") and r(iname, mode, "line-echo")["wpl"] is not None}
        if not counted:
            continue
        extra = max(w * info["lines"] - info["lines"] for w in counted.values())
        long_lines = iname in LONG_LINE_INPUTS
        check("by design" if long_lines and not trial else "met" if extra <= 8 else "missed",
              f"{info['label']}: line-echo's writes per line "
              + ", ".join(f"{w:.4f} to {MODES[mode][2]}" for mode, w in counted.items())
              + f" (at most {extra:+.0f} beyond one per line"
              + ("; a line longer than the 128 KiB block goes out in pieces as it is read, which keeps memory "
                 "flat)" if long_lines else "; goal ≤ +8)"))
    worst = max(rows[k]["rss"] for k in rows if k[2] == "line-echo" and rows[k])
    check("met" if worst <= 4096 else "missed",
          f"peak resident memory of line-echo: {worst} KiB at most (goal ≤ 4096 KiB)")
    return lines


def hardening_section(runs, trial):
    md = ["## Cost of the hardening", "",
          "The Release build (hardened: PIE, stack protector, stack-clash protection, control-flow protection, "
          "`_FORTIFY_SOURCE=3`, `-z relro -z now`) against the same source built with `-DLINE_ECHO_HARDENING=OFF`, "
          "on the short lines, in the breakdown's rounds (below), whose order turns. The ratio is hardened over "
          "unhardened, of CPU time, the median of the per-round ratios with its 95% interval.", "",
          "| output | rounds | hardened CPU s | unhardened CPU s | CPU ratio | wall ratio |",
          "|---|---:|---:|---:|---:|---:|"]
    lines = []
    for mode in HARDENING_MODES:
        hard, plain = runs[(mode, "line-echo")], runs[(mode, "unhardened")]
        rounds = sorted(hard)
        cpu = stat([hard[r]["cpu"] / plain[r]["cpu"] for r in rounds])
        wall = stat([hard[r]["wall"] / plain[r]["wall"] for r in rounds])
        md.append(f"| {MODES[mode][0]} | {len(rounds)} | {statistics.median(hard[r]['cpu'] for r in rounds):.4f} | "
                  f"{statistics.median(plain[r]['cpu'] for r in rounds):.4f} | {fmt_stat(cpu)} | {fmt_stat(wall)} |")
        lines.append(f"- {verdict(judge(cpu['iv'], HARDENING_GOAL), trial)}: short lines to {MODES[mode][0]}: "
                     f"hardened/unhardened, CPU = {fmt_stat(cpu)}; goal ≤ {HARDENING_GOAL:.2f}")
    return md + [""] + lines


def breakdown_section(runs, costs, counts, inputs):
    info = inputs[SHORT]
    n = len(runs[("null", "line-echo")])
    md = ["## Where the cost goes", "",
          f"Line-echo's CPU time over the floor's, on the {info['label']} ({info['lines']:,} lines), in {n} rounds of "
          "their own whose order turns, cut into parts by variants built for the purpose from the same `main.cpp`, "
          "unhardened: one whose writes are taken whole with no system call (`bench/stub-writes.h`, forced in "
          "front of the source), and one whose newline search also finds nothing (`bench/stub-search.h`), which "
          "then reads the input as line-echo does and sends out whole blocks. Each part is taken round by round "
          "from the runs of that round: the median in ms, its 95% interval, and the median in ns per line. The "
          "medians of the parts need not add up to the median of the whole. The parts that write nothing are "
          "measured to /dev/null and serve both outputs.", ""]
    for mode in HARDENING_MODES:
        floor = costs[mode + " floor"]
        md += [f"To {MODES[mode][0]}: the floor's write loop takes {floor['median']:.1f} ms of CPU.", "",
               "| part | measured as | ms | ns per line | share of the floor |", "|---|---|---:|---:|---:|"]
        for part, how, s in costs[mode]:
            md.append(f"| {part} | {how} | {fmt_stat(s, 1)} | {s['median'] * 1e6 / info['lines']:.1f} | "
                      f"{s['median'] / floor['median'] * 100:+.1f}% |")
        md.append("")
    md += [f"For scale: one `memchr` per line, the search line-echo makes where it has no search of its own "
           f"(on x86-64 it finds the newlines of 64 bytes at once), costs {fmt_stat(costs['memchr'], 1)} ms over "
           f"this input in memory (the floor's search mode).", ""]
    if counts:
        md += ["System calls counted on the same input to /dev/null, in runs of their own: "
               + "; ".join(f"{name}: {', '.join(f'{c:,} {call}' for call, c in calls.items() if c is not None)}"
                           for name, calls in counts.items()) + ".", ""]
    return md


def terms(bound, counter):
    return [
        "## Terms", "",
        "- **CPU time**: the user and system time that the copier spends, from `wait4` for the whole process, "
        "start-up included; for the floor, its timed loop alone (`CLOCK_PROCESS_CPUTIME_ID` around it), a "
        "comparison that can only favour the floor. The goals are judged on it: it is the copier's own cost, "
        "where wall time also counts the machine's other work, a pipe reader's pace and a file system's "
        "write-back, which the copier does not spend.",
        "- **floor** (`bench/floor.cpp`): the least that the writing alone costs a copier that flushes every line. "
        "Before its clock starts it loads the whole input into memory, finds every line's end and grows a pipe on "
        "standard output to 1 MiB, as line-echo grows its own; then it makes one `write` per line straight from "
        "memory. Its peak resident memory is the loaded input, no cost of writing. On lines longer than "
        "line-echo's 128 KiB block the floor is no target: line-echo copies every byte in by `read` and writes "
        "such a line in pieces, costs that the floor has not.",
        "- **stream** (`bench/stream.cpp`): the copier a user writes with the standard C++ streams, "
        "`std::getline` and `std::endl`, which flushes every line.",
        f"- **> bound**: the run took longer than {bound} s and was stopped; it has no figures, and that tool is "
        "not run again on that input and output. A peer stopped at the bound counts as slower than line-echo.",
        "- **line-echo/tool**: line-echo's time over the tool's, taken round by round; the median of those "
        "ratios, with its 95% interval in brackets. Below 1, line-echo spent the less.",
        "- **verdict**: *met* when the whole interval of the CPU ratio lies under the goal, **missed** when it "
        "lies over it, *undecided* when it holds the goal: then the rounds could not tell, and the goal is "
        "neither met nor missed.",
        "- **reader MB/s**: on a pipe, the bytes over the time from the first byte the reader got to the pipe's "
        "end: the pace the copier fed it.",
        "- **writes/line**: the tool's output calls (`write`, `writev`, `pwrite`, `sendfile`, `copy_file_range`, "
        "`splice`, of every kind) over the lines of the input, counted for every input and output (the peers' on the short lines and "
        f"the log only) in a run of its own, apart from the timed runs, by {'perf (the `syscalls` tracepoints)' if counter == 'perf' else 'strace -c'}"
        "; \"–\" where it was not counted.",
        "- Not every tool flushes every line. `cat` flushes none: it copies in large blocks (into a regular file "
        "with `copy_file_range`, which moves the data in the kernel), so it is shown for scale and is no peer. "
        "`grep --line-buffered` flushes every line it copies, but GNU grep copies nothing when its output is "
        "`/dev/null`: it stops at the first match, so its `/dev/null` figures are no copy and leave it out of "
        "the goals there.",
    ]


def report(rows, inputs, peers, how, opts, counter, argv, bd, costs, counts, start, trial, load, took):
    md = ["# line-echo benchmark" + (": a trial on small inputs" if trial else ""), ""]
    if trial:
        md += ["**A trial of the benchmark itself** (`--quick`): inputs 16 times smaller than the benchmark's, "
               f"{how['rounds']} rounds and a {opts.bound} s bound. Its figures show that the benchmark runs; they "
               "are too small and too few to judge line-echo by, so no goal has a verdict here.", ""]
    looks = [n for n in LOOKS if opts.min_rounds <= n <= opts.max_rounds]
    ended = {"decided": "when every goal was decided", "cap": f"at the cap of {opts.max_rounds} rounds",
             "budget": f"at the time budget of {opts.budget} minutes"}[how["ended"]]
    md += [f"Run on {datetime.date.today().isoformat()}: {machine()}; load average {load[0]:.1f} at the start "
           f"and {load[1]:.1f} at the end (other work shared the machine). The whole run took {took / 60:.1f} "
           f"minutes.",
           "", "Reproduce with `" + " ".join(["python3", "bench/run.py", *argv]) + "`.", "",
           "**How to read it.** Every figure that a goal is judged on is CPU time, and every ratio is the median "
           "of ratios taken round by round, with a 95% interval of that median (distribution-free, from the order "
           "statistics of the rounds); the tables and the goal lines give the same statistic. A goal is *met* "
           "when the interval lies under it, **missed** when it lies over it, and *undecided* when the interval "
           "holds it.", "",
           f"The rounds run every tool on every input, to `/dev/null`, to a pipe drained by a separate reader and "
           f"to a new file on the clone's file system and on tmpfs (removed after each run), in turn (A B C … "
           f"A B C …; each round starts one tool later, and the input is read once before each group, so that all "
           f"find it in the page cache). Every tool runs the first {opts.context_rounds} rounds, for scale; "
           f"line-echo and the tools it has a goal against run at least {opts.min_rounds}"
           + (f", and those of an undecided goal go on, judged after rounds "
              f"{', '.join(str(n) for n in looks)}" if looks else "")
           + f". They ended {ended}, after {how['rounds']} rounds and {how['seconds'] / 60:.1f} minutes. "
           + (f"Each tool runs pinned to CPU {PINNED[0]} and the pipe's reader to CPU {PINNED[1]}; other work "
              f"on the machine may still share those CPUs. " if PINNED else "")
           + "Table figures are medians over the tool's rounds; peak resident memory is the largest over them, "
           "measured by `wait4` from a small parent. The median of the ratios need not equal the ratio of the "
           "two medians beside it.",
           "", f"Every pipe run gets a new pipe of the system's default capacity ({default_pipe_capacity() // 1024} "
           f"KiB here); the pipe tables give the capacity each tool's pipe had when the tool ended (line-echo and "
           f"the floor grow theirs to 1 MiB).",
           "", *terms(opts.bound, counter),
           "", "![goals: line-echo over its reference, per output and input](goals.svg)", "", "## Goals", "",
           *goals_section(rows, inputs, peers, trial), "", *breakdown_section(bd, costs, counts, inputs),
           *hardening_section(bd, trial), "", "## Inputs", ""]
    for info in inputs.values():
        md.append(f"- {info['label']}: {info['bytes']:,} bytes ({info['bytes'] / 1e6:.1f} MB), "
                  f"{info['lines']:,} line{'' if info['lines'] == 1 else 's'}")
    for iname, info in inputs.items():
        for mode in MODES:
            pipe = mode == "pipe"
            md += ["", f"## {info['label']}, to {MODES[mode][0]}", "",
                   "| tool | rounds | CPU s | wall s | peak RSS KiB | writes/line | line-echo/tool, CPU | "
                   "line-echo/tool, wall |" + (" reader MB/s | pipe KiB at end |" if pipe else ""),
                   "|---|---:|---:|---:|---:|---:|---:|---:|" + ("---:|---:|" if pipe else "")]
            for tool in peers:
                row = rows.get((iname, mode, tool))
                if row is None:
                    md.append(f"| {tool} | > bound | | | | | | |" + (" | |" if pipe else ""))
                    continue
                ratio = fmt_stat(row["ratio"]) if "ratio" in row else "–"
                if row.get("verdict") and not trial:
                    ratio += f" {verdict(row['verdict'], trial)} (≤ {row['goal']:.2f})"
                md.append(f"| {tool} | {row['rounds']} | {row['cpu']:.4f} | {row['wall']:.4f} | {row['rss']} | "
                          f"{fmt(row['wpl'], 4)} | {ratio} | "
                          f"{fmt_stat(row['wall_ratio']) if 'wall_ratio' in row else '–'} |"
                          + (f" {fmt(row['pace'], 4)} | {', '.join(str(c // 1024) for c in row['capacity'])} |"
                             if pipe else ""))
            f = rows.get((iname, mode, "floor"))
            if f:
                md += ["", f"The floor's whole run, loading included, took {f['whole']:.4f} s of wall time "
                           f"(median); its write loop, above, {f['wall']:.4f} s."]
    md += ["", *startup_section(start, opts.starts, trial)]
    md += ["", "## Versions", "", *[f"- {v}" for v in versions()], ""]
    return "\n".join(md)


def svg(rows, inputs, trial):
    """One panel per output: for each input, line-echo's CPU ratio to its
    reference with its interval, the goal as a line, the verdict in colour."""
    colour = {"met": "#1a8f3a", "missed": "#c62828", "undecided": "#e08e00", "trial": "#555"}
    cells = {}
    for mode in MODES:
        for iname in inputs:
            ref = "floor" if iname in FLOOR_INPUTS else "cat"
            row = rows.get((iname, mode, ref))
            if row and row.get("ratio"):
                goal = FLOOR_GOAL if ref == "floor" else CAT_GOALS[mode]
                cells[(mode, iname)] = (ref, row, goal)
    values = [1.0]
    for ref, row, goal in cells.values():
        iv = row["ratio"]["iv"] or (row["ratio"]["median"],) * 2
        values += [iv[0], iv[1], row["ratio"]["median"], goal]
    lo = math.floor(min(values) * 10 - 0.5) / 10
    hi = math.ceil(max(values) * 10 + 0.5) / 10
    step = 0.1 if hi - lo <= 1.2 else 0.2 if hi - lo <= 2.4 else 0.5
    W, ph, pw, top, left = 1000, 300, 420, 92 + (22 if trial else 0), 60
    cols = 2
    panels = list(MODES)
    H = top + math.ceil(len(panels) / cols) * (ph + 110) + 30
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" font-family="sans-serif" font-size="12">',
           f'<rect width="{W}" height="{H}" fill="white"/>',
           f'<text x="{W / 2}" y="22" text-anchor="middle" font-size="16">line-echo\'s CPU time over its '
           f'reference\'s, per output and input (lower is better)</text>',
           f'<text x="{W / 2}" y="42" text-anchor="middle" font-size="12" fill="#333">Dot: the median of the '
           f'per-round ratios; bar: its 95% interval; dashed line: the goal. Reference: the floor on short lines '
           f'and the log, cat on long lines.</text>']
    lx = 150
    for word, text in (("met", "met: interval under the goal"), ("missed", "missed: interval over the goal"),
                       ("undecided", "undecided: interval holds the goal")):
        out.append(f'<circle cx="{lx}" cy="62" r="5" fill="{colour[word]}"/>'
                   f'<text x="{lx + 10}" y="66" fill="{colour[word]}" font-weight="bold">{text}</text>')
        lx += 250
    if trial:
        out.append(f'<text x="{W / 2}" y="{top - 12}" text-anchor="middle" font-size="14" fill="#b00" '
                   f'font-weight="bold">A trial on small inputs (--quick): these figures judge nothing.</text>')

    for p, mode in enumerate(panels):
        x0 = left + (p % cols) * (pw + 80)
        y0 = top + (p // cols) * (ph + 110) + 20

        def y_of(v):
            return y0 + ph - (v - lo) / (hi - lo) * ph

        out.append(f'<text x="{x0}" y="{y0 - 8}" font-weight="bold" font-size="13">to {MODES[mode][0]}</text>')
        v = lo
        while v <= hi + 1e-9:
            y = y_of(v)
            out.append(f'<line x1="{x0}" x2="{x0 + pw}" y1="{y:.1f}" y2="{y:.1f}" '
                       f'stroke="{"#999" if abs(v - 1) < 1e-9 else "#e4e4e4"}"/>'
                       f'<text x="{x0 - 6}" y="{y + 4:.1f}" text-anchor="end" font-size="11">{v:.1f}</text>')
            v = round(v + step, 6)
        out.append(f'<rect x="{x0}" y="{y0}" width="{pw}" height="{ph}" fill="none" stroke="#888"/>')
        slot = pw / len(inputs)
        for i, (iname, info) in enumerate(inputs.items()):
            cx = x0 + slot * (i + 0.5)
            label = info["label"]
            ref = "floor" if iname in FLOOR_INPUTS else "cat"
            out.append(f'<text x="{cx:.1f}" y="{y0 + ph + 16}" text-anchor="middle" font-size="11">{label}</text>'
                       f'<text x="{cx:.1f}" y="{y0 + ph + 30}" text-anchor="middle" font-size="10" fill="#555">'
                       f'over {ref}</text>')
            cell = cells.get((mode, iname))
            if not cell:
                out.append(f'<text x="{cx:.1f}" y="{y0 + ph / 2:.1f}" text-anchor="middle" fill="#c62828">'
                           f'no ratio</text>')
                continue
            _, row, goal = cell
            word = "trial" if trial else row["verdict"]
            c = colour[word]
            gy = y_of(goal)
            out.append(f'<line x1="{cx - slot * 0.42:.1f}" x2="{cx + slot * 0.42:.1f}" y1="{gy:.1f}" y2="{gy:.1f}" '
                       f'stroke="#222" stroke-width="2" stroke-dasharray="6 3"/>'
                       f'<text x="{cx + slot * 0.42:.1f}" y="{gy - 4:.1f}" text-anchor="end" font-size="10">'
                       f'goal {goal:.2f}</text>')
            s = row["ratio"]
            dx = cx - 12  # left of the goal's label
            if s["iv"]:
                y1, y2 = y_of(s["iv"][0]), y_of(s["iv"][1])
                out.append(f'<rect x="{dx - 7:.1f}" y="{y2:.1f}" width="14" height="{max(y1 - y2, 1.5):.1f}" '
                           f'fill="{c}" fill-opacity="0.35" stroke="{c}" stroke-width="1.5"/>')
            my = y_of(s["median"])
            out.append(f'<circle cx="{dx:.1f}" cy="{my:.1f}" r="5" fill="{c}"><title>{label} to '
                       f'{MODES[mode][0]}: line-echo/{ref} = {fmt_stat(s)}</title></circle>')
            text = "trial" if trial else {"met": "met", "missed": "MISSED", "undecided": "undecided"}[word]
            spread = f"{s['iv'][0]:.2f}–{s['iv'][1]:.2f}" if s["iv"] else "too few rounds"
            out.append(f'<text x="{cx:.1f}" y="{y0 + ph + 48}" text-anchor="middle" font-size="12" '
                       f'font-weight="bold" fill="{c}">{text}</text>'
                       f'<text x="{cx:.1f}" y="{y0 + ph + 62}" text-anchor="middle" font-size="10" fill="{c}">'
                       f'{s["median"]:.2f} [{spread}]</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--context-rounds", type=int, help="rounds of every tool on every input (3)")
    ap.add_argument("--min-rounds", type=int, help="rounds of every goal's pair before the first judgement "
                    "(6; 3 with --quick)")
    ap.add_argument("--max-rounds", type=int, help="the cap on rounds while a goal is undecided (41; 3 with --quick)")
    ap.add_argument("--budget", type=float, help="minutes after which no further round starts for undecided goals "
                    "(16; the breakdown gets a quarter of it beside)")
    ap.add_argument("--bound", type=int, help="seconds a single run may take (8; 1 with --quick)")
    ap.add_argument("--starts", type=int, help="start-ups of each build on the sample (300; 30 with --quick)")
    ap.add_argument("--quick", action="store_true", help="a trial of the benchmark itself: small inputs, no verdicts")
    ap.add_argument("--out", type=Path, help="where RESULTS.md and goals.svg go "
                    "(bench/; with --quick a new temporary folder)")
    a = ap.parse_args()
    a.min_rounds = a.min_rounds or (3 if a.quick else 6)
    a.context_rounds = min(a.context_rounds or 3, a.min_rounds)
    a.max_rounds = max(a.max_rounds or (3 if a.quick else 41), a.min_rounds)
    a.budget = a.budget or 16
    a.bound = a.bound or (1 if a.quick else 8)
    a.starts = a.starts or (30 if a.quick else 300)
    if a.out is None:
        a.out = Path(tempfile.mkdtemp(prefix="line-echo-bench-")) if a.quick else HERE
    argv = sys.argv[1:]
    began, load = time.monotonic(), [os.getloadavg()[0]]
    with tempfile.TemporaryDirectory(prefix="line-echo-bench-") as t:
        tmp = Path(t)
        bins = build(tmp)
        inputs, empty = make_inputs(tmp, a.quick, random.Random(42))
        peers = tools(bins)
        goals = goal_list(inputs, peers)
        results, how = run_rounds(bins, inputs, peers, goals, a, tmp)
        bd = breakdown(bins, inputs, empty, a, tmp)
        costs = parts(bd)
        start = startup(bins, a.starts, a.bound, tmp)
        counter = call_counter()
        writes, counts = {}, {}
        for iname, info in inputs.items():
            for mode in MODES:
                for tool, tool_argv in peers.items():
                    # The peers' calls on long lines tell nothing new, and
                    # counting them would take as long as a round.
                    if iname in LONG_LINE_INPUTS and tool not in NOT_PEERS:
                        continue
                    if counter and results.get((iname, mode, tool)):
                        writes[(iname, mode, tool)] = count_calls(counter, bins, a.bound, mode, info["dir"],
                                                                  tool_argv, tmp)
            print(f"writes counted: {info['label']}", file=sys.stderr, flush=True)
        if counter:
            for name in ("line-echo", "no writes", "reads only"):
                counts[name] = {call: count_calls(counter, bins, a.bound, "null", inputs[SHORT]["dir"],
                                                  [str(bins[name])], tmp, (call,)) for call in ("read", "write")}
            counts["floor (its whole run)"] = {
                call: count_calls(counter, bins, a.bound, "null", inputs[SHORT]["dir"], [str(bins["floor"])], tmp,
                                  (call,)) for call in ("read", "write")}
        rows = summarise(results, inputs, goals, writes)
        load.append(os.getloadavg()[0])
    a.out.mkdir(parents=True, exist_ok=True)
    (a.out / "RESULTS.md").write_text(report(rows, inputs, peers, how, a, counter, argv, bd, costs, counts, start,
                                             a.quick, load, time.monotonic() - began))
    (a.out / "goals.svg").write_text(svg(rows, inputs, a.quick))
    print(f"wrote {a.out / 'RESULTS.md'} and {a.out / 'goals.svg'}", file=sys.stderr)


if __name__ == "__main__":
    main()
