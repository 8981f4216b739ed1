# SPDX-License-Identifier: MIT
"""Every goal of the benchmark, in one table, and the verdict of each from
the measurements. The report and the chart show what this gives."""
from typing import NamedTuple

from .inputs import LOG, LONG_LINE_INPUTS, MIB_LINES, ONE_LINE, SHORT
from .runs import MODES
from .stats import fmt_stat, judge


class Goal(NamedTuple):
    name: str       # the code's name for it
    what: str       # the quantity, as the report and the chart give it
    measured: str   # how that quantity is measured
    source: str     # which measurements hold it: rounds, calls, memory, breakdown or start-up
    inputs: tuple   # the inputs it holds on
    modes: tuple    # the outputs it holds on; () for every output
    bound: object   # the most that meets it: a number, or output -> number
    shown: str      # how the bound is written


EVERY = ()
GOALS = (
    Goal("floor", "line-echo/floor, CPU", "in the rounds: line-echo's CPU time over the floor's write loop's, "
         "round by round", "rounds", (SHORT, LOG), EVERY, 1.10, "≤ {:.2f}"),
    Goal("peers", "line-echo/peer, CPU, for every peer that flushes each line",
         "in the rounds, against each peer in turn; a peer stopped at the bound counts as slower",
         "rounds", (SHORT,), EVERY, 1.0, "≤ {:.2f} each"),
    # Lines longer than line-echo's block cost it a read copy and writes in
    # pieces that no writing floor has: their goals are against cat, a
    # reader-writer that makes the same copies. cat copies in large blocks and
    # flushes nothing, which line-echo cannot match where it must cut a line
    # into pieces: to /dev/null every piece is a call that costs what its copy
    # would, and into a file each piece is a write into the page cache; the
    # allowance is the price of those pieces. Into a pipe line-echo grows its
    # pipe to 1 MiB and so has fewer, larger copies to make than cat: it must beat it.
    Goal("cat", "line-echo/cat, CPU", "in the rounds: line-echo's CPU time over cat's, round by round", "rounds",
         (MIB_LINES, ONE_LINE), EVERY, {"null": 1.15, "pipe": 0.85, "disk": 1.20, "tmpfs": 1.20}, "≤ {:.2f}"),
    Goal("writes", "line-echo's output calls beyond one per line",
         "counted in a run of its own to every output, apart from the timed runs; the most of them", "calls",
         (SHORT, LOG), EVERY, 8, "≤ +{:.0f}"),
    Goal("memory", "line-echo's peak resident memory", "by `wait4`, the largest over all its runs in the rounds",
         "memory", (SHORT, MIB_LINES, ONE_LINE, LOG), EVERY, 4096, "≤ {:.0f} KiB"),
    Goal("hardening", "hardened/unhardened, CPU", "in the breakdown's rounds: the Release build over the same "
         "source built with `-DLINE_ECHO_HARDENING=OFF`, round by round", "breakdown", (SHORT,), ("null", "pipe"),
         1.02, "≤ {:.2f}"),
    Goal("musl start-up", "static musl/dynamic, CPU, at start-up", "the sample started many times by each build, "
         "interleaved; the musl build's CPU time over the dynamic build's, run by run", "start-up", (), ("null",),
         0.6, "≤ {:.1f}"),
)
GOAL = {g.name: g for g in GOALS}
NOT_PEERS = ("line-echo", "floor", "cat")  # cat flushes no line: it is there for scale


def modes_of(goal):
    return goal.modes or tuple(MODES)


def bound_of(goal, mode):
    return goal.bound[mode] if isinstance(goal.bound, dict) else goal.bound


def copies_nothing(mode, tool):
    """GNU grep stops at the first match when its output is /dev/null."""
    return mode == "null" and tool.startswith("grep")


def flushing(mode, peers):
    return [t for t in peers if t not in NOT_PEERS and not copies_nothing(mode, t)]


def round_goals(inputs, peers):
    """Every goal judged from the rounds: (input, output, tool) -> bound on line-echo/tool."""
    goals = {}
    for goal in GOALS:
        if goal.source != "rounds":
            continue
        for mode in modes_of(goal):
            against = flushing(mode, peers) if goal.name == "peers" else [goal.name]
            for iname in goal.inputs:
                for tool in against:
                    goals[(iname, mode, tool)] = bound_of(goal, mode)
    return {k: g for k, g in goals.items() if k[0] in inputs}


class Verdict(NamedTuple):
    goal: Goal
    where: str       # the input and the output
    value: str       # what was measured, as the report gives it
    word: str        # met, missed, undecided or not measured
    bound: float
    stat: object     # the statistic judged, for the chart and the reading of "undecided"; or None
    place: tuple     # (input, output), "" where it holds on all


