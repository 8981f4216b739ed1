#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark line-echo against what a user would pick instead.

    python3 bench/run.py [--rounds N] [--bound SECONDS] [--pairs N] [--starts N] [--quick] [--out DIR]

Builds a Release line-echo and the other builds in a temporary folder,
generates the inputs there and runs every tool on every input, to /dev/null,
to a pipe drained by a separate reader and to a new file (on the clone's file
system and on tmpfs), interleaved round by round; counts each tool's write
calls on every input and output in runs of their own; then races the hardened
build against one without the hardening flags, and times the start-up of the
dynamic and the static builds on the sample. Writes bench/RESULTS.md and
bench/throughput.svg. --quick is a trial of the benchmark itself: small
inputs, few rounds, a short bound and no verdicts; it writes to a new
temporary folder unless --out is given, so that a trial never replaces the
committed report.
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
    builds = [("line-echo", "hardened", ["-DLINE_ECHO_HARDENING=ON"]),
              ("unhardened", "unhardened", ["-DLINE_ECHO_HARDENING=OFF"]),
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
    return inputs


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
    """Two CPUs away from CPU 0 (which takes most interrupts), or None on a small machine."""
    cpus = sorted(os.sched_getaffinity(0))
    return (cpus[-2], cpus[-1]) if len(cpus) >= 3 else None


PINNED = pinned_cpus()
# Lines longer than line-echo's block cost it a read copy and writes in
# pieces that no writing floor has: their goals are against cat, a
# reader-writer that makes the same copies. Into a pipe line-echo grows its
# pipe and so must beat cat, which does not.
CAT_GOALS = {"null": 1.15, "pipe": 0.85, "disk": 1.20, "tmpfs": 1.20}
# Where every line fits in a block, line-echo against the least that its
# writes alone cost, to every output.
FLOOR_GOAL = 1.10
FLOOR_INPUTS = (SHORT, LOG)
NOT_PEERS = ("line-echo", "floor", "cat")  # cat flushes no line: it is there for scale
OUTPUT_CALLS = ("write", "writev", "pwrite64", "pwritev", "pwritev2", "sendfile64", "copy_file_range", "splice",
                "vmsplice")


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


def measure(bins, bound, mode, d, argv):
    env = dict(os.environ)
    if PINNED:
        env["MEASURE_CPUS"] = f"{PINNED[0]},{PINNED[1]}"
    out = subprocess.run([str(bins["measure"]), str(bound), MODES[mode][1], str(d), *argv],
                         check=True, capture_output=True, text=True, env=env).stdout.split()
    wall, cpu, rss, status, drained, capacity = out
    return {"wall": float(wall), "cpu": float(cpu), "rss": int(rss), "status": status,
            "drained": None if drained == "-" else int(drained),
            "capacity": None if capacity == "-" else int(capacity)}


def run_tool(bins, bound, mode, d, tool, argv, tmp):
    """One timed run. The floor's wall and CPU time are those of its write
    loop, which it times itself, after loading the input untimed; its whole
    run, from fork to exit, is kept beside them."""
    if tool != "floor":
        return measure(bins, bound, mode, d, argv)
    times = tmp / "floor.times"
    times.unlink(missing_ok=True)
    m = measure(bins, bound, mode, d, [*argv, str(times)])
    if m["status"] == "0":
        m["whole"] = m["wall"]
        m["wall"], m["cpu"] = (float(x) for x in times.read_text().split())
    return m


def hardening_cost(bins, info, pairs, bound):
    """The hardened build against the same source built without the hardening
    flags, in pairs whose order alternates: (mode -> summary)."""
    out = {}
    for mode in ("null", "pipe"):
        warm(info["dir"] / "myFileIn.txt")
        runs = {"line-echo": [], "unhardened": []}
        for i in range(pairs):
            order = ["line-echo", "unhardened"] if i % 2 == 0 else ["unhardened", "line-echo"]
            for name in order:
                m = measure(bins, bound, mode, info["dir"], [str(bins[name])])
                if m["status"] != "0":
                    raise SystemExit(f"{name} on short lines ({mode}) ended with status {m['status']}")
                runs[name].append(m)
        hard, plain = runs["line-echo"], runs["unhardened"]
        wall = [a["wall"] / b["wall"] for a, b in zip(hard, plain)]
        cpu = [a["cpu"] / b["cpu"] for a, b in zip(hard, plain)]
        out[mode] = {"hard": statistics.median(m["wall"] for m in hard),
                     "plain": statistics.median(m["wall"] for m in plain),
                     "wall": statistics.median(wall), "wall_spread": (min(wall), max(wall)),
                     "cpu": statistics.median(cpu), "cpu_spread": (min(cpu), max(cpu))}
    return out


def startup(bins, runs, bound, tmp):
    """The sample, many times over, by each build and by cat, interleaved:
    (tool -> summary), the ratio against the dynamic build run by run."""
    sample = ROOT / "examples"
    argvs = {"line-echo (dynamic)": [str(bins["line-echo"])]}
    for name in ("static glibc", "static musl"):
        if name in bins:
            argvs[f"line-echo ({name})"] = [str(bins[name])]
    argvs["cat"] = ["cat", "myFileIn.txt"]
    names = list(argvs)
    walls = {n: [] for n in names}
    for i in range(runs):
        for n in names[i % len(names):] + names[:i % len(names)]:
            m = measure(bins, bound, "null", sample, argvs[n])
            if m["status"] != "0":
                raise SystemExit(f"{n} on the sample ended with status {m['status']}")
            walls[n].append(m["wall"])
    dyn = walls["line-echo (dynamic)"]
    out = {}
    for n in names:
        ratios = [a / b for a, b in zip(walls[n], dyn)]
        out[n] = {"wall": statistics.median(walls[n]), "ratio": statistics.median(ratios),
                  "spread": (min(ratios), max(ratios)), "size": None, "stripped": None}
        if n != "cat":
            stripped = tmp / "stripped"
            sh("strip", "-o", str(stripped), argvs[n][0])
            out[n]["size"] = os.path.getsize(argvs[n][0])
            out[n]["stripped"] = os.path.getsize(stripped)
            stripped.unlink()
    return out


def verdict(ok, trial):
    if trial:
        return "trial, no verdict"
    return "met" if ok else "**missed**"


def startup_section(rows, runs, trial):
    md = ["## Start-up", "",
          f"The sample (`examples/myFileIn.txt`) to `/dev/null`, {runs} times by each, interleaved; the time is from "
          f"fork to exit, measured by the same small parent. The ratio is against the dynamic build, run by run: "
          f"the median, with the lowest and highest in brackets. Sizes are those of the build output and of a "
          f"stripped copy of it (`strip`), measured in this run.", "",
          "| program | median µs | against dynamic | size, stripped, bytes | size as built, bytes |",
          "|---|---:|---:|---:|---:|"]
    for n, r in rows.items():
        md.append(f"| {n} | {r['wall'] * 1e6:.0f} | {r['ratio']:.3f} ({r['spread'][0]:.2f}–{r['spread'][1]:.2f}) | "
                  f"{'' if r['stripped'] is None else format(r['stripped'], ',')} | "
                  f"{'' if r['size'] is None else format(r['size'], ',')} |")
    musl = rows.get("line-echo (static musl)")
    md.append("")
    if musl:
        md.append(f"- {verdict(musl['ratio'] <= 0.6, trial)}: the static musl build starts in "
                  f"{musl['ratio']:.3f}× the dynamic build's time (goal ≤ 0.6)")
    else:
        md.append("- not measured: no musl compiler (`musl-tools`) on this machine")
    return md


def write_counter():
    """perf where it may read the system call tracepoints, else strace."""
    probe = ["perf", "stat", "-x,", *perf_events(), "--", "true"]
    if shutil.which("perf") and subprocess.run(probe, capture_output=True).returncode == 0:
        return "perf"
    return "strace" if shutil.which("strace") else None


def perf_events():
    return [arg for call in OUTPUT_CALLS for arg in ("-e", f"syscalls:sys_enter_{call}")]


def count_writes(counter, bins, bound, mode, d, argv, tmp):
    """The output calls of one run of argv to the given output, made apart
    from the timed runs, through the same parent; None when it reached the
    bound or could not be counted. perf takes most of a second to set up its
    tracepoints on a busy machine, so the bound here is looser."""
    log = tmp / "writes.count"
    log.unlink(missing_ok=True)
    if counter == "perf":
        wrapped = ["perf", "stat", "-x,", "-o", str(log), *perf_events(), "--", *argv]
    else:
        calls = "|".join(OUTPUT_CALLS).replace("sendfile64", "sendfile(64)?")
        wrapped = ["strace", "-f", "-c", "-o", str(log), "-e", f"trace=/^({calls})$", *argv]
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
            if len(fields) >= 5 and fields[-1] in OUTPUT_CALLS + ("sendfile",) and fields[3].isdigit():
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


def run_rounds(bins, inputs, peers, rounds, bound, tmp):
    results = {}  # (input, mode, tool) -> list of runs, None where bounded
    bounded = set()
    names = list(peers)
    for r in range(rounds):
        # Each round starts the order at another tool, so that no tool always
        # runs first after the switch to a new input.
        order = names[r % len(names):] + names[:r % len(names)]
        for iname, info in inputs.items():
            for mode in MODES:
                warm(info["dir"] / "myFileIn.txt")
                for tool in order:
                    key = (iname, mode, tool)
                    if key in bounded:
                        continue
                    m = run_tool(bins, bound, mode, info["dir"], tool, peers[tool], tmp)
                    if m["status"] == "bound":
                        bounded.add(key)
                        results[key] = None
                        continue
                    if m["status"] != "0":
                        raise SystemExit(f"{tool} on {info['label']} ({mode}) ended with status {m['status']}")
                    if tool in ("line-echo", "floor") and mode != "null" and m["drained"] != info["bytes"] + 1:
                        raise SystemExit(f"{tool} on {info['label']}: {m['drained']} bytes out, "
                                         f"{info['bytes'] + 1} expected")
                    results.setdefault(key, []).append(m)
            print(f"round {r + 1}/{rounds}: {info['label']} done", file=sys.stderr, flush=True)
    return results


def summarise(results, inputs, writes):
    rows = {}
    for (iname, mode, tool), runs in results.items():
        info = inputs[iname]
        if runs is None:
            rows[(iname, mode, tool)] = None
            continue
        wall = statistics.median(m["wall"] for m in runs)
        capacities = sorted({m["capacity"] for m in runs if m["capacity"] is not None})
        row = {"wall": wall, "cpu": statistics.median(m["cpu"] for m in runs),
               "mbs": info["bytes"] / 1e6 / wall, "lps": info["lines"] / wall,
               "rss": max(m["rss"] for m in runs), "rounds": len(runs), "capacity": capacities}
        if tool == "floor":
            row["whole"] = statistics.median(m["whole"] for m in runs)
        w = writes.get((iname, mode, tool))
        row["wpl"] = None if w is None else w / info["lines"]
        ours = results.get((iname, mode, "line-echo"))
        if ours and tool != "line-echo":
            ratios = [a["wall"] / b["wall"] for a, b in zip(ours, runs)]
            row["ratio"] = statistics.median(ratios)
            row["spread"] = (min(ratios), max(ratios))
        rows[(iname, mode, tool)] = row
    return rows


def goals(rows, inputs, peers, trial):
    def r(iname, mode, tool):
        return rows.get((iname, mode, tool))

    lines = []

    def check(ok, text):
        lines.append(f"- {ok if isinstance(ok, str) else verdict(ok, trial)}: {text}")

    def ratio(row, what):
        return f"line-echo/{what} = {row['ratio']:.3f} ({row['spread'][0]:.2f}–{row['spread'][1]:.2f})"

    for mode in MODES:
        where = MODES[mode][0]
        for iname in FLOOR_INPUTS:
            f = r(iname, mode, "floor")
            if f and f.get("ratio"):
                check(f["ratio"] <= FLOOR_GOAL, f"{inputs[iname]['label']} to {where}: {ratio(f, 'floor')}; "
                      f"goal ≤ {FLOOR_GOAL:.2f}")
            else:
                check(False, f"{inputs[iname]['label']} to {where}: no ratio to the floor (a run reached the bound)")
        flushing = [t for t in peers if t not in NOT_PEERS and not copies_nothing(mode, t)]
        rs = {t: r(SHORT, mode, t) for t in flushing}  # None: stopped at the bound
        check(all(row is None or row["ratio"] < 1 for row in rs.values()),
              f"{inputs[SHORT]['label']} to {where}: faster than every per-line-flushing peer (line-echo/peer: "
              + ", ".join(f"{t} {'> bound' if row is None else format(row['ratio'], '.3f')}" for t, row in rs.items())
              + ")")
        goal = CAT_GOALS[mode]
        for iname in LONG_LINE_INPUTS:
            c = r(iname, mode, "cat")
            if c and c.get("ratio"):
                check(c["ratio"] <= goal, f"{inputs[iname]['label']} to {where}: {ratio(c, 'cat')}; goal ≤ {goal:.2f}")
            f = r(iname, mode, "floor")
            if f and f.get("ratio"):
                check("not a goal", f"{inputs[iname]['label']} to {where}: {ratio(f, 'floor')}: the floor writes each "
                      "line whole from memory, line-echo reads it first and writes it in pieces")
    for iname, info in inputs.items():
        counted = {mode: r(iname, mode, "line-echo")["wpl"] for mode in MODES
                   if r(iname, mode, "line-echo") and r(iname, mode, "line-echo")["wpl"] is not None}
        if not counted:
            continue
        extra = max(w * info["lines"] - info["lines"] for w in counted.values())
        long_lines = iname in LONG_LINE_INPUTS
        check("by design" if long_lines and not trial else extra <= 8,
              f"{info['label']}: line-echo's writes per line "
              + ", ".join(f"{w:.4f} to {MODES[mode][2]}" for mode, w in counted.items())
              + f" (at most {extra:+.0f} beyond one per line"
              + ("; a line longer than the 128 KiB block goes out in pieces as it is read, which keeps memory "
                 "flat)" if long_lines else "; goal ≤ +8)"))
    worst = max(rows[k]["rss"] for k in rows if k[2] == "line-echo" and rows[k])
    check(worst <= 4096, f"peak resident memory of line-echo: {worst} KiB at most (goal ≤ 4096 KiB)")
    return lines


def hardening_section(cost, pairs, trial):
    md = ["## Cost of the hardening", "",
          f"The Release build (hardened: PIE, stack protector, stack-clash protection, control-flow protection, "
          f"`_FORTIFY_SOURCE=3`, `-z relro -z now`) against the same source built with `-DLINE_ECHO_HARDENING=OFF`, "
          f"on the short lines, in {pairs} pairs whose order alternates. The ratio is hardened over unhardened, "
          f"the median of the per-pair ratios, with their lowest and highest in brackets.", "",
          "| output | hardened wall s | unhardened wall s | wall ratio | CPU ratio |", "|---|---:|---:|---:|---:|"]
    for mode, c in cost.items():
        md.append(f"| {'/dev/null' if mode == 'null' else 'a pipe'} | {c['hard']:.4f} | {c['plain']:.4f} | "
                  f"{c['wall']:.3f} ({c['wall_spread'][0]:.2f}–{c['wall_spread'][1]:.2f}) | "
                  f"{c['cpu']:.3f} ({c['cpu_spread'][0]:.2f}–{c['cpu_spread'][1]:.2f}) |")
    worst = max(c["wall"] for c in cost.values())
    word = verdict(True, trial) if trial else "met" if worst <= 1.02 else "**above 2%**"
    md += ["", f"- {word}: the hardening costs at most {(worst - 1) * 100:+.1f}% of wall time (goal ≤ 2%)"]
    return md


def terms(bound, counter):
    return [
        "## Terms", "",
        "- **floor** (`bench/floor.cpp`): the least that the writing alone costs a copier that flushes every line. "
        "Before its clock starts it loads the whole input into memory, finds every line's end and grows a pipe on "
        "standard output to 1 MiB, as line-echo grows its own; then it makes one `write` per line straight from "
        "memory. Its wall and CPU time are those of that write loop alone, which it times itself; every other "
        "tool is timed from fork to exit. Its peak resident memory is the loaded input, no cost of writing. On "
        "lines longer than line-echo's 128 KiB block the floor is no target: line-echo copies every byte in by "
        "`read` and writes such a line in pieces, costs that the floor has not.",
        "- **stream** (`bench/stream.cpp`): the copier a user writes with the standard C++ streams, "
        "`std::getline` and `std::endl`, which flushes every line.",
        f"- **> bound**: the run took longer than {bound} s and was stopped; it has no figures, and that tool is "
        "not run again on that input and output.",
        "- **line-echo/tool**: line-echo's wall time over the tool's, taken round by round; the median, with the "
        "lowest and highest in brackets. Below 1, line-echo was the quicker.",
        "- **writes/line**: the tool's output calls (`write`, `writev`, `pwrite`, `sendfile`, `copy_file_range`, "
        "`splice`, of every kind) over the lines of the input, counted for every input and output in a run of "
        f"its own, apart from the timed runs, by {'perf (the `syscalls` tracepoints)' if counter == 'perf' else 'strace -c'}"
        "; \"–\" where it was not counted.",
        "- Not every tool flushes every line. `cat` flushes none: it copies in large blocks (into a regular file "
        "with `copy_file_range`, which moves the data in the kernel), so it is shown for scale and is no peer. "
        "`grep --line-buffered` flushes every line it copies, but GNU grep copies nothing when its output is "
        "`/dev/null`: it stops at the first match, so its `/dev/null` figures are no copy and leave it out of "
        "the goals there.",
    ]


def report(rows, inputs, peers, rounds, bound, counter, argv, cost, pairs, start, start_runs, trial):
    md = ["# line-echo benchmark" + (": a trial on small inputs" if trial else ""), ""]
    if trial:
        md += ["**A trial of the benchmark itself** (`--quick`): inputs 16 times smaller than the benchmark's, "
               f"{rounds} rounds and a {bound} s bound. Its figures show that the benchmark runs; they are too "
               "small and too few to judge line-echo by, so no goal has a verdict here.", ""]
    md += [f"Run on {datetime.date.today().isoformat()}: {machine()}.",
           "", "Reproduce with `" + " ".join(["python3", "bench/run.py", *argv]) + "`.", "",
           f"{rounds} rounds, each running every tool on every input, to `/dev/null`, to a pipe drained by a "
           f"separate reader and to a new file on the clone's file system and on tmpfs (removed after "
           f"each run), in turn (A B C … A B C …; each round starts one tool later, and the input is read once "
           f"before each group, so that all find it in the page cache). "
           + (f"Each tool runs pinned to CPU {PINNED[0]} and the pipe's reader to CPU {PINNED[1]}; other work "
              f"on the machine may still share those CPUs. " if PINNED else "")
           + "Figures are medians over the rounds. Peak resident memory is the largest over the rounds, measured "
           "by `wait4` from a small parent.",
           "", f"Every pipe run gets a new pipe of the system's default capacity ({default_pipe_capacity() // 1024} "
           f"KiB here); the pipe tables give the capacity each tool's pipe had when the tool ended (line-echo and "
           f"the floor grow theirs to 1 MiB).",
           "", *terms(bound, counter),
           "", "![throughput](throughput.svg)", "", "## Goals", "", *goals(rows, inputs, peers, trial), "",
           "## Inputs", ""]
    for info in inputs.values():
        md.append(f"- {info['label']}: {info['bytes']:,} bytes ({info['bytes'] / 1e6:.1f} MB), {info['lines']:,} line{'' if info['lines'] == 1 else 's'}")
    for iname, info in inputs.items():
        for mode in MODES:
            pipe = mode == "pipe"
            md += ["", f"## {info['label']}, to {MODES[mode][0]}", "",
                   "| tool | wall s | CPU s | MB/s | lines/s | peak RSS KiB | writes/line | line-echo/tool |"
                   + (" pipe KiB at end |" if pipe else ""),
                   "|---|---:|---:|---:|---:|---:|---:|---:|" + ("---:|" if pipe else "")]
            for tool in peers:
                row = rows.get((iname, mode, tool))
                if row is None:
                    md.append(f"| {tool} | > bound | | | | | | |" + (" |" if pipe else ""))
                    continue
                md.append(f"| {tool} | {row['wall']:.4f} | {row['cpu']:.4f} | {row['mbs']:.0f} | {row['lps']:.3g} | "
                          f"{row['rss']} | {fmt(row['wpl'], 4)} | {fmt(row.get('ratio'))}"
                          + (f" ({row['spread'][0]:.2f}–{row['spread'][1]:.2f})" if "spread" in row else "") + " |"
                          + (f" {', '.join(str(c // 1024) for c in row['capacity'])} |" if pipe else ""))
            f = rows.get((iname, mode, "floor"))
            if f:
                md += ["", f"The floor's whole run, loading included, took {f['whole']:.4f} s (median); its write "
                           f"loop, above, {f['wall']:.4f} s."]
    md += ["", *hardening_section(cost, pairs, trial)]
    md += ["", *startup_section(start, start_runs, trial)]
    md += ["", "## Versions", "", *[f"- {v}" for v in versions()], ""]
    return "\n".join(md)


def svg(rows, inputs, peers, bound, trial):
    """Grouped bars of throughput, log scale, one panel per output."""
    colours = ["#d62728", "#7f7f7f", "#1f77b4", "#2ca02c", "#9467bd", "#8c564b", "#e377c2", "#bcbd22"]
    tools_ = list(peers)
    vals = [row["mbs"] for row in rows.values() if row]
    # The floor's few writes of whole long lines to /dev/null would stretch
    # the scale past every other bar: such a bar is cut at the top, its figure written on it.
    scaled = [row["mbs"] for (iname, _, t), row in rows.items() if row and not (t == "floor" and iname in LONG_LINE_INPUTS)]
    lo = 10 ** math.floor(math.log10(min(vals)))
    hi = max(10 ** math.ceil(math.log10(max(scaled))), 10 * lo)
    notes = [
        "floor: one write per line from memory into a pipe grown to 1 MiB, its write loop alone timed (the input "
        "is loaded before its clock starts); no target on long lines.",
        "stream: the C++ streams copier, std::getline and std::endl. Every tool but cat flushes every line; "
        "cat copies in large blocks.",
        f"tool > bound: that run was stopped after {bound} s and has no bar. grep copies nothing when its output "
        "is /dev/null: its pale bars there are no copy.",
    ]
    W, panel_h, left, top = 980, 300, 70, 64 + (22 if trial else 0)
    group_w = (W - left - 20) / len(inputs)
    bar_w = (group_w - 20) / len(tools_)
    H = top + len(MODES) * (panel_h + 70) + 16 * len(notes) + 4
    title = "Throughput, MB/s (log scale, higher is better)"
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" font-family="sans-serif" font-size="12">',
           f'<rect width="{W}" height="{H}" fill="white"/>',
           f'<text x="{W / 2}" y="20" text-anchor="middle" font-size="16">{title}</text>']
    if trial:
        out.append(f'<text x="{W / 2}" y="40" text-anchor="middle" font-size="14" fill="#b00" font-weight="bold">'
                   f'A trial on small inputs (--quick): these figures judge nothing.</text>')
    x, ly = left, top - 34
    for i, t in enumerate(tools_):
        out.append(f'<rect x="{x}" y="{ly}" width="10" height="10" fill="{colours[i]}"/>'
                   f'<text x="{x + 14}" y="{ly + 9}" font-size="11">{t}</text>')
        x += 14 + 6.5 * len(t) + 18

    def y_of(v, y0):
        return y0 + panel_h - (math.log10(v) - math.log10(lo)) / (math.log10(hi) - math.log10(lo)) * panel_h

    for p, mode in enumerate(MODES):
        y0 = top + 10 + p * (panel_h + 70)
        out.append(f'<text x="{left}" y="{y0 - 8}" font-weight="bold">to {MODES[mode][0]}</text>')
        e = int(math.log10(lo))
        while 10 ** e <= hi:
            y = y_of(10 ** e, y0)
            out.append(f'<line x1="{left}" x2="{W - 20}" y1="{y:.1f}" y2="{y:.1f}" stroke="#ddd"/>'
                       f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end">{10 ** e:,}</text>')
            e += 1
        for g, (iname, info) in enumerate(inputs.items()):
            gx = left + 10 + g * group_w
            out.append(f'<text x="{gx + (group_w - 20) / 2:.1f}" y="{y0 + panel_h + 18}" '
                       f'text-anchor="middle">{info["label"]}</text>')
            for i, t in enumerate(tools_):
                row = rows.get((iname, mode, t))
                x = gx + i * bar_w
                if row is None:
                    # The tool's name and colour in its own slot, so that the gap says whose it is.
                    bx, by = x + bar_w / 2 + 3, y0 + panel_h - 4
                    out.append(f'<rect x="{x:.1f}" y="{y0 + panel_h - 3}" width="{bar_w - 2:.1f}" height="3" '
                               f'fill="{colours[i]}"/>'
                               f'<text x="{bx:.1f}" y="{by - 2}" font-size="10" fill="{colours[i]}" '
                               f'transform="rotate(-90 {bx:.1f} {by - 2})">{t} &gt; bound</text>')
                    continue
                y = y_of(min(row["mbs"], hi), y0)
                pale = ' fill-opacity="0.3"' if copies_nothing(mode, t) else ""
                out.append(f'<rect x="{x:.1f}" y="{y:.1f}" width="{bar_w - 2:.1f}" height="{y0 + panel_h - y:.1f}" '
                           f'fill="{colours[i]}"{pale}>'
                           f'<title>{t}, {info["label"]}: {row["mbs"]:.0f} MB/s</title></rect>')
                if row["mbs"] > hi:
                    bx, by = x + bar_w / 2 + 3, y + 4
                    out.append(f'<text x="{bx:.1f}" y="{by:.1f}" font-size="10" fill="white" text-anchor="end" '
                               f'transform="rotate(-90 {bx:.1f} {by:.1f})">{row["mbs"]:,.0f} MB/s, cut</text>')
        out.append(f'<line x1="{left}" x2="{W - 20}" y1="{y0 + panel_h}" y2="{y0 + panel_h}" stroke="black"/>')
    ny = top + len(MODES) * (panel_h + 70) + 6
    for k, note in enumerate(notes):
        out.append(f'<text x="{left - 50}" y="{ny + 16 * k}" font-size="11">{note}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rounds", type=int, help="rounds of every tool on every input (9; 3 with --quick)")
    ap.add_argument("--bound", type=int, help="seconds a single run may take (20; 1 with --quick)")
    ap.add_argument("--pairs", type=int, help="pairs of hardened and unhardened runs (15; 3 with --quick)")
    ap.add_argument("--starts", type=int, help="start-ups of each build on the sample (300; 30 with --quick)")
    ap.add_argument("--quick", action="store_true", help="a trial of the benchmark itself: small inputs, no verdicts")
    ap.add_argument("--out", type=Path, help="where RESULTS.md and throughput.svg go "
                    "(bench/; with --quick a new temporary folder)")
    a = ap.parse_args()
    a.rounds = a.rounds or (3 if a.quick else 9)
    a.bound = a.bound or (1 if a.quick else 20)
    a.pairs = a.pairs or (3 if a.quick else 15)
    a.starts = a.starts or (30 if a.quick else 300)
    if a.out is None:
        a.out = Path(tempfile.mkdtemp(prefix="line-echo-bench-")) if a.quick else HERE
    argv = sys.argv[1:]
    with tempfile.TemporaryDirectory(prefix="line-echo-bench-") as t:
        tmp = Path(t)
        bins = build(tmp)
        inputs = make_inputs(tmp, a.quick, random.Random(42))
        peers = tools(bins)
        results = run_rounds(bins, inputs, peers, a.rounds, a.bound, tmp)
        cost = hardening_cost(bins, inputs[SHORT], a.pairs, a.bound)
        start = startup(bins, a.starts, a.bound, tmp)
        counter = write_counter()
        writes = {}
        for iname, info in inputs.items():
            for mode in MODES:
                for tool, tool_argv in peers.items():
                    if counter and results.get((iname, mode, tool)):
                        writes[(iname, mode, tool)] = count_writes(counter, bins, a.bound, mode, info["dir"],
                                                                   tool_argv, tmp)
            print(f"writes counted: {info['label']}", file=sys.stderr, flush=True)
        rows = summarise(results, inputs, writes)
    a.out.mkdir(parents=True, exist_ok=True)
    (a.out / "RESULTS.md").write_text(report(rows, inputs, peers, a.rounds, a.bound, counter, argv, cost, a.pairs,
                                             start, a.starts, a.quick))
    (a.out / "throughput.svg").write_text(svg(rows, inputs, peers, a.bound, a.quick))
    print(f"wrote {a.out / 'RESULTS.md'} and {a.out / 'throughput.svg'}", file=sys.stderr)


if __name__ == "__main__":
    main()
