#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark line-echo against the least its writes cost and what a user would pick instead.

    python3 bench/run.py [--context-rounds N] [--min-rounds N] [--max-rounds N] [--budget MINUTES]
                         [--bound SECONDS] [--starts N] [--quick] [--against REV|BUILD] [--out DIR]
    python3 bench/run.py --from FIGURES [--out DIR]

Builds a Release line-echo and the other builds in a temporary folder,
generates the inputs there and runs every tool on every input, to /dev/null,
to a pipe drained by a separate reader, to a new file and to a file of a few
bytes opened to append (each on the clone's file system and on tmpfs), in
rounds whose order turns, so that every comparison is made of pairs run side
by side. Each goal is judged on the CPU time that the copier spends (user
and system), by an interval of the median of its per-round ratios: rounds
go on, up to a cap, while a goal's interval still holds its goal. Then breaks
line-echo's cost over the floor's on the short lines into its parts with
variants built for the purpose, prices the hardening the same way, counts
each tool's output calls and times the start-up of the dynamic and the
static builds. Writes bench/RESULTS.md, bench/goals.svg and the figures they
are made of, bench/figures.json, and ends by printing the tally and every
goal not met. --quick is a trial of the benchmark itself: small inputs,
three rounds, a short bound and no verdicts; it writes to a new temporary
folder unless --out is given, so that a trial never replaces the committed
report.

--against REV races line-echo as built from the working tree against
line-echo as built from the git revision REV (or the line-echo in the build
folder BUILD), in the same rounds, on every input and output: the report
gives new over old in each, with a verdict, faster, slower or undecided, and
the rounds go on while one is undecided; it writes to a new temporary folder
unless --out is given, as --quick does. --from FIGURES makes the report and
the chart again from saved figures, beside them unless --out is given,
without running anything.

The goals are one table, in bench/lib/goals.py; the report's text is
bench/report.md.in.
"""
import argparse
import os
import random
import sys
import tempfile
import time
from pathlib import Path
from types import SimpleNamespace

from lib import builds, goals, inputs, results, rounds, sources
from lib.chart import svg
from lib.goals import OLD
from lib.progress import step
from lib.report import console, report, summarise
from lib.runs import MODES, call_counter, machine_facts

# The options that the report gives.
REPORTED = ("quick", "bound", "context_rounds", "min_rounds", "max_rounds", "budget", "starts")


def options():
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
    ap.add_argument("--against", metavar="REV|BUILD", help="race line-echo against the one built from a git "
                    "revision, or in a build folder, in the same rounds")
    ap.add_argument("--from", dest="figures", type=Path, metavar="FIGURES",
                    help="make the report and the chart again from saved figures, running nothing")
    ap.add_argument("--out", type=Path, help="where RESULTS.md, goals.svg and figures.json go "
                    "(bench/; with --quick or --against a new temporary folder; with --from the figures' folder)")
    a = ap.parse_args()
    a.min_rounds = a.min_rounds or (3 if a.quick else 6)
    a.context_rounds = min(a.context_rounds or 3, a.min_rounds)
    a.max_rounds = max(a.max_rounds or (3 if a.quick else 41), a.min_rounds)
    a.budget = a.budget or 16
    a.bound = a.bound or (1 if a.quick else 8)
    a.starts = a.starts or (30 if a.quick else 300)
    if a.out is None:
        a.out = a.figures.parent if a.figures else \
            Path(tempfile.mkdtemp(prefix="line-echo-bench-")) if a.quick or a.against else builds.HERE
    return a


def run(a):
    """Every measurement of a run, as its figures."""
    began, load = time.monotonic(), [os.getloadavg()[0]]
    counter = call_counter()
    uses = builds.uses(counter)
    for package, what, state in uses:
        step(f"uses {package}: {what}: {state}")
    with tempfile.TemporaryDirectory(prefix="line-echo-bench-") as t:
        tmp = Path(t)
        against, old = None, None
        if a.against:
            old, named = builds.old_build(tmp, a.against)
            against = {"new": builds.working_tree(), "old": named}
        bins = builds.build(tmp)
        if old:
            bins[OLD] = old
        step("generating the inputs")
        made, empty = inputs.make_inputs(tmp, a.quick, random.Random(42))
        tools = builds.tools(bins)
        pairs = goals.pairs_judged(made, tools, MODES, against)
        measured, how = rounds.run_rounds(bins, made, tools, pairs, a, tmp)
        bd = rounds.breakdown(bins, made, empty, a, tmp)
        step(f"start-ups: {a.starts} of each build")
        start = rounds.startup(bins, a.starts, a.bound, tmp)
        writes = rounds.count_writes(counter, bins, made, tools, measured, a.bound, tmp)
        counts = rounds.count_reads_and_writes(counter, bins, made, a.bound, tmp)
        load.append(os.getloadavg()[0])
    rows, judged = summarise(measured, made, pairs, writes)
    return results.Results(
        opts=SimpleNamespace(**{k: getattr(a, k) for k in REPORTED}), argv=sys.argv[1:],
        modes={mode: (label, short) for mode, (label, _, short) in MODES.items()},
        inputs={k: {f: info[f] for f in ("bytes", "lines", "label")} for k, info in made.items()}, tools=list(tools),
        rows=rows, pairs=judged, how=how, breakdown_rounds=len(bd[("null", "line-echo")]),
        hardening=rounds.hardening(bd), costs=rounds.parts(bd), counts=counts, start=start, counter=counter,
        uses=uses, missing=builds.missing(uses), against=against, machine=machine_facts(),
        sources=sources.figures(a), load=load, took=time.monotonic() - began)


def write(r, out):
    """The figures, then the report and the chart made of them, so that a
    goal that cannot be judged leaves the figures to make them again from."""
    out.mkdir(parents=True, exist_ok=True)
    results.save(r, out / "figures.json")
    verdicts = goals.verdicts(r)
    (out / "RESULTS.md").write_text(report(r, verdicts))
    (out / "goals.svg").write_text(svg(r, verdicts))
    for line in console(r, verdicts):
        step(line)
    step(f"wrote {out / 'RESULTS.md'}, {out / 'goals.svg'} and {out / 'figures.json'}")


def main():
    a = options()
    write(results.load(a.figures) if a.figures else run(a), a.out)


if __name__ == "__main__":
    main()
