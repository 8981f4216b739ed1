# SPDX-License-Identifier: MIT
"""The builds that the benchmark races, the tools it races them against, and
what else a run uses."""
import shutil
import subprocess
import sys
from pathlib import Path

from .progress import step

HERE = Path(__file__).resolve().parent.parent
ROOT = HERE.parent

PY_PEER = ("import sys\nout = sys.stdout.buffer\n"
           "for line in open('myFileIn.txt', 'rb'):\n    out.write(line)\n    out.flush()\n")
MUSL_CC = "x86_64-linux-musl-gcc"


def sh(*argv, **kw):
    return subprocess.run(argv, check=True, **kw)


def build(tmp):
    """Every build in the run's temporary folder, so that nothing is left in the clone."""
    unhardened = "-DLINE_ECHO_HARDENING=OFF"
    stubs = f"-include {HERE / 'stub-writes.h'}"
    builds = [("line-echo", "hardened", ["-DLINE_ECHO_HARDENING=ON"]),
              ("unhardened", "unhardened", [unhardened]),
              # The breakdown's variants: the unhardened build with its writes
              # taken at no cost, and with its newline search finding nothing too.
              ("no writes", "no-writes", [unhardened, f"-DCMAKE_CXX_FLAGS={stubs}"]),
              ("reads only", "reads-only", [unhardened,
                                            f"-DCMAKE_CXX_FLAGS={stubs} -include {HERE / 'stub-search.h'}"]),
              ("static glibc", "static", ["-DLINE_ECHO_STATIC=ON"])]
    if shutil.which(MUSL_CC):
        builds.append(("static musl", "musl", ["-DLINE_ECHO_STATIC=ON",
                                               f"-DCMAKE_TOOLCHAIN_FILE={ROOT / 'cmake' / 'cross.cmake'}",
                                               "-DLINE_ECHO_TARGET=musl"]))
    bins = {}
    for name, folder, options in builds:
        step(f"building {name}")
        bdir = tmp / "build" / folder
        sh("cmake", "-S", str(ROOT), "-B", str(bdir), "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF", *options,
           stdout=subprocess.DEVNULL)
        sh("cmake", "--build", str(bdir), "--target", "line-echo", stdout=subprocess.DEVNULL)
        bins[name] = bdir / "line-echo"
    for name in ("measure", "floor", "stream"):
        step(f"building bench/{name}.cpp")
        out = tmp / name
        sh("c++", "-O2", "-std=c++20", "-Wall", "-Wextra", "-o", str(out), str(HERE / f"{name}.cpp"))
        bins[name] = out
    return bins


def tools(bins):
    """Every tool of the rounds: name -> its command line, run in the input's folder."""
    return {
        "line-echo": [str(bins["line-echo"])],
        "floor": [str(bins["floor"])],
        "stream": [str(bins["stream"])],
        "cat": ["cat", "myFileIn.txt"],
        "sed -u": ["sed", "-u", "", "myFileIn.txt"],
        "awk fflush": ["awk", "{ print; fflush() }", "myFileIn.txt"],
        "grep --line-buffered": ["grep", "--line-buffered", "^", "myFileIn.txt"],
        "python flush": [sys.executable, "-c", PY_PEER],
    }


def versions():
    out = []
    for argv in (["c++", "--version"], ["cat", "--version"], ["sed", "--version"], ["awk", "-W", "version"],
                 ["grep", "--version"], [sys.executable, "--version"]):
        try:
            r = subprocess.run(argv, capture_output=True, text=True, timeout=10)
            first = (r.stdout or r.stderr).splitlines()[0]
        except (OSError, IndexError, subprocess.TimeoutExpired):
            first = "not found"
        out.append(f"`{argv[0] if argv[0] != sys.executable else 'python3'}`: {first}")
    return out


def uses(counter):
    """What the run uses beyond the builds and the tools it races, and what
    it does without each: (Debian package, what for, found or what is lost)."""
    return [("linux-perf", "`perf` counts each tool's output calls",
             "found" if counter == "perf" else "not usable here: strace counts them" if counter else
             "not usable here, and no strace: the calls are not counted"),
            ("strace", "counts the calls where perf may not read the system call tracepoints",
             "found" if shutil.which("strace") else "not found"),
            ("musl-tools", f"`{MUSL_CC}` makes the static musl build, whose start-up is a goal",
             "found" if shutil.which(MUSL_CC) else "not found: that goal is not measured")]
