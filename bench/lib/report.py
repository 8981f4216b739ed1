# SPDX-License-Identifier: MIT
"""The report, bench/report.md.in filled in with a run's figures."""
import datetime
import os
import re
import statistics
from string import Template

from .builds import HERE, versions
from .goals import GOALS, context, modes_of
from .inputs import SHORT
from .rounds import cpu_ratios
from .runs import MODES, PINNED, default_pipe_capacity, machine
from .stats import LOOKS, fmt, fmt_stat, judge, stat

TEMPLATE = HERE / "report.md.in"
WORDS = {"met": "met", "missed": "**missed**", "undecided": "*undecided*", "not measured": "not measured"}
COUNTERS = {"perf": "perf (the `syscalls` tracepoints)", "strace": "strace -c", None: "nothing (neither perf nor "
            "strace could count them here)"}


def summarise(results, inputs, goals, writes):
    """The rounds' figures: (input, output, tool) -> its row of the report, None where it reached the bound."""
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


def fill(template, flags, values):
    """The template's lines, those marked "?FLAG " or "?!FLAG " kept where
    FLAG holds or does not, with every ${name} filled."""
    kept = []
    for line in template.splitlines():
        if line.startswith("%%"):
            continue
        marked = re.match(r"\?(!?)(\w+) ?", line)
        if marked:
            if flags[marked.group(2)] == (marked.group(1) == ""):
                kept.append(line[marked.end():])
        else:
            kept.append(line)
    text = Template("\n".join(kept) + "\n").substitute(values)
    return re.sub(r"\n{3,}", "\n\n", text)  # the blank lines around a dropped paragraph


def verdict(word, trial):
    return "trial, no verdict" if trial else WORDS[word]


def tally(verdicts):
    words = [v.word for v in verdicts]
    counts = [f"{words.count(w)} {w}" for w in ("met", "undecided", "missed")]
    if "not measured" in words:
        counts.append(f"{words.count('not measured')} not measured")
    return f"{len(words)} goals: " + ", ".join(counts)


def bound_text(v):
    return v.goal.shown.format(v.bound)


def reading(v):
    """What an undecided verdict says of its figures, for a reader."""
    s = v.stat
    if s is None or s["iv"] is None:
        return "too few rounds for an interval"
    side = "over" if s["median"] > v.bound else "under"
    return (f"the median, {s['median']:.3f}, is {side} the goal, and the interval, {s['iv'][0]:.3f}–"
            f"{s['iv'][1]:.3f}, holds it: the rounds could not tell")


def undecided_list(verdicts):
    out = []
    for v in verdicts:
        if v.word != "undecided":
            continue
        if v.goal.name == "peers":
            out.append(f"- {v.where}: {v.goal.what}: {v.value}, against {bound_text(v)}: a peer's interval "
                       "holds the goal, so the rounds could not tell")
        else:
            out.append(f"- {v.where}: {v.goal.what} {fmt_stat(v.stat) if v.stat else v.value} against "
                       f"{bound_text(v)}: {reading(v)}")
    return out


def table(heads, rows, left=1):
    """A Markdown table whose first LEFT columns are aligned left, the others right."""
    return ["| " + " | ".join(heads) + " |", "|" + "---|" * left + "---:|" * (len(heads) - left),
            *("| " + " | ".join(str(c) for c in row) + " |" for row in rows)]


def goal_table(verdicts, trial):
    return table(["verdict", "goal", "on", "measured", "bound"],
                 [(verdict(v.word, trial), v.goal.what, v.where, v.value, bound_text(v)) for v in verdicts], left=5)


def goal_list(inputs):
    md = []
    for g in GOALS:
        on = (" and ".join(inputs[i]["label"] for i in g.inputs) or "the sample") + " to " + \
            ("every output" if not g.modes else " and ".join(MODES[m][0] for m in modes_of(g)))
        bounds = (", ".join(f"{g.shown.format(b)} to {MODES[m][2]}" for m, b in g.bound.items())
                  if isinstance(g.bound, dict) else g.shown.format(g.bound))
        md.append(f"- **{g.what}**, on {on}: {g.measured}; goal {bounds}")
    return md


def parts_tables(costs, info):
    md = []
    for mode in (m for m in costs if m in MODES):
        floor = costs[mode + " floor"]
        md += [f"To {MODES[mode][0]}: the floor's write loop takes {floor['median']:.1f} ms of CPU.", "",
               *table(["part", "measured as", "ms", "ns per line", "share of the floor"],
                      [(part, how, fmt_stat(s, 1), f"{s['median'] * 1e6 / info['lines']:.1f}",
                        f"{s['median'] / floor['median'] * 100:+.1f}%") for part, how, s in costs[mode]], left=2),
               ""]
    return md[:-1]


def hardening_table(hardening):
    return table(["output", "rounds", "hardened CPU s", "unhardened CPU s", "CPU ratio", "wall ratio"],
                 [(MODES[mode][0], h["rounds"], f"{h['hardened']:.4f}", f"{h['unhardened']:.4f}", fmt_stat(h["cpu"]),
                   fmt_stat(h["wall"])) for mode, h in hardening.items()])


