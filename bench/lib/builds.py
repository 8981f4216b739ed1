# SPDX-License-Identifier: MIT
"""The builds that the benchmark races, the tools it races them against, and
what else a run uses."""
import shutil
import subprocess
import sys
from pathlib import Path

from .goals import OLD
from .progress import step
from .sources import HERE, ROOT

PY_PEER = ("import sys\nout = sys.stdout.buffer\n"
           "for line in open('myFileIn.txt', 'rb'):\n    out.write(line)\n    out.flush()\n")
sys.path.insert(0, str(ROOT / "cmake"))
from targets import target  # noqa: E402

# The musl build's compiler, and the package that has it.
MUSL_CC, MUSL_PACKAGE = (target("musl")[c] for c in ("compiler", "package"))


def sh(*argv, **kw):
    return subprocess.run(argv, check=True, **kw)


HARDENED = ["-DLINE_ECHO_HARDENING=ON"]


def build(tmp):
    """Every build in the run's temporary folder, so that nothing is left in the clone."""
    unhardened = "-DLINE_ECHO_HARDENING=OFF"
    stubs = f"-include {HERE / 'stub-writes.h'}"
    builds = [("line-echo", "hardened", HARDENED),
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
        bins[name] = cmake_build(ROOT, tmp / "build" / folder, options)

    for name in ("measure", "floor", "stream"):
        step(f"building bench/{name}.cpp")
        out = tmp / name
        sh("c++", "-O2", "-std=c++20", "-Wall", "-Wextra", "-o", str(out), str(HERE / f"{name}.cpp"))
        bins[name] = out
    return bins


def cmake_build(source, bdir, options):
    sh("cmake", "-S", str(source), "-B", str(bdir), "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF", *options,
       stdout=subprocess.DEVNULL)
    sh("cmake", "--build", str(bdir), "--target", "line-echo", stdout=subprocess.DEVNULL)
    return bdir / "line-echo"


def old_build(tmp, against):
    """The build that --against names, a build folder that holds a
    line-echo or a git revision, which is built as line-echo is, in the
    run's temporary folder: (the program, what the report calls it)."""
    folder = Path(against)
    if (folder / "line-echo").is_file():
        return folder.resolve() / "line-echo", f"the build in a folder named `{folder.resolve().name}`"
    commit = revision(against)
    if commit is None:
        raise SystemExit(f"--against {against}: neither a build folder that holds a line-echo nor a git revision")
    step(f"building line-echo at {against} ({commit})")
    source, archive = tmp / "against", tmp / "against.tar"
    source.mkdir()
    sh("git", "-C", str(ROOT), "archive", "--format=tar", "-o", str(archive), commit)
    sh("tar", "-xf", str(archive), "-C", str(source))
    archive.unlink()
    named = commit if against == commit else f"`{against}` ({commit})"
    return cmake_build(source, tmp / "build" / "old", HARDENED), named


def revision(rev):
    """A git revision's short hash, or None where it names no commit."""
    got = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--verify", "--quiet", "--short", f"{rev}^{{commit}}"],
                         capture_output=True, text=True)
    return got.stdout.strip() if got.returncode == 0 else None


def working_tree():
    """The new build's sources, as the report names them."""
    head = revision("HEAD")
    if head is None:
        return "these sources"
    changed = subprocess.run(["git", "-C", str(ROOT), "status", "--porcelain", "--untracked-files=no"],
                             capture_output=True, text=True).stdout.strip()
    return f"the working tree at {head}" + (", with changes not committed" if changed else "")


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
        **({OLD: [str(bins[OLD])]} if OLD in bins else {}),  # with --against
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
    it does without each: (Debian package, what for, installed or what is lost)."""
    perf, strace, musl = (shutil.which(t) for t in ("perf", "strace", MUSL_CC))
    unread = "installed, but it may not read the system call tracepoints here"
    return [("linux-perf", "`perf` counts each tool's output calls",
             "installed" if counter == "perf" else
             f"{unread}: strace counts them" if perf and strace else
             f"{unread}, and strace is not installed: the calls are not counted" if perf else
             "not installed: strace counts them" if strace else
             "not installed, nor is strace: the calls are not counted"),
            ("strace", "counts the calls where perf is not installed or may not read the system call tracepoints",
             "installed" if strace else "not installed"),
            (MUSL_PACKAGE, f"`{MUSL_CC}` makes the static musl build, whose start-up is a goal",
             "installed" if musl else "not installed: that goal is not measured")]


def missing(uses):
    return [package for package, _, state in uses if state.startswith("not installed")]
