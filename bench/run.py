#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark line-echo against what a user would pick instead.

    python3 bench/run.py [--rounds N] [--bound SECONDS] [--pairs N] [--starts N] [--quick] [--out DIR]

Builds a Release line-echo, generates the inputs in a temporary directory and
runs every tool on every input, to /dev/null, to a pipe drained by a separate
reader and to a new file (on the file system of the build folder and on
tmpfs), interleaved round by round; then races the hardened build against one
without the hardening flags, and times the start-up of the dynamic and the
static builds on the sample. Writes bench/RESULTS.md and
bench/throughput.svg. --quick uses small inputs, few rounds and a short bound,
to try the benchmark itself, and writes outside the repository unless --out
is given, so that a trial never replaces the committed report.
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
    builds = [("line-echo", "build-bench", ["-DLINE_ECHO_HARDENING=ON"]),
              ("unhardened", "build-bench-unhardened", ["-DLINE_ECHO_HARDENING=OFF"]),
              ("static glibc", "build-bench-static", ["-DLINE_ECHO_STATIC=ON"])]
    if shutil.which("x86_64-linux-musl-gcc"):
        builds.append(("static musl", "build-bench-musl", ["-DLINE_ECHO_STATIC=ON",
                                                           f"-DCMAKE_TOOLCHAIN_FILE={ROOT / 'cmake' / 'cross.cmake'}",
                                                           "-DLINE_ECHO_TARGET=musl"]))
    bins = {}
    for name, folder, options in builds:
        bdir = ROOT / folder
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


