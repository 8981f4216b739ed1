# SPDX-License-Identifier: MIT
"""What a run measured, as the report and the chart read it."""
from dataclasses import dataclass


@dataclass
class Results:
    opts: object      # the command line's options, with their defaults filled in
    argv: list        # the command line, for the report's "Reproduce with"
    inputs: dict      # input -> its folder, size, lines and label
    peers: dict       # tool -> its command line
    rows: dict        # (input, output, tool) -> the summary of its rounds, or None where it reached the bound
    how: dict         # how the rounds ended: rounds, ended, seconds
    breakdown_rounds: int  # the rounds of the breakdown
    hardening: dict   # output -> hardened over unhardened, in the breakdown's rounds
    costs: dict       # output -> line-echo's cost over the floor's, in parts
    counts: dict      # program -> call -> count, on the short lines
    start: dict       # program -> its start-up's summary
    counter: str      # what counted the calls: perf, strace or None
    uses: list        # what the run used beyond its builds and the tools it races
    load: list        # the load average at the start and at the end
    took: float       # seconds
    verdicts: list = None  # every goal's verdict (goals.verdicts)
