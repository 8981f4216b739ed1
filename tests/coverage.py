# SPDX-License-Identifier: MIT
"""The branches of main.cpp that the behaviour tests take, and those that
the proof takes, from a build counted by gcov; every branch that one of them
does not take is listed, with the reason that tests/untaken.txt gives for it.

usage: python3 tests/coverage.py [BUILD_DIR]   (default: build-coverage)

It configures BUILD_DIR as a developers' build with --coverage, runs the
behaviour groups, then the proof's runs (label proof), and reads each run's
counts with gcovr. Under coverage the traced tests' verdicts are not the
tests' own: the counts are written by the compiler's runtime, with calls and
writes of its own after main returns (tests/traces.py leaves them out of a
trace, but a fault injected into every later write meets them too). The
report is of the branches taken, whatever the verdicts.

It exits 1 where a branch not taken has no reason in tests/untaken.txt, or a
reason there names a line whose branches are all taken now.
"""
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
UNTAKEN = SOURCE / "tests" / "untaken.txt"
# (name, what ctest runs for it)
RUNS = (("behaviour tests", ["-L", "^behaviour$"]), ("proof", ["-L", "^proof$"]))


def sh(*argv, **kw):
    print("+", " ".join(map(str, argv)), file=sys.stderr, flush=True)
    return subprocess.run(argv, **kw)


def reasons():
    """{(run, line text): why} from tests/untaken.txt."""
    table = {}
    for number, line in enumerate(UNTAKEN.read_text().splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) != 3 or fields[0] not in {name for name, _ in RUNS}:
            raise SystemExit(f"{UNTAKEN.name}:{number}: not RUN<tab>LINE<tab>WHY with RUN one of "
                             f"{', '.join(name for name, _ in RUNS)}")
        table[(fields[0], fields[1].strip())] = fields[2]
    return table


def branches(report):
    """{line number: [count of each branch]} of main.cpp in one build's report."""
    return {line["line_number"]: [b["count"] for b in line["branches"] if not b.get("throw")]
            for entry in report["files"] if Path(entry["file"]).name == "main.cpp"
            for line in entry["lines"] if line["branches"]}


def untaken(builds):
    """{line number: (branches not taken, branches)} over several builds of
    main.cpp. Their blocks differ, and with them the branches that the
    compiler leaves in a line: a line is judged by the build that takes the
    most of its branches."""
    best = {}
    for counts in builds:
        for number, line in counts.items():
            missed = sum(1 for c in line if c == 0)
            if number not in best or missed < best[number][0]:
                best[number] = (missed, len(line))
    return {number: b for number, b in best.items() if b[0]}


def add_up(apart, build):
    """Adds the counts that runs wrote apart to the build's own; returns how
    many runs could not write theirs whole (a fault met the runtime's calls)."""
    total, spoiled = None, 0
    for run in sorted(apart.iterdir()):
        if not any(run.rglob("*.gcda")):
            spoiled += 1
            continue
        if total is not None:
            merged = apart / f"{run.name}.sum"
            if subprocess.run(["gcov-tool", "merge", "-o", merged, total, run], capture_output=True).returncode:
                spoiled += 1
                continue
            run = merged
        total = run
    if total is None:
        return spoiled
    # The build's own counts, apart from the runs' folder, which lies below it.
    own = apart / "build"
    for counts in build.rglob("*.gcda"):
        if apart not in counts.parents:
            (own / counts.relative_to(build)).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(counts, own / counts.relative_to(build))
    merged = apart / "build.sum"
    # gcov-tool merges nothing into a folder without counts.
    if not own.exists():
        merged = total
    elif subprocess.run(["gcov-tool", "merge", "-o", merged, own, total], capture_output=True).returncode:
        raise SystemExit("coverage: gcov-tool could not add the runs' counts to the build's")
    for counts in merged.rglob("*.gcda"):
        shutil.copyfile(counts, build / counts.relative_to(merged))
    return spoiled


def main(args):
    if any(a.startswith("-") for a in args) or len(args) > 1:
        print(__doc__, file=sys.stderr)
        return 2
    for tool in ("gcovr", "gcov-tool", "cmake", "ctest"):
        if not shutil.which(tool):
            print(f"coverage: {tool} is not installed", file=sys.stderr)
            return 2
    build = Path(args[0] if args else SOURCE / "build-coverage").resolve()
    jobs = str(len(os.sched_getaffinity(0)))
    configure = ["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_CXX_FLAGS=--coverage",
                 "-DLINE_ECHO_DEVELOPER_TESTS=ON"]
    for step in (configure, ["cmake", "--build", build, "-j", jobs]):
        done = sh(*step, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode:
            print(done.stdout, file=sys.stderr)
            return 1
    source = (SOURCE / "main.cpp").read_text().splitlines()
    why = reasons()
    used, problems, summary = set(), [], []
    # The runs that write their counts apart (tests/traces.py) write them
    # each below a folder of its own here, as they lie below the build.
    apart = build / "coverage-runs"
    env = {**os.environ, "LINE_ECHO_COVERAGE": str(apart)}
    for name, selection in RUNS:
        for counts in build.rglob("*.gcda"):
            counts.unlink()
        shutil.rmtree(apart, ignore_errors=True)
        apart.mkdir()
        ran = sh("ctest", "--test-dir", build, *selection, "-j", jobs, env=env, stdout=subprocess.PIPE, text=True)
        failed = re.findall(r"^\s*\d+ - (\S+) \(Failed\)", ran.stdout, re.M)
        spoiled = add_up(apart, build)
        # One report for each build of main.cpp that has counts: the
        # programs' objects, not those of CMake's probes of the compiler, nor
        # the sanitizers' build, whose branches are the sanitizers' checks.
        builds = []
        for objects in sorted({c.parent for c in build.rglob("*.gcda")
                               if not re.search(r"CompilerId|sanitized", str(c)) and apart not in c.parents}):
            out = objects / "coverage.json"
            if sh("gcovr", "-r", SOURCE, "--filter", str(SOURCE / "main.cpp"), "--exclude-throw-branches",
                  "--json", out, objects).returncode:
                return 1
            builds.append(branches(json.loads(out.read_text())))
        missing = untaken(builds)
        lines = {n for counts in builds for n in counts}
        summary.append(f"{name}: {len(builds)} builds of main.cpp; {len(lines) - len(missing)} of its {len(lines)} "
                       "lines with branches take every one of them in one build at least"
                       + (f"; failed under coverage: {', '.join(failed)}" if failed else "")
                       + (f"; {spoiled} runs whose faults met the runtime's own calls could not write their counts"
                          if spoiled else ""))
        print(f"\n{summary[-1]}; the others:")
        for number, (missed, count) in sorted(missing.items()):
            text = source[number - 1].strip()
            reason = why.get((name, text))
            used.add((name, text))
            print(f"  main.cpp:{number}: {missed} of {count}: {text}")
            print(f"      {reason or 'NO REASON GIVEN in tests/untaken.txt'}")
            if not reason:
                problems.append(f"{name}: main.cpp:{number} ({text}) has branches not taken, and no reason")
    for (name, text) in sorted(set(why) - used):
        problems.append(f"{name}: tests/untaken.txt gives a reason for \"{text}\", whose branches are all taken now")
    print("\n" + "\n".join(summary))
    for problem in problems:
        print(f"FAIL: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
