# SPDX-License-Identifier: MIT
"""Every goal of the benchmark, in one table whose rows say what each
measures and how it is judged, and the verdict of each from a run's figures.
The rounds, the report and the chart read this table."""
from typing import Callable, NamedTuple

from .inputs import LOG, LONG_LINE_INPUTS, MIB_LINES, ONE_LINE, SHORT
from .stats import fmt_stat, judge

# The build of another revision that --against races line-echo against.
OLD = "line-echo (old)"
NOT_PEERS = ("line-echo", OLD, "floor", "cat")  # cat flushes no line: it is there for scale
# Each appending output and the fresh file on the same file system that it is priced against.
FRESH = {"disk append": "disk", "tmpfs append": "tmpfs"}


class Goal(NamedTuple):
    name: str       # the code's name for it
    what: str       # the quantity, as the report and the chart give it
    measured: str   # how that quantity is measured; a {name} is the run's figure of the code of that name
    judge: Callable  # judge(goal, figures) -> its verdicts, one for each place it holds
    inputs: tuple   # the inputs it holds on
    modes: tuple    # the outputs it holds on; () for every output
    bound: object   # the most that meets it: a number, or output -> number
    shown: str      # how the bound is written
    # For a goal of the rounds: (input, output, tools) -> the cells, (input,
    # output, tool), whose CPU time line-echo's in (input, output) is set over.
    against: Callable = None


class Verdict(NamedTuple):
    goal: Goal
    where: str       # the input and the output
    value: str       # what was measured, as the report gives it
    word: str        # met, missed, undecided or not measured
    bound: float
    stat: object     # the statistic judged, for the chart and the reading of "undecided"; or None
    place: tuple     # (input, output), "" where it holds on all


def copies_nothing(mode, tool):
    """GNU grep stops at the first match when its output is /dev/null."""
    return mode == "null" and tool.startswith("grep")


def flushing(mode, tools):
    return [t for t in tools if t not in NOT_PEERS and not copies_nothing(mode, t)]


def modes_of(goal, modes):
    """The outputs of a run that a goal holds on."""
    return tuple(m for m in goal.modes or modes if m in modes)


def bound_of(goal, mode):
    return goal.bound[mode] if isinstance(goal.bound, dict) else goal.bound


def worst(words):
    return "missed" if "missed" in words else "undecided" if "undecided" in words else "met"


def ratio_value(stat, rounds, wall=None):
    return f"{fmt_stat(stat)} over {stat['n']} {rounds}" + (f" (wall {wall:.3f})" if wall is not None else "")


def places(goal, f):
    """(input, output, where) for every place of a goal in a run."""
    return [(iname, mode, f"{f.inputs[iname]['label']} to {f.modes[mode][0]}")
            for mode in modes_of(goal, f.modes) for iname in goal.inputs]


def one_ratio(goal, f):
    """Line-echo's CPU time over one other cell's, round by round: a
    reference stopped at the bound took longer than line-echo."""
    out = []
    for iname, mode, where in places(goal, f):
        ours, (ref,) = (iname, mode, "line-echo"), goal.against(iname, mode, f.tools)
        if f.rows[ref] is None:
            out.append(Verdict(goal, where, f"{ref[2]} stopped at the bound", "met", bound_of(goal, mode), None,
                               (iname, mode)))
            continue
        pair = f.pairs[(ours, ref)]
        out.append(Verdict(goal, where, ratio_value(pair["cpu"], "rounds", pair["wall"]["median"]),
                           judge(pair["cpu"]["iv"], bound_of(goal, mode)), bound_of(goal, mode), pair["cpu"],
                           (iname, mode)))
    return out


def every_peer(goal, f):
    """Line-echo's CPU time over each peer's in turn: the worst verdict, and
    the nearest peer's ratio for the chart."""
    out = []
    for iname, mode, where in places(goal, f):
        refs = goal.against(iname, mode, f.tools)
        ratios = {ref[2]: None if f.rows[ref] is None else f.pairs[((iname, mode, "line-echo"), ref)]["cpu"]
                  for ref in refs}
        words = {"met" if s is None else judge(s["iv"], bound_of(goal, mode)) for s in ratios.values()}
        nearest = max((s for s in ratios.values() if s), key=lambda s: s["median"], default=None)
        out.append(Verdict(goal, where, ", ".join(f"{t} {'> bound' if s is None else fmt_stat(s)}"
                                                  for t, s in ratios.items()),
                           worst(words), bound_of(goal, mode), nearest, (iname, mode)))
    return out


