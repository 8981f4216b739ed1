# SPDX-License-Identifier: MIT
"""The report, bench/report.md.in filled in with a run's figures."""
import re
import statistics
from string import Template

from .builds import HERE
from .goals import GOALS, OLD, comparisons, context, faster_or_slower, modes_of, pairs_judged, ratio_value
from .inputs import SHORT
from .rounds import cpu_ratios
from .sources import size_text
from .stats import fmt, fmt_stat, judge, stat

TEMPLATE = HERE / "report.md.in"
WORDS = {"met": "met", "missed": "**missed**", "undecided": "*undecided*", "not measured": "not measured"}
COUNTERS = {"perf": "perf (the `syscalls` tracepoints)", "strace": "strace -c", None: "nothing (neither perf nor "
            "strace could count them here)"}


def summarise(results, inputs, pairs, writes):
    """The rounds' figures: (input, output, tool) -> its row of the report,
    None where it reached the bound; and (line-echo's cell, the other cell)
    -> its CPU and wall ratios, for every ratio of pairs that has both."""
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
               "pace": statistics.median(paces) if paces else None, "writes": writes.get((iname, mode, tool))}
        if tool == "floor":
            row["whole"] = statistics.median(m["whole"] for m in runs)
        if results.get((iname, mode, "line-echo")) and tool != "line-echo":
            row["ratio"], row["wall_ratio"] = ratios(results, (iname, mode, "line-echo"), (iname, mode, tool))
        rows[(iname, mode, tool)] = row
    judged = {}
    for ours, theirs in pairs:
        if results.get(ours) and results.get(theirs):
            cpu, wall = ratios(results, ours, theirs)
            judged[(ours, theirs)] = {"cpu": cpu, "wall": wall}
    return rows, judged


def ratios(results, ours, theirs):
    """The CPU and the wall time of one cell over another's, round by round."""
    a, b = results[ours], results[theirs]
    return (stat(cpu_ratios(results, ours, theirs)), stat([a[r]["wall"] / b[r]["wall"] for r in sorted(b) if r in a]))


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


def comparison_tally(compared):
    words = [word for _, _, _, word in compared]
    return f"{len(words)} inputs and outputs: " + ", ".join(f"{words.count(w)} {w}"
                                                          for w in ("faster", "undecided", "slower"))


def console(r, verdicts):
    """The lines that end a run on the console, before the report's path:
    the tally and every goal not met, with its figure and bound; with
    --against, the tally of the pairing and every place not faster."""
    if r.opts.quick:
        out = [f"a trial on small inputs: {len(verdicts)} goals, no verdicts"]
        if r.against:
            out.append(f"new/old: {len(comparisons(r))} inputs and outputs, no verdicts")
        return out
    out = [tally(verdicts)]
    out += [f"{v.word}: {v.goal.what}, {v.where}: {v.value}; goal {bound_text(v)}"
            for v in verdicts if v.word in ("missed", "undecided")]
    if r.against:
        compared = comparisons(r)
        out.append(f"new/old, against {r.against['old']}: {comparison_tally(compared)}")
        out += [f"{word}: new/old, CPU, {r.inputs[iname]['label']} to {r.modes[mode][0]}: {ratio_value(s, 'rounds')}"
                for iname, mode, s, word in compared if word != "faster"]
    return out


def table(heads, rows, left=1):
    """A Markdown table whose first LEFT columns are aligned left, the others right."""
    return ["| " + " | ".join(heads) + " |", "|" + "---|" * left + "---:|" * (len(heads) - left),
            *("| " + " | ".join(str(c) for c in row) + " |" for row in rows)]


def goal_table(verdicts, trial):
    return table(["verdict", "goal", "on", "measured", "bound"],
                 [(verdict(v.word, trial), v.goal.what, v.where, v.value, bound_text(v)) for v in verdicts], left=5)


