# SPDX-License-Identifier: MIT
"""What a run measured, as the verdicts, the report and the chart read it,
and its figures saved to a file and read back, so that a report can be made
again from them without running anything."""
import json
from dataclasses import asdict, dataclass, fields
from types import SimpleNamespace


@dataclass
class Results:
    opts: object      # the command line's options that the report gives, with their defaults filled in
    argv: list        # the command line, for the report's "Reproduce with"
    modes: dict       # output -> (its label, its short label)
    inputs: dict      # input -> its size, lines and label
    tools: list       # the tools of the rounds
    rows: dict        # (input, output, tool) -> the summary of its rounds, or None where it reached the bound
    pairs: dict       # (line-echo's cell, another cell) -> the CPU and wall ratios, for every ratio the rounds judged
    how: dict         # how the rounds ended: rounds, ended, seconds
    breakdown_rounds: int  # the rounds of the breakdown
    hardening: dict   # output -> hardened over unhardened, in the breakdown's rounds
    costs: dict       # output -> line-echo's cost over the floor's, in parts
    counts: dict      # program -> call -> count, on the short lines
    start: dict       # program -> its start-up's summary
    counter: str      # what counted the calls: perf, strace or None
    uses: list        # what the run used beyond its builds and the tools it races: (package, what, state)
    missing: list     # the packages of those that are not installed
    against: dict     # with --against: the labels of the new build and the old one; else None
    machine: dict     # where and when it ran: date, machine, cpus, pinned, pipe_kib, versions
    sources: dict     # the figures of the code that the report states, as the run's sources had them
    load: list        # the load average at the start and at the end
    took: float       # seconds


def save(r, path):
    d = asdict(r)
    d["opts"] = vars(r.opts)
    d["rows"] = [[list(k), v] for k, v in r.rows.items()]
    d["pairs"] = [[list(a), list(b), v] for (a, b), v in r.pairs.items()]
    path.write_text(json.dumps(d, indent=1, ensure_ascii=False) + "\n")


def load(path):
    d = json.loads(path.read_text())
    d["opts"] = SimpleNamespace(**d["opts"])
    d["rows"] = {tuple(k): v for k, v in d["rows"]}
    d["pairs"] = {(tuple(a), tuple(b)): v for a, b, v in d["pairs"]}
    unknown = set(d) - {f.name for f in fields(Results)}
    if unknown:
        raise SystemExit(f"{path}: figures this benchmark does not know: {', '.join(sorted(unknown))}")
    lacking = {f.name for f in fields(Results)} - set(d)
    if lacking:
        raise SystemExit(f"{path}: figures lacking {', '.join(sorted(lacking))}, which this benchmark's report "
                         "is made of: run the benchmark again for figures that have them")
    return Results(**d)