def calls_beyond_one(goal, f):
    """Line-echo's output calls less its lines, counted in a run of its own
    to every output: the most of them."""
    if f.counter is None:
        return [Verdict(goal, f.inputs[iname]["label"], "neither perf nor strace could count the calls here",
                        "not measured", goal.bound, None, (iname, "")) for iname in goal.inputs]
    out = []
    for iname in goal.inputs:
        beyond = calls_beyond(f, iname)
        most = max(beyond.values())
        out.append(Verdict(goal, f.inputs[iname]["label"], f"{beyond_text(beyond, f.modes)}: at most {most:+,}",
                           "met" if most <= goal.bound else "missed", goal.bound, None, (iname, "")))
    return out


def peak_memory(goal, f):
    most = max(row["rss"] for (iname, mode, tool), row in f.rows.items()
               if tool == "line-echo" and iname in goal.inputs and mode in modes_of(goal, f.modes))
    return [Verdict(goal, "every input, to every output", f"{most} KiB at most",
                    "met" if most <= goal.bound else "missed", goal.bound, None, ("", ""))]


def hardened(goal, f):
    out = []
    for iname, mode, where in places(goal, f):
        h = f.hardening[mode]
        out.append(Verdict(goal, where, ratio_value(h["cpu"], "rounds", h["wall"]["median"]),
                           judge(h["cpu"]["iv"], bound_of(goal, mode)), bound_of(goal, mode), h["cpu"],
                           (iname, mode)))
    return out


def musl_start(goal, f):
    """Not measured where the musl compiler's package is not installed; measured wherever it is."""
    from .builds import MUSL_PACKAGE  # builds takes the old release's name from here
    where, mode = f"the sample to {f.modes['null'][0]}", "null"
    if MUSL_PACKAGE in f.missing:
        return [Verdict(goal, where, f"`{MUSL_PACKAGE}` is not installed", "not measured", goal.bound, None, ("", mode))]
    s = f.start["line-echo (static musl)"]["ratio"]
    return [Verdict(goal, where, ratio_value(s, "start-ups"), judge(s["iv"], goal.bound), goal.bound, s, ("", mode))]


def cell(tool):
    return lambda iname, mode, tools: [(iname, mode, tool)]


EVERY = ()
GOALS = (
    Goal("floor", "line-echo/floor, CPU", "in the rounds: line-echo's CPU time over the floor's write loop's, "
         "round by round", one_ratio, (SHORT, LOG), EVERY, 1.10, "≤ {:.2f}", cell("floor")),
    Goal("peers", "line-echo/peer, CPU, for every peer that flushes each line",
         "in the rounds, against each peer in turn; a peer stopped at the bound counts as slower",
         every_peer, (SHORT,), EVERY, 1.0, "≤ {:.2f} each",
         lambda iname, mode, tools: [(iname, mode, t) for t in flushing(mode, tools)]),
    # Lines longer than line-echo's block cost it a read copy and writes in
    # pieces that no writing floor has: their goals are against cat, a
    # reader-writer that makes the same copies. cat copies in large blocks and
    # flushes nothing, which line-echo cannot match where it must cut a line
    # into pieces: to /dev/null every piece is a call that costs what its copy
    # would, and into a file each piece is a write into the page cache; the
    # allowance is the price of those pieces. Into a pipe line-echo grows its
    # pipe past the default and so has fewer, larger copies to make than cat:
    # it must beat it. Appending, cat cannot hand the copy to the kernel as it does
    # into a fresh file: the goal of appending is against line-echo's own
    # fresh file.
    Goal("cat", "line-echo/cat, CPU", "in the rounds: line-echo's CPU time over cat's, round by round", one_ratio,
         LONG_LINE_INPUTS, ("null", "pipe", "disk", "tmpfs"),
         {"null": 1.15, "pipe": 0.85, "disk": 1.20, "tmpfs": 1.20}, "≤ {:.2f}", cell("cat")),
    # A file opened to append at an odd size has its block ends where the
    # input's are not, so pieces of a long line cut where the input's blocks
    # end would each lie across two of the output's blocks.
    Goal("append", "appending/a new file, CPU", "in the rounds: line-echo's CPU time appending to a file of "
         "{held} bytes over its time writing the same input into a new file on the same file system, round by "
         "round", one_ratio,
         LONG_LINE_INPUTS, tuple(FRESH), 1.05, "≤ {:.2f}",
         lambda iname, mode, tools: [(iname, FRESH[mode], "line-echo")]),
    Goal("writes", "line-echo's output calls beyond one per line",
         "counted in a run of its own to every output, apart from the timed runs; the most of them",
         calls_beyond_one, (SHORT, LOG), EVERY, 8, "≤ {:+.0f}"),
    Goal("memory", "line-echo's peak resident memory", "by `wait4`, the largest over all its runs in the rounds",
         peak_memory, (SHORT, MIB_LINES, ONE_LINE, LOG), EVERY, 4096, "≤ {:.0f} KiB"),
    Goal("hardening", "hardened/unhardened, CPU", "in the breakdown's rounds: the Release build over the same "
         "source built with `-DLINE_ECHO_HARDENING=OFF`, round by round", hardened, (SHORT,), ("null", "pipe"),
         1.02, "≤ {:.2f}"),
    Goal("musl start-up", "static musl/dynamic, CPU, at start-up", "the sample started many times by each build, "
         "interleaved; the musl build's CPU time over the dynamic build's, run by run", musl_start, (), ("null",),
         0.6, "≤ {:.1f}"),
)
GOAL = {g.name: g for g in GOALS}


