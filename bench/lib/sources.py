# SPDX-License-Identifier: MIT
"""The figures of line-echo's build and of the benchmark's own code that the
benchmark's words state, read out of the files that define them, so that
the words follow a change there rather than restate it. A run records them
with its figures, and its report states those: a report made again from old
figures tells what that run's sources had, not what today's have."""
import copy
import re
from pathlib import Path

HERE = Path(__file__).resolve().parent.parent
ROOT = HERE.parent


def defined(path, pattern, what):
    """What the pattern's group finds in a file of the sources: a pattern
    that no longer finds it stops the benchmark, for this reader to follow
    the source, never to guess."""
    found = re.search(pattern, (ROOT / path).read_text(), re.M)
    if not found:
        raise SystemExit(f"{path} no longer defines {what} as bench/lib/sources.py reads it ({pattern}): "
                         "follow it there")
    return found.group(1)


def size_text(n):
    """Bytes as the report gives a buffer's size."""
    return f"{n >> 20} MiB" if n % (1 << 20) == 0 else f"{n >> 10} KiB" if n % (1 << 10) == 0 else f"{n} bytes"


BLOCK = int(defined("CMakeLists.txt", r"^set\(line_echo_block (\d+)\)", "the block"))
PIPE = 1 << int(defined("main.cpp", r"^\s*constexpr int want = 1 << (\d+);", "the size it grows a pipe to"))
WINDOW = int(defined("main.cpp", r"^constexpr ptrdiff_t window = (\d+);", "the search's window"))
HARDENING_CMAKE = (ROOT / "cmake" / "hardening.cmake").read_text()
# The fortify levels that the hardening asks for, the first where the
# compiler has what it needs, the other where it has not.
FORTIFY = tuple(int(level) for level in re.findall(r"-D_FORTIFY_SOURCE=(\d+)", HARDENING_CMAKE))
if len(FORTIFY) != 2:
    raise SystemExit("cmake/hardening.cmake no longer asks for a fortify level and a fallback as bench/lib/sources.py "
                     "reads them: follow it there")
# The hardening read from the calls that ask for each flag, in their order,
# so that a flag added there or dropped is what a run records and states.
HARDENING = {"pie": "POSITION_INDEPENDENT_CODE ON" in HARDENING_CMAKE,
             "compile": re.findall(r"^\s*line_echo_compile_flag\((\S+) ", HARDENING_CMAKE, re.M),
             "link": re.findall(r"^\s*line_echo_link_flag\((\w+) ", HARDENING_CMAKE, re.M),
             "fortify": list(FORTIFY)}
if not HARDENING["compile"] or not HARDENING["link"]:
    raise SystemExit("cmake/hardening.cmake no longer asks for its flags through line_echo_compile_flag and "
                     "line_echo_link_flag as bench/lib/sources.py reads them: follow it there")
# An appending run's file holds these before the tool opens it.
HELD = len(defined("bench/measure.cpp", r'^\s*static const char held\[\] = "([^"\\]*)";', "the held bytes"))


# Where each figure that a run records is defined, for a reader to follow a
# change there.
HOMES = {
    "block": "CMakeLists.txt (line_echo_block)",
    "pipe": "main.cpp (want, in grow_pipe)",
    "window": "main.cpp (window)",
    "held": "bench/measure.cpp (held)",
    "hardening.pie": "cmake/hardening.cmake (POSITION_INDEPENDENT_CODE, in line_echo_harden)",
    "hardening.compile": "cmake/hardening.cmake (line_echo_compile_flag)",
    "hardening.link": "cmake/hardening.cmake (line_echo_link_flag)",
    "hardening.fortify": "cmake/hardening.cmake (-D_FORTIFY_SOURCE)",
    "confidence": "bench/lib/stats.py (CONFIDENCE)",
    "looks": "bench/lib/stats.py (LOOKS)",
    "quick_scale": "bench/lib/inputs.py (QUICK_SCALE)",
    "output_calls": "bench/lib/runs.py (OUTPUT_CALLS)",
}


def figures(opts):
    """The figures of the code that the report of a run with these options
    states, as the sources have them now: name -> its value, in the types
    that the saved figures read back as. The looks are those within the
    run's rounds, and the trial's scale is None but in a trial, so that
    neither holds a figure that the report does not state."""
    # runs reads HELD from here, so it is imported only once this module is.
    from .inputs import QUICK_SCALE
    from .runs import OUTPUT_CALLS
    from .stats import CONFIDENCE, LOOKS
    return {"block": BLOCK, "pipe": PIPE, "window": WINDOW, "held": HELD, "hardening": copy.deepcopy(HARDENING),
            "confidence": CONFIDENCE, "looks": [n for n in LOOKS if opts.min_rounds <= n <= opts.max_rounds],
            "quick_scale": QUICK_SCALE if opts.quick else None, "output_calls": list(OUTPUT_CALLS)}
