# SPDX-License-Identifier: MIT
"""Runs test classes as one group and says plainly what did not run.

usage: python3 tests/runner.py [CLASS...]   (Content, test_fault_sweep.FaultSweep, ...; none: all)
       python3 tests/runner.py --probe      (what will skip here, and why)

unittest's verbose output first, then one line for each reason that tests
skipped, with how many of the group's tests it cost. ctest shows a group only
as Passed, Failed or Skipped, so the runner exits 77 (the group's
SKIP_RETURN_CODE) when every test skipped and none failed, and writes its
lines to LINE_ECHO_SKIP_DIR, from which ctest's run ends with a summary.
A class that names no module is looked for in test_line_echo and test_fault_sweep.
LINE_ECHO and LINE_ECHO_TINY name the executables, as in test_line_echo.
"""
import importlib
import inspect
import os
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
MODULES = ("test_line_echo", "test_fault_sweep")
SKIPPED = 77


class Result(unittest.TextTestResult):
    """Counts the tests (or subtests) that passed, which unittest does not keep."""

    def __init__(self, *args, **kw):
        super().__init__(*args, **kw)
        self.passed = 0

    def addSuccess(self, test):
        super().addSuccess(test)
        self.passed += 1

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is None:
            self.passed += 1


def full_name(name):
    if "." in name or name in MODULES:
        return name
    for module in MODULES:
        if hasattr(importlib.import_module(module), name):
            return f"{module}.{name}"
    raise SystemExit(f"runner: no test class {name} in {', '.join(MODULES)}")


def unregistered(registered):
    """The test classes of our modules that ctest does not run, if it told us what it runs."""
    missing = []
    for module in MODULES:
        for name, cls in inspect.getmembers(importlib.import_module(module), inspect.isclass):
            if issubclass(cls, unittest.TestCase) and cls.__module__ == module and name not in registered:
                missing.append(f"{module}.{name}")
    return missing


def skip_details(result):
    """One line for each reason: how many of the tests it skipped, which, and why."""
    by_reason = {}
    for test, reason in result.skipped:
        # A subtest, or a class or module that skipped as a whole.
        case = getattr(test, "test_case", test)
        by_reason.setdefault(reason, set()).add(getattr(case, "_testMethodName", None) or str(case))
    if result.passed == 0 and len(by_reason) == 1:
        return [f"skipped: {reason}" for reason in by_reason]
    return [f"{len(names)} of {result.testsRun} tests skipped ({', '.join(sorted(names))}): {reason}"
            for reason, names in by_reason.items()]


def record(skip_dir, group, details):
    """Leaves the lines for the summary at the end of ctest's run, one
    "GROUP<tab>DETAIL" a line, in characters that CMake's lists keep."""
    os.makedirs(skip_dir, exist_ok=True)
    clean = str.maketrans({";": ",", "[": "(", "]": ")", "\t": " ", "\n": " "})
    Path(skip_dir, f"{group}.txt").write_text("".join(f"{group}\t{d.translate(clean)}\n" for d in details))


def probe():
    """What will skip here, and why, as far as it can be told before the build."""
    import test_line_echo as t
    reasons = {"the tests that trace the program": t.strace_refusal(),
               "what mounts in a private namespace (Isolation's two file systems, the packaging checks that hide tools)":
                   t.namespace_refusal(),
               "the unreadable file as root": t.nobody_refusal()}
    for what, why in reasons.items():
        if why:
            print(f"{what} will skip: {why}")
    return 0


def main(names):
    sys.path.insert(0, str(HERE))
    if names == ["--probe"]:
        return probe()
    group = os.environ.pop("LINE_ECHO_GROUP", None) or " ".join(names) or "all"
    skip_dir = os.environ.pop("LINE_ECHO_SKIP_DIR", None)
    registered = os.environ.pop("LINE_ECHO_REGISTERED", None)
    if any(n.startswith("-") for n in names):
        print(__doc__, file=sys.stderr)
        return 2
    names = [full_name(n) for n in names] or list(MODULES)
    if registered is not None:
        missing = unregistered(set(registered.split()))
        if missing:
            print(f"FAIL: test classes that ctest does not run: {', '.join(missing)}. Each class is registered when "
                  "CMake configures: re-run cmake, and derive test classes from unittest.TestCase directly.", file=sys.stderr)
            return 1
    suite = unittest.defaultTestLoader.loadTestsFromNames(names)
    result = unittest.TextTestRunner(verbosity=2, resultclass=Result).run(suite)
    details = skip_details(result)
    for detail in details:
        print(f"SKIP: {group}: {detail}", flush=True)
    if skip_dir and details:
        record(skip_dir, group, details)
    if not result.wasSuccessful():
        return 1
    if result.passed == 0:
        if not result.skipped:
            print("FAIL: no test ran", file=sys.stderr)
            return 1
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