def make_inputs(tmp, quick, rng):
    scale = 16 if quick else 1
    contents = {}

    n = 1_000_000 // scale
    lengths = [rng.randint(0, 80) for _ in range(n)]
    contents["short lines"] = join_lines(printable(sum(lengths), rng), lengths)

    count, size = 256 // scale, MiB
    contents["1 MiB lines"] = join_lines(printable(count * size, rng), [size] * count)

    contents["one 256 MiB line"] = printable(256 * MiB // scale, rng)

    lines = [log_line(rng, i) for i in range(400_000 // scale)]
    for at in rng.sample(range(len(lines)), 10):
        lines[at] = printable(100 * 1024, rng)
    contents["mixed log"] = b"\n".join(lines) + b"\n"

    inputs = {}
    for name, data in contents.items():
        d = tmp / "inputs" / name.replace(" ", "-")
        d.mkdir(parents=True)
        (d / "myFileIn.txt").write_bytes(data)
        lines = data.count(b"\n") + (0 if data.endswith(b"\n") else 1)
        inputs[name] = {"dir": d, "bytes": len(data), "lines": lines}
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
LONG_LINE_INPUTS = ("1 MiB lines", "one 256 MiB line")
# Into a pipe line-echo grows its pipe and so must beat cat, which does not.
CAT_GOALS = {"null": 1.15, "pipe": 0.85, "disk": 1.20, "tmpfs": 1.20}
# Into a file line-echo must look at every byte for a newline, which cat does
# not; against the floor it must be as good as into a pipe.
FLOOR_INPUTS = {"null": ("short lines",), "pipe": ("short lines", "mixed log"),
                "disk": ("short lines", "mixed log"), "tmpfs": ("short lines", "mixed log")}


def outputs():
    """Where standard output goes: mode -> (label, what measure is told). A
    file output is a new file for every run, removed after it."""
    modes = {"null": ("/dev/null", "null"), "pipe": ("a pipe", "pipe"),
             "disk": ("a file on the build folder's file system", f"file={ROOT}")}
    if os.access("/dev/shm", os.W_OK):
        modes["tmpfs"] = ("a file on tmpfs (/dev/shm)", "file=/dev/shm")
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


def startup(bins, runs, bound):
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
                  "spread": (min(ratios), max(ratios)), "size": None if n == "cat" else os.path.getsize(argvs[n][0])}
    return out


def startup_section(rows, runs):
    md = ["## Start-up", "",
          f"The sample (`examples/myFileIn.txt`) to `/dev/null`, {runs} times by each, interleaved; the time is from "
          f"fork to exit, measured by the same small parent. The ratio is against the dynamic build, run by run: "
          f"the median, with the lowest and highest in brackets. Sizes are of the unstripped build output.", "",
          "| program | median µs | against dynamic | size bytes |", "|---|---:|---:|---:|"]
    for n, r in rows.items():
        md.append(f"| {n} | {r['wall'] * 1e6:.0f} | {r['ratio']:.3f} ({r['spread'][0]:.2f}–{r['spread'][1]:.2f}) | "
                  f"{'' if r['size'] is None else r['size']} |")
    musl = rows.get("line-echo (static musl)")
    md.append("")
    if musl:
        md.append(f"- {'met' if musl['ratio'] <= 0.6 else '**missed**'}: the static musl build starts in "
                  f"{musl['ratio']:.3f}× the dynamic build's time (goal ≤ 0.6)")
    else:
        md.append("- not measured: no musl compiler (`musl-tools`) on this machine")
    return md


def write_counter():
    probe = ["perf", "stat", "-x,", "-e", "syscalls:sys_enter_write", "--", "true"]
    if shutil.which("perf") and subprocess.run(probe, capture_output=True).returncode == 0:
        return "perf"
    return "strace" if shutil.which("strace") else None


def count_writes(counter, bound, d, argv):
    if counter == "perf":
        cmd = ["timeout", str(bound), "perf", "stat", "-x,", "-e", "syscalls:sys_enter_write", "--", *argv]
        r = subprocess.run(cmd, cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        for line in r.stderr.splitlines():
            if "sys_enter_write" in line and line.split(",")[0].isdigit():
                return int(line.split(",")[0]) if r.returncode != 124 else None
        return None
    log = Path(d) / "strace.count"
    cmd = ["timeout", str(bound), "strace", "-f", "-c", "-e", "trace=write", "-o", str(log), *argv]
    r = subprocess.run(cmd, cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode == 124:
        return None
    for line in log.read_text().splitlines():
        if line.rstrip().endswith(" write"):
            return int(line.split()[3])
    return None


def warm(path):
    """Reads a file once, so that every tool finds it in the page cache."""
    with open(path, "rb", buffering=0) as f:
        while f.read(MiB):
            pass


def run_rounds(bins, inputs, peers, rounds, bound):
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
                    argv = peers[tool]
                    key = (iname, mode, tool)
                    if key in bounded:
                        continue
                    m = measure(bins, bound, mode, info["dir"], argv)
                    if m["status"] == "bound":
                        bounded.add(key)
                        results[key] = None
                        continue
                    if m["status"] != "0":
                        raise SystemExit(f"{tool} on {iname} ({mode}) ended with status {m['status']}")
                    if tool in ("line-echo", "floor") and mode != "null" and m["drained"] != info["bytes"] + 1:
                        raise SystemExit(f"{tool} on {iname}: {m['drained']} bytes out, {info['bytes'] + 1} expected")
                    results.setdefault(key, []).append(m)
            print(f"round {r + 1}/{rounds}: {iname} done", file=sys.stderr, flush=True)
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
        w = writes.get((iname, tool))
        row["wpl"] = None if w is None else w / info["lines"]
        ours = results.get((iname, mode, "line-echo"))
        if ours and tool != "line-echo":
            ratios = [a["wall"] / b["wall"] for a, b in zip(ours, runs)]
            row["ratio"] = statistics.median(ratios)
            row["spread"] = (min(ratios), max(ratios))
        rows[(iname, mode, tool)] = row
    return rows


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


def goals(rows, inputs, peers):
    def r(iname, mode, tool):
        return rows.get((iname, mode, tool))

    lines = []

    def check(ok, text):
        lines.append(f"- {'met' if ok is True else '**missed**' if ok is False else ok}: {text}")

    for mode in MODES:
        flushing = [t for t in peers if t not in ("line-echo", "floor", "cat") and not copies_nothing(mode, t)]
        for iname in FLOOR_INPUTS[mode]:
            f = r(iname, mode, "floor")
            if f and f.get("ratio"):
                check(f["ratio"] <= 1.05, f"{iname} to {MODES[mode][0]}: line-echo/floor = {f['ratio']:.3f} "
                      f"({f['spread'][0]:.2f}–{f['spread'][1]:.2f}; goal ≤ 1.05)")
        rs = {t: r("short lines", mode, t) for t in flushing}  # None: stopped at the bound
        check(all(row is None or row["ratio"] < 1 for row in rs.values()),
              f"short lines to {MODES[mode][0]}: faster than every per-line-flushing peer (line-echo/peer: "
              + ", ".join(f"{t} {'> bound' if row is None else format(row['ratio'], '.3f')}" for t, row in rs.items()) + ")")
        goal = CAT_GOALS[mode]
        for iname in LONG_LINE_INPUTS:
            c = r(iname, mode, "cat")
            if c and c.get("ratio"):
                check(c["ratio"] <= goal, f"{iname} to {MODES[mode][0]}: line-echo/cat = {c['ratio']:.3f} "
                      f"({c['spread'][0]:.2f}–{c['spread'][1]:.2f}; goal ≤ {goal})")
    for iname, info in inputs.items():
        ours = r(iname, "null", "line-echo")
        if ours and ours["wpl"] is not None:
            extra = ours["wpl"] * info["lines"] - info["lines"]
            long_lines = iname in LONG_LINE_INPUTS
            check("by design" if long_lines else extra <= 8,
                  f"{iname}: {ours['wpl']:.4f} writes per line ({extra:+.0f} beyond one per line"
                  + ("; a line longer than the 128 KiB block goes out in pieces of 128 to 256 KiB, "
                     "which keeps memory flat)" if long_lines else ")"))
    worst = max(rows[k]["rss"] for k in rows if k[2] == "line-echo" and rows[k])
    check(worst <= 4096, f"peak resident memory of line-echo: {worst} KiB at most (goal ≤ 4096 KiB)")
    return lines


def default_pipe_capacity():
    r, w = os.pipe()
    try:
        return fcntl.fcntl(r, fcntl.F_GETPIPE_SZ)
    finally:
        os.close(r)
        os.close(w)


def hardening_section(cost, pairs):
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
    md += ["", f"- {'met' if worst <= 1.02 else '**above 2%**'}: the hardening costs at most "
               f"{(worst - 1) * 100:+.1f}% of wall time (goal ≤ 2%)"]
    return md


def report(rows, inputs, peers, rounds, bound, counter, argv, cost, pairs, start, start_runs):
    md = ["# line-echo benchmark", "",
          f"Run on {datetime.date.today().isoformat()}: {machine()}.",
          "", "Reproduce with `" + " ".join(["python3", "bench/run.py", *argv]) + "`.", "",
          f"{rounds} rounds, each running every tool on every input, to `/dev/null`, to a pipe drained by a "
          f"separate reader and to a new file on the build folder's file system and on tmpfs (removed after "
          f"each run), in turn (A B C … A B C …; each round starts one tool later, and the input is read once "
          f"before each group, so that all find it in the page cache). "
          + (f"Each tool runs pinned to CPU {PINNED[0]} and the pipe's reader to CPU {PINNED[1]}. " if PINNED else "")
          + f"Figures are medians over the rounds; the ratio is the "
          f"median of line-echo's wall time over the peer's, taken round by round, with the lowest and highest of those per-round ratios in brackets (pipe runs on this shared machine spread widely). A run longer than {bound} s is "
          f"stopped and shown as \"> bound\". Peak resident memory is the largest over the rounds, measured by "
          f"`wait4` from a small parent. Write calls per line are counted once per tool and input with "
          f"{'perf (`syscalls:sys_enter_write`)' if counter == 'perf' else 'strace -c'}, output to `/dev/null`.",
          "", f"Every pipe run gets a new pipe of the system's default capacity ({default_pipe_capacity() // 1024} KiB "
          f"here); the pipe tables give the capacity each tool's pipe had when the tool ended (line-echo grows its "
          f"own to 1 MiB).",
          "", "GNU grep stops at the first match when its output is `/dev/null`, so its `/dev/null` figures copy "
          "nothing and it is left out of the goals there; its pipe figures are a real copy.",
          "", "![throughput](throughput.svg)", "", "## Goals", "", *goals(rows, inputs, peers), "", "## Inputs", ""]
    for iname, info in inputs.items():
        md.append(f"- {iname}: {info['bytes'] / 1e6:.1f} MB, {info['lines']:,} lines")
    for iname in inputs:
        for mode in MODES:
            pipe = mode == "pipe"
            md += ["", f"## {iname}, to {MODES[mode][0]}", "",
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
    md += ["", *hardening_section(cost, pairs)]
    md += ["", *startup_section(start, start_runs)]
    md += ["", "## Versions", "", *[f"- {v}" for v in versions()], ""]
    return "\n".join(md)


def svg(rows, inputs, peers):
    """Grouped bars of throughput, log scale, one panel per output."""
    colours = ["#d62728", "#7f7f7f", "#1f77b4", "#2ca02c", "#9467bd", "#8c564b", "#e377c2", "#bcbd22"]
    tools_ = list(peers)
    vals = [row["mbs"] for row in rows.values() if row]
    lo = 10 ** math.floor(math.log10(min(vals)))
    hi = 10 ** math.ceil(math.log10(max(vals)))
    W, panel_h, left, top = 980, 300, 70, 64
    group_w = (W - left - 20) / len(inputs)
    bar_w = (group_w - 20) / len(tools_)
    H = top + len(MODES) * (panel_h + 70) + 10
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" font-family="sans-serif" font-size="12">',
           f'<rect width="{W}" height="{H}" fill="white"/>',
           f'<text x="{W / 2}" y="20" text-anchor="middle" font-size="16">Throughput, MB/s (log scale, higher is better)</text>']
    x = left
    for i, t in enumerate(tools_):
        out.append(f'<rect x="{x}" y="30" width="10" height="10" fill="{colours[i]}"/>'
                   f'<text x="{x + 14}" y="39" font-size="11">{t}</text>')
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
                       f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end">{10 ** e:g}</text>')
            e += 1
        for g, iname in enumerate(inputs):
            gx = left + 10 + g * group_w
            out.append(f'<text x="{gx + (group_w - 20) / 2:.1f}" y="{y0 + panel_h + 18}" text-anchor="middle">{iname}</text>')
            for i, t in enumerate(tools_):
                row = rows.get((iname, mode, t))
                x = gx + i * bar_w
                if row is None:
                    bx, by = x + bar_w / 2 + 3, y0 + panel_h - 4
                    out.append(f'<text x="{bx:.1f}" y="{by}" font-size="10" '
                               f'transform="rotate(-90 {bx:.1f} {by})">&gt; bound</text>')
                    continue
                y = y_of(row["mbs"], y0)
                pale = ' fill-opacity="0.3"' if copies_nothing(mode, t) else ""
                out.append(f'<rect x="{x:.1f}" y="{y:.1f}" width="{bar_w - 2:.1f}" height="{y0 + panel_h - y:.1f}" '
                           f'fill="{colours[i]}"{pale}>'
                           f'<title>{t}, {iname}: {row["mbs"]:.0f} MB/s</title></rect>')
        out.append(f'<line x1="{left}" x2="{W - 20}" y1="{y0 + panel_h}" y2="{y0 + panel_h}" stroke="black"/>')
    out.append(f'<text x="{left}" y="{H - 12}" font-size="11">grep stops at the first match when its output is '
               f'/dev/null: its pale bars there are no copy.</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rounds", type=int, help="rounds of every tool on every input (9; 3 with --quick)")
    ap.add_argument("--bound", type=int, help="seconds a single run may take (20; 1 with --quick)")
    ap.add_argument("--pairs", type=int, help="pairs of hardened and unhardened runs (15; 3 with --quick)")
    ap.add_argument("--starts", type=int, help="start-ups of each build on the sample (300; 30 with --quick)")
    ap.add_argument("--quick", action="store_true", help="small inputs, to try the benchmark itself")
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
        results = run_rounds(bins, inputs, peers, a.rounds, a.bound)
        cost = hardening_cost(bins, inputs["short lines"], a.pairs, a.bound)
        start = startup(bins, a.starts, a.bound)
        counter = write_counter()
        writes = {}
        for iname, info in inputs.items():
            for tool, tool_argv in peers.items():
                if counter and results.get((iname, "null", tool)):
                    writes[(iname, tool)] = count_writes(counter, a.bound, info["dir"], tool_argv)
        rows = summarise(results, inputs, writes)
    a.out.mkdir(parents=True, exist_ok=True)
    (a.out / "RESULTS.md").write_text(report(rows, inputs, peers, a.rounds, a.bound, counter, argv, cost, a.pairs,
                                             start, a.starts))
    (a.out / "throughput.svg").write_text(svg(rows, inputs, peers))
    print(f"wrote {a.out / 'RESULTS.md'} and {a.out / 'throughput.svg'}", file=sys.stderr)


if __name__ == "__main__":
    main()
