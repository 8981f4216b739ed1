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

from lib import builds, goals, inputs, rounds
from lib.chart import svg
from lib.progress import step
from lib.report import report, summarise
from lib.results import Results
from lib.runs import call_counter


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
        a.out = Path(tempfile.mkdtemp(prefix="line-echo-bench-")) if a.quick else builds.HERE
    return a


def main():
    a = options()
    began, load = time.monotonic(), [os.getloadavg()[0]]
    counter = call_counter()
    uses = builds.uses(counter)
    for package, what, state in uses:
        step(f"uses {package}: {what}: {state}")
    with tempfile.TemporaryDirectory(prefix="line-echo-bench-") as t:
        tmp = Path(t)
        bins = builds.build(tmp)
        step("generating the inputs")
        made, empty = inputs.make_inputs(tmp, a.quick, random.Random(42))
        peers = builds.tools(bins)
        results, judged, how = rounds.run_rounds(bins, made, peers, a, tmp)
        bd = rounds.breakdown(bins, made, empty, a, tmp)
        step(f"start-ups: {a.starts} of each build")
        start = rounds.startup(bins, a.starts, a.bound, tmp)
        writes = rounds.count_writes(counter, bins, made, peers, results, a.bound, tmp)
        counts = rounds.count_reads_and_writes(counter, bins, made, a.bound, tmp)
        load.append(os.getloadavg()[0])
    r = Results(opts=a, argv=sys.argv[1:], inputs=made, peers=peers, rows=summarise(results, made, judged, writes),
                how=how, breakdown_rounds=len(bd[("null", "line-echo")]), hardening=rounds.hardening(bd),
                costs=rounds.parts(bd), counts=counts, start=start, counter=counter, uses=uses, load=load,
                took=time.monotonic() - began)
    r.verdicts = goals.verdicts(r.rows, r.inputs, r.peers, r.hardening, r.start)
    a.out.mkdir(parents=True, exist_ok=True)
    (a.out / "RESULTS.md").write_text(report(r))
    (a.out / "goals.svg").write_text(svg(r))
    step(f"wrote {a.out / 'RESULTS.md'} and {a.out / 'goals.svg'}")


if __name__ == "__main__":
    main()