def goal_list(r):
    md = []
    for g in GOALS:
        on = (" and ".join(r.inputs[i]["label"] for i in g.inputs) or "the sample") + " to " + \
            ("every output" if not g.modes else " and ".join(r.modes[m][0] for m in modes_of(g, r.modes)))
        bounds = (", ".join(f"{g.shown.format(b)} to {r.modes[m][1]}" for m, b in g.bound.items() if m in r.modes)
                  if isinstance(g.bound, dict) else g.shown.format(g.bound))
        md.append(f"- **{g.what}**, on {on}: {g.measured.format(**r.sources)}; goal {bounds}")
    return md


def comparison_table(r, trial):
    return table(["input", "output", "rounds", "new CPU s", "old CPU s", "new/old, CPU", "new/old, wall", "verdict"],
                 [(r.inputs[iname]["label"], r.modes[mode][0], s["n"], f"{r.rows[(iname, mode, 'line-echo')]['cpu']:.4f}",
                   f"{r.rows[(iname, mode, OLD)]['cpu']:.4f}", fmt_stat(s),
                   fmt_stat(r.pairs[((iname, mode, "line-echo"), (iname, mode, OLD))]["wall"]),
                   "trial, no verdict" if trial else word)
                  for iname, mode, s, word in comparisons(r)], left=2)


def parts_tables(r):
    costs, info = r.costs, r.inputs[SHORT]
    md = []
    for mode in (m for m in costs if m in r.modes):
        floor = costs[mode + " floor"]
        md += [f"To {r.modes[mode][0]}: the floor's write loop takes {floor['median']:.1f} ms of CPU.", "",
               *table(["part", "measured as", "ms", "ns per line", "share of the floor"],
                      [(part, how, fmt_stat(s, 1), f"{s['median'] * 1e6 / info['lines']:.1f}",
                        f"{s['median'] / floor['median'] * 100:+.1f}%") for part, how, s in costs[mode]], left=2),
               ""]
    return md[:-1]


def hardening_table(r):
    return table(["output", "rounds", "hardened CPU s", "unhardened CPU s", "CPU ratio", "wall ratio"],
                 [(r.modes[mode][0], h["rounds"], f"{h['hardened']:.4f}", f"{h['unhardened']:.4f}",
                   fmt_stat(h["cpu"]), fmt_stat(h["wall"])) for mode, h in r.hardening.items()])


