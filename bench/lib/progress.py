# SPDX-License-Identifier: MIT
"""One line on standard error for every step, so that a run shows where it is."""
import sys
import time

BEGAN = time.monotonic()


def step(text):
    print(f"[{time.monotonic() - BEGAN:5.0f} s] {text}", file=sys.stderr, flush=True)
