# SPDX-License-Identifier: MIT
"""The one statistic of the report: the median of per-round values, with a
distribution-free interval, and the verdict a goal's bound gets from it."""
import math
import statistics

CONFIDENCE = 0.95
# The round counts at which undecided goals are judged: few looks keep the
# chance that one of them decides by luck small.
LOOKS = (6, 11, 21, 31, 41, 61)


def interval(xs):
    """A distribution-free interval of the median of xs, of at least
    CONFIDENCE: the k-th lowest and k-th highest values, for the largest k
    whose chance that the median lies outside is small enough by the
    binomial law. None below six values, where even the lowest and the
    highest cover too little."""
    xs = sorted(xs)
    n, tail, k = len(xs), 0.0, 0
    while k < n:
        tail += math.comb(n, k) / 2 ** n  # the chance that exactly k values lie below the median
        if tail > (1 - CONFIDENCE) / 2:
            break
        k += 1
    return None if k == 0 else (xs[k - 1], xs[n - k])


def judge(iv, goal):
    if iv is None:
        return "undecided"
    if iv[1] < goal:
        return "met"
    return "missed" if iv[0] > goal else "undecided"


def stat(xs):
    return {"median": statistics.median(xs), "iv": interval(xs), "n": len(xs)}


def fmt_stat(s, digits=3):
    iv = s["iv"]
    spread = f" [{iv[0]:.{digits}f}–{iv[1]:.{digits}f}]" if iv else " [no interval: too few rounds]"
    return f"{s['median']:.{digits}f}{spread}"


def fmt(x, digits=3):
    return "–" if x is None else f"{x:.{digits}g}"