def pairs_judged(inputs, tools, modes, against=None):
    """Every ratio that the rounds judge: (line-echo's cell, the other cell)
    -> the bound it is judged against; the goals', and with --against the
    new build over the old one in every cell, against 1."""
    pairs = {}
    for goal in GOALS:
        if goal.against is None:
            continue
        for mode in modes_of(goal, modes):
            for iname in goal.inputs:
                for ref in goal.against(iname, mode, tools):
                    pairs[((iname, mode, "line-echo"), ref)] = bound_of(goal, mode)
    if against:
        pairs.update({((iname, mode, "line-echo"), (iname, mode, OLD)): 1.0 for iname in inputs for mode in modes})
    return {p: b for p, b in pairs.items() if p[0][0] in inputs}


def verdicts(f, goals=GOALS):
    """Every goal's verdicts, in the table's order, each from its own judge.
    A goal that its figures cannot judge fails the run: it is never left out
    of the tally."""
    out = []
    for goal in goals:
        try:
            got = goal.judge(goal, f)
        except (KeyError, TypeError, ValueError) as e:
            raise SystemExit(f"the goal {goal.name!r} cannot be judged from these figures: "
                             f"{type(e).__name__} {e}") from e
        if not got:
            raise SystemExit(f"the goal {goal.name!r} has no place in this run to be judged")
        out += got
    return out


def faster_or_slower(s):
    """The new build over the old one: faster where the whole interval lies under 1."""
    return {"met": "faster", "missed": "slower", "undecided": "undecided"}[judge(s["iv"], 1.0)]


def comparisons(f):
    """With --against, the new build over the old one in every cell:
    (input, output, CPU statistic, faster, slower or undecided)."""
    return [(ours[0], ours[1], pair["cpu"], faster_or_slower(pair["cpu"]))
            for (ours, ref), pair in f.pairs.items() if ref[2] == OLD]


def calls_beyond(f, iname):
    """line-echo's output calls beyond one per line on an input: output -> count, where they were counted."""
    lines = f.inputs[iname]["lines"]
    return {mode: row["writes"] - lines for mode in f.modes
            for row in [f.rows.get((iname, mode, "line-echo"))] if row and row["writes"] is not None}


def beyond_text(beyond, modes):
    return ", ".join(f"{n:+,} to {modes[mode][1]}" for mode, n in beyond.items())


def context(f):
    """The figures beside the goals that are none: (what they are, the figure)."""
    out = []
    for iname in LONG_LINE_INPUTS:
        for mode in f.modes:
            s = f.rows.get((iname, mode, "floor"))
            if s and s.get("ratio"):
                out.append(("not a goal", f"{f.inputs[iname]['label']} to {f.modes[mode][0]}: line-echo/floor, CPU = "
                            f"{fmt_stat(s['ratio'])}"))
        beyond = calls_beyond(f, iname)
        if beyond:
            out.append(("by design", f"{f.inputs[iname]['label']}: line-echo's output calls beyond one per line "
                        f"{beyond_text(beyond, f.modes)}"))
    return out