def cell_sections(r, trial):
    md = []
    for iname, info in r.inputs.items():
        for mode in MODES:
            pipe = mode == "pipe"
            md += [f"## {info['label']}, to {MODES[mode][0]}", "",
                   "| tool | rounds | CPU s | wall s | peak RSS KiB | writes/line | line-echo/tool, CPU | "
                   "line-echo/tool, wall |" + (" reader MB/s | pipe KiB at end |" if pipe else ""),
                   "|---|---:|---:|---:|---:|---:|---:|---:|" + ("---:|---:|" if pipe else "")]
            for tool in r.peers:
                row = r.rows.get((iname, mode, tool))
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
            f = r.rows.get((iname, mode, "floor"))
            if f:
                md += ["", f"The floor's whole run, loading included, took {f['whole']:.4f} s of wall time "
                           f"(median); its write loop, above, {f['wall']:.4f} s."]
            md.append("")
    return md[:-1]


def startup_table(start):
    return table(["program", "CPU µs", "wall µs", "CPU against dynamic", "size, stripped, bytes",
                  "size as built, bytes"],
                 [(n, f"{s['cpu'] * 1e6:.0f}", f"{s['wall'] * 1e6:.0f}", fmt_stat(s["ratio"]),
                   "" if s["stripped"] is None else format(s["stripped"], ","),
                   "" if s["size"] is None else format(s["size"], ",")) for n, s in start.items()])


def cpu_list(cpus):
    """4, 5, 6, 9 -> "4–6, 9"."""
    runs = []
    for c in sorted(cpus):
        if runs and c == runs[-1][1] + 1:
            runs[-1][1] = c
        else:
            runs.append([c, c])
    return ", ".join(str(a) if a == b else f"{a}–{b}" for a, b in runs)


def report(r):
    """The report of a run, as Markdown."""
    opts, trial, short = r.opts, r.opts.quick, r.inputs[SHORT]
    looks = [n for n in LOOKS if opts.min_rounds <= n <= opts.max_rounds]
    cpus = os.sched_getaffinity(0)
    lines = "\n".join
    flags = {"trial": trial, "undecided": not trial and any(v.word == "undecided" for v in r.verdicts),
             "looks": bool(looks), "pinned": bool(PINNED), "counted": bool(r.counts),
             **{f"ended_{e}": r.how["ended"] == e for e in ("decided", "cap", "budget")}}
    values = {
        "rounds": r.how["rounds"], "bound": opts.bound, "goals": f"{len(r.verdicts)} goals",
        "tally": tally(r.verdicts), "undecided": lines(undecided_list(r.verdicts)),
        "date": datetime.date.today().isoformat(), "machine": machine(),
        "load_start": f"{r.load[0]:.1f}", "load_end": f"{r.load[1]:.1f}", "took": f"{r.took / 60:.1f}",
        "cpus": len(cpus), "cpu_list": cpu_list(cpus),
        "uses": lines(f"- `{package}`: {what}: {state}" for package, what, state in r.uses),
        "command": " ".join(["python3", "bench/run.py", *r.argv]),
        "context_rounds": opts.context_rounds, "min_rounds": opts.min_rounds, "max_rounds": opts.max_rounds,
        "looks": ", ".join(str(n) for n in looks), "budget": opts.budget,
        "round_minutes": f"{r.how['seconds'] / 60:.1f}",
        "tool_cpu": PINNED[0] if PINNED else "", "reader_cpu": PINNED[1] if PINNED else "",
        "pipe_kib": default_pipe_capacity() // 1024, "counter": COUNTERS[r.counter],
        "goal_table": lines(goal_table(r.verdicts, trial)), "goal_list": lines(goal_list(r.inputs)),
        "context": lines(f"- {word}: {text}" for word, text in context(r.rows, r.inputs)),
        "short_label": short["label"], "short_lines": f"{short['lines']:,}", "breakdown_rounds": r.breakdown_rounds,
        "parts": lines(parts_tables(r.costs, short)), "memchr": fmt_stat(r.costs["memchr"], 1),
        "calls": "; ".join(f"{name}: {', '.join(f'{c:,} {call}' for call, c in calls.items() if c is not None)}"
                           for name, calls in r.counts.items()),
        "hardening": lines(hardening_table(r.hardening)),
        "inputs": lines(f"- {info['label']}: {info['bytes']:,} bytes ({info['bytes'] / 1e6:.1f} MB), "
                        f"{info['lines']:,} line{'' if info['lines'] == 1 else 's'}" for info in r.inputs.values()),
        "cells": lines(cell_sections(r, trial)), "starts": opts.starts, "startup": lines(startup_table(r.start)),
        "versions": lines(f"- {v}" for v in versions()),
    }
    return fill(TEMPLATE.read_text(), flags, values)
