# SPDX-License-Identifier: MIT
"""The benchmark's runs: the rounds of every tool on every input and output,
the breakdown's rounds on the short lines, the start-ups and the counts of
output calls."""
import os
import statistics
import time

from .builds import ROOT, sh
from .goals import GOAL, NOT_PEERS, OLD
from .inputs import LONG_LINE_INPUTS, SHORT, warm
from .progress import step
from .runs import MODES, count_calls, measure, run_tool
from .stats import LOOKS, interval, judge, stat

# The breakdown's parts want narrower intervals than six rounds give.
BREAKDOWN_ROUNDS = 11
HARDENING = GOAL["hardening"]


def cpu_ratios(results, ours, theirs):
    """Line-echo's CPU time in one cell over another's, round by round."""
    a, b = results.get(ours), results.get(theirs)
    if not a or not b:
        return []
    return [a[r]["cpu"] / b[r]["cpu"] for r in sorted(b) if r in a]


def run_rounds(bins, inputs, tools, pairs, opts, tmp):
    """Rounds of every tool on every input and output. A cell (input,
    output, tool) that no ratio of pairs holds runs the first few rounds
    only, for scale; the cells of a ratio run at least the rounds before the
    first judgement and go on while that ratio is undecided against its
    bound, up to the cap or the time budget. Returns the runs, (input,
    output, tool) -> {round: run} (None where a run reached the bound), and
    how the rounds ended."""
    judged = {cell for pair in pairs for cell in pair}
    results, bounded = {}, set()
    names = list(tools)
    pending = set(pairs)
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
        waiting = {cell for pair in pending for cell in pair}
        # Each round starts the order at another tool, so that no tool always
        # runs first after the switch to a new input.
        order = names[r % len(names):] + names[:r % len(names)]
        for iname, info in inputs.items():
            step(f"round {r + 1}: {info['label']}")
            for mode in MODES:
                chosen = {t for t in order if (iname, mode, t) not in bounded
                          and (r < opts.context_rounds or (iname, mode, t) in judged
                               and (r < opts.min_rounds or (iname, mode, t) in waiting))}
                if not chosen:
                    continue
                chosen.add("line-echo")  # every ratio of a cell is line-echo's over another tool's
                warm(info["dir"] / "myFileIn.txt")
                for tool in (t for t in order if t in chosen):
                    key = (iname, mode, tool)
                    m = run_tool(bins, opts.bound, mode, info["dir"], tool, tools[tool], tmp)
                    if m["status"] == "bound":
                        bounded.add(key)
                        pending -= {p for p in pending if key in p}
                        results[key] = None
                        continue
                    if m["status"] != "0":
                        raise SystemExit(f"{tool} on {info['label']} ({mode}) ended with status {m['status']}")
                    if tool in ("line-echo", OLD, "floor") and mode != "null" and m["drained"] != info["bytes"] + 1:
                        raise SystemExit(f"{tool} on {info['label']} ({mode}): {m['drained']} bytes out, "
                                         f"{info['bytes'] + 1} expected")
                    results.setdefault(key, {})[r] = m
        done += 1
        if done in LOOKS:
            for pair in sorted(pending):
                if judge(interval(cpu_ratios(results, *pair)), pairs[pair]) != "undecided":
                    pending.discard(pair)
        step(f"round {done}: {len(pending)} ratios undecided, {time.monotonic() - began:.0f} s")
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
    pending = set(HARDENING.modes)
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
                if judge(interval(cpu), HARDENING.bound) != "undecided":
                    pending.discard(mode)
        step(f"breakdown round {r + 1}: {len(pending)} hardening goals undecided")
    return runs


def hardening(runs):
    """The hardened build over the unhardened one in the breakdown's rounds:
    output -> (CPU stat, wall stat), beside each build's median CPU time and the rounds."""
    out = {}
    for mode in HARDENING.modes:
        hard, plain = runs[(mode, "line-echo")], runs[(mode, "unhardened")]
        rounds = sorted(hard)
        out[mode] = {"cpu": stat([hard[r]["cpu"] / plain[r]["cpu"] for r in rounds]),
                     "wall": stat([hard[r]["wall"] / plain[r]["wall"] for r in rounds]),
                     "hardened": statistics.median(hard[r]["cpu"] for r in rounds),
                     "unhardened": statistics.median(plain[r]["cpu"] for r in rounds), "rounds": len(rounds)}
    return out


def parts(runs):
    """Line-echo's cost over the floor's, on the short lines, in parts, each
    priced round by round from the runs of that round: output -> [(part,
    what tells it, stat of ms)]."""
    def per_round(f):
        rounds = sorted(runs[("null", "line-echo")])
        return stat([f(r) * 1000 for r in rounds])

    def cpu(mode, t):
        return lambda r: runs[(mode, t)][r]["cpu"]

    start, reads, search = cpu("null", "start"), cpu("null", "reads only"), cpu("null", "search")
    nowrites = cpu("null", "no writes")
    out = {}
    for mode in HARDENING.modes:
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


def count_writes(counter, bins, inputs, tools, results, bound, tmp):
    """Each tool's output calls in a run of its own, apart from the timed
    runs: (input, output, tool) -> their total, for the tools that ran there."""
    writes = {}
    if not counter:
        return writes
    for iname, info in inputs.items():
        step(f"counting the output calls: {info['label']}")
        for mode in MODES:
            for tool, tool_argv in tools.items():
                # The peers' calls on long lines tell nothing new, and
                # counting them would take as long as a round.
                if iname in LONG_LINE_INPUTS and tool not in NOT_PEERS:
                    continue
                if results.get((iname, mode, tool)):
                    writes[(iname, mode, tool)] = count_calls(counter, bins, bound, mode, info["dir"], tool_argv, tmp)
    return writes


def count_reads_and_writes(counter, bins, inputs, bound, tmp):
    """The reads and writes of line-echo, of the breakdown's variants and of
    the floor on the short lines to /dev/null: program -> call -> count."""
    if not counter:
        return {}
    step(f"counting the reads and writes: {inputs[SHORT]['label']} to /dev/null")
    programs = {name: name for name in ("line-echo", "no writes", "reads only")}
    programs["floor (its whole run)"] = "floor"
    return {label: {call: count_calls(counter, bins, bound, "null", inputs[SHORT]["dir"], [str(bins[name])], tmp,
                                      (call,)) for call in ("read", "write")}
            for label, name in programs.items()}