def cell_sections(r, trial):
    bounds = pairs_judged(r.inputs, r.tools, r.modes)
    md = []
    for iname, info in r.inputs.items():
        for mode in r.modes:
            pipe = mode == "pipe"
            md += [f"## {info['label']}, to {r.modes[mode][0]}", "",
                   "| tool | rounds | CPU s | wall s | peak RSS KiB | writes/line | line-echo/tool, CPU | "
                   "line-echo/tool, wall |" + (" reader MB/s | pipe KiB at end |" if pipe else ""),
                   "|---|---:|---:|---:|---:|---:|---:|---:|" + ("---:|---:|" if pipe else "")]
            for tool in r.tools:
                key = (iname, mode, tool)
                if key not in r.rows:
                    continue
                row = r.rows[key]
                if row is None:
                    md.append(f"| {tool} | > bound | | | | | | |" + (" | |" if pipe else ""))
                    continue
                ratio = fmt_stat(row["ratio"]) if "ratio" in row else "–"
                bound = bounds.get(((iname, mode, "line-echo"), key))
                if bound is not None and not trial:
                    ratio += f" {verdict(judge(row['ratio']['iv'], bound), trial)} (≤ {bound:.2f})"
                elif tool == OLD and not trial:
                    ratio += f" {faster_or_slower(row['ratio'])}"
                wpl = None if row["writes"] is None else row["writes"] / info["lines"]
                md.append(f"| {tool} | {row['rounds']} | {row['cpu']:.4f} | {row['wall']:.4f} | {row['rss']} | "
                          f"{fmt(wpl, 4)} | {ratio} | "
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


def call_names(calls):
    """The calls as a reader knows them: a 64 suffix is the kernel's name for the wider offset."""
    return ", ".join(f"`{re.sub(r'64$', '', call)}`" for call in calls)


# The processors that a hardening flag serves, where the compilers take it
# for those alone, as PACKAGING.md's Build flags name them.
SERVES = {"-fcf-protection": "x86", "-mbranch-protection=standard": "arm64"}


def hardening_words(h):
    """The hardening that a run's sources asked for, as PACKAGING.md's
    Build flags name it: each flag as the build gives it, in its order."""
    fortify, fallback = h["fortify"]
    words = [*(["PIE"] if h["pie"] else []),
             *(f"`{flag}`" + (f" ({SERVES[flag]})" if flag in SERVES else "") for flag in h["compile"]),
             f"`-D_FORTIFY_SOURCE={fortify}` (level {fallback} where the compiler lacks what level {fortify} needs)",
             *(f"`-z {keyword}`" for keyword in h["link"])]
    return ", ".join(words[:-1]) + " and " + words[-1]


def report(r, verdicts):
    """The report of a run, as Markdown, made of its figures alone."""
    opts, trial, short, where, code = r.opts, r.opts.quick, r.inputs[SHORT], r.machine, r.sources
    looks = code["looks"]
    pinned = where["pinned"]
    lines = "\n".join
    flags = {"trial": trial, "undecided": not trial and any(v.word == "undecided" for v in verdicts),
             "looks": bool(looks), "pinned": bool(pinned), "counted": bool(r.counts), "against": bool(r.against), "compared": bool(r.against) and not trial,
             **{f"ended_{e}": r.how["ended"] == e for e in ("decided", "cap", "budget")}}
    values = {
        "rounds": r.how["rounds"], "bound": opts.bound, "goals": f"{len(verdicts)} goals",
        "tally": tally(verdicts), "undecided": lines(undecided_list(verdicts)),
        "date": where["date"], "machine": where["machine"],
        "load_start": f"{r.load[0]:.1f}", "load_end": f"{r.load[1]:.1f}", "took": f"{r.took / 60:.1f}",
        "cpus": len(where["cpus"]), "cpu_list": cpu_list(where["cpus"]),
        "uses": lines(f"- `{package}`: {what}: {state}" for package, what, state in r.uses),
        "command": " ".join(["python3", "bench/run.py", *r.argv]),
        "context_rounds": opts.context_rounds, "min_rounds": opts.min_rounds, "max_rounds": opts.max_rounds,
        "looks": ", ".join(str(n) for n in looks), "budget": opts.budget,
        "round_minutes": f"{r.how['seconds'] / 60:.1f}",
        "tool_cpu": pinned[0] if pinned else "", "reader_cpu": pinned[1] if pinned else "",
        "pipe_kib": where["pipe_kib"], "counter": COUNTERS[r.counter], "output_calls": call_names(code["output_calls"]),
        "goal_table": lines(goal_table(verdicts, trial)), "goal_list": lines(goal_list(r)),
        "context": lines(f"- {word}: {text}" for word, text in context(r)),
        "new": r.against["new"] if r.against else "", "old": r.against["old"] if r.against else "",
        "comparison_tally": comparison_tally(comparisons(r)) if r.against and not trial else "",
        "comparison": lines(comparison_table(r, trial)) if r.against else "",
        "short_label": short["label"], "short_lines": f"{short['lines']:,}", "breakdown_rounds": r.breakdown_rounds,
        "parts": lines(parts_tables(r)), "memchr": fmt_stat(r.costs["memchr"], 1),
        "calls": "; ".join(f"{name}: {', '.join(f'{c:,} {call}' for call, c in calls.items() if c is not None)}"
                           for name, calls in r.counts.items()),
        "hardening": lines(hardening_table(r)),
        "inputs": lines(f"- {info['label']}: {info['bytes']:,} bytes ({info['bytes'] / 1e6:.1f} MB), "
                        f"{info['lines']:,} line{'' if info['lines'] == 1 else 's'}" for info in r.inputs.values()),
        "cells": lines(cell_sections(r, trial)), "starts": opts.starts, "startup": lines(startup_table(r.start)),
        "versions": lines(f"- {v}" for v in where["versions"]),
        "quick_scale": code["quick_scale"], "confidence": f"{code['confidence']:.0%}", "held": code["held"],
        "pipe_size": size_text(code["pipe"]), "block": size_text(code["block"]), "window": code["window"],
        "hardening_flags": hardening_words(code["hardening"]),
    }
    return fill(TEMPLATE.read_text(), flags, values)