def worst(words):
    return "missed" if "missed" in words else "undecided" if "undecided" in words else "met"


def ratio_value(stat, rounds, wall=None):
    return f"{fmt_stat(stat)} over {stat['n']} {rounds}" + (f" (wall {wall:.3f})" if wall is not None else "")


def verdicts(rows, inputs, peers, hardening, start):
    """Every goal's verdict, in the table's order. rows: the rounds' summary,
    (input, output, tool) -> row; hardening: output -> hardened over unhardened
    (rounds.hardening); start: program -> the start-up's summary."""
    out = []
    for goal in GOALS:
        def add(where, value, word, mode, stat=None, iname=""):
            out.append(Verdict(goal, where, value, word, bound_of(goal, mode), stat, (iname, mode)))

        for mode in modes_of(goal):
            to = MODES[mode][0]
            if goal.source == "rounds" and goal.name != "peers":
                for iname in goal.inputs:
                    where = f"{inputs[iname]['label']} to {to}"
                    row = rows.get((iname, mode, goal.name))
                    if row and row.get("ratio"):
                        add(where, ratio_value(row["ratio"], "rounds", row["wall_ratio"]["median"]), row["verdict"],
                            mode, row["ratio"], iname)
                    else:
                        add(where, f"no ratio to {goal.name} (a run reached the bound)", "missed", mode, None, iname)
            elif goal.name == "peers":
                rs = {t: rows.get((SHORT, mode, t)) for t in flushing(mode, peers)}  # None: stopped at the bound
                word = worst({"met" if row is None else row["verdict"] for row in rs.values()})
                nearest = max((row["ratio"] for row in rs.values() if row), key=lambda s: s["median"], default=None)
                add(f"{inputs[SHORT]['label']} to {to}",
                    ", ".join(f"{t} {'> bound' if row is None else fmt_stat(row['ratio'])}" for t, row in rs.items()),
                    word, mode, nearest, SHORT)
            elif goal.name == "hardening":
                cpu = hardening[mode]["cpu"]
                add(f"{inputs[SHORT]['label']} to {to}", ratio_value(cpu, "rounds", hardening[mode]["wall"]["median"]),
                    judge(cpu["iv"], bound_of(goal, mode)), mode, cpu, SHORT)
            elif goal.name == "musl start-up":
                musl = start.get("line-echo (static musl)")
                if musl:
                    add(f"the sample to {to}", ratio_value(musl["ratio"], "start-ups"),
                        judge(musl["ratio"]["iv"], bound_of(goal, mode)), mode, musl["ratio"])
                else:
                    add(f"the sample to {to}", "no musl compiler (`musl-tools`) on this machine", "not measured", mode)
        if goal.name == "writes":
            for iname in goal.inputs:
                counted = writes_per_line(rows, iname)
                if counted:
                    extra = beyond_one(counted, inputs[iname])
                    add(inputs[iname]["label"], f"{writes_text(counted)}: at most {extra:+.0f}",
                        "met" if extra <= goal.bound else "missed", "", None, iname)
        elif goal.name == "memory":
            most = max(rows[k]["rss"] for k in rows if k[2] == "line-echo" and rows[k])
            add("every input, to every output", f"{most} KiB at most", "met" if most <= goal.bound else "missed", "")
    return out


def writes_per_line(rows, iname):
    """line-echo's output calls per line on an input: output -> calls per line, where they were counted."""
    return {mode: rows[(iname, mode, "line-echo")]["wpl"] for mode in MODES
            if rows.get((iname, mode, "line-echo")) and rows[(iname, mode, "line-echo")]["wpl"] is not None}


def beyond_one(counted, info):
    return max(w * info["lines"] - info["lines"] for w in counted.values())


def writes_text(counted):
    return ", ".join(f"{w:.4f} to {MODES[mode][2]}" for mode, w in counted.items())


def context(rows, inputs):
    """The figures beside the goals that are none: (what they are, the figure)."""
    out = []
    for iname in LONG_LINE_INPUTS:
        for mode in MODES:
            f = rows.get((iname, mode, "floor"))
            if f and f.get("ratio"):
                out.append(("not a goal", f"{inputs[iname]['label']} to {MODES[mode][0]}: line-echo/floor, CPU = "
                            f"{fmt_stat(f['ratio'])}"))
        counted = writes_per_line(rows, iname)
        if counted:
            out.append(("by design", f"{inputs[iname]['label']}: line-echo's writes per line {writes_text(counted)} "
                        f"(at most {beyond_one(counted, inputs[iname]):+.0f} beyond one per line)"))
    return out
