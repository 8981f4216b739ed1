# SPDX-License-Identifier: MIT
"""Runs test classes as one group and says plainly what did not run.

usage: python3 tests/runner.py [CLASS...]   (Content, test_fault_sweep.FaultSweep, ...; none: all)
       python3 tests/runner.py --probe      (what will skip here, and why)

unittest's verbose output first, then one line for each reason that tests
skipped, with how many of the group's tests it cost. ctest shows a group only
as Passed, Failed or Skipped, so the runner exits 77 (the group's
SKIP_RETURN_CODE) when every test skipped and none failed, and writes its
lines to LINE_ECHO_SKIP_DIR, from which ctest's run ends with a summary.
A class that names no module is looked for in every tests/test_*.py.
LINE_ECHO and LINE_ECHO_TINY name the executables, as in testlib.
"""
import importlib
import io
import inspect
import os
import re
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
# Every test module, as tests/CMakeLists.txt finds them to register their classes.
MODULES = tuple(sorted(p.stem for p in HERE.glob("test_*.py")))
SKIPPED = 77
# As much of a failure's message as a console shows beside the others.
MESSAGE_LINES = 6


class Result(unittest.TextTestResult):
    """Counts the tests (or subtests) that passed, which unittest does not keep,
    and tells the failures at the end once each: one fault seen by many tests
    or subtests is one message, with the names of those it failed, in the
    order the tests ran, the simplest first (Loader), where a console shows
    them first."""

    def __init__(self, *args, **kw):
        super().__init__(*args, **kw)
        self.passed = 0
        self.order = {}

    def startTest(self, test):
        super().startTest(test)
        self.order.setdefault(test.id(), len(self.order))

    def addSuccess(self, test):
        super().addSuccess(test)
        self.passed += 1

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is None:
            self.passed += 1

    def printErrors(self):
        if self.dots or self.showAll:
            self.stream.writeln()
        # By test and the line that failed: its subtests that fail there are
        # one fault, told by the shortest of their messages.
        told = {}
        for kind, found in (("ERROR", self.errors), ("FAIL", self.failures)):
            for test, trace in found:
                case = getattr(test, "test_case", test)
                told.setdefault((kind, case.id(), where(trace)), []).append((test, message(trace)))
        faults = []
        for (kind, name, at), tests in told.items():
            said = min((m for _, m in tests), key=len)
            cases = [t._subDescription() for t, _ in tests if hasattr(t, "_subDescription")]
            which = ""
            if cases:
                which = f" {cases[0]}" + (f" and {len(cases) - 1} more of its cases" if len(cases) > 1 else "")
            faults.append(((self.order.get(name, len(self.order)), len(said)), f"{kind}: {name.split('.', 1)[-1]}{which}, at {at}", said))
        for _, head, said in sorted(faults, key=lambda fault: fault[0]):
            self.stream.writeln(head)
            lines = said.splitlines()
            for line in lines[:MESSAGE_LINES]:
                self.stream.writeln(f"  {line[:240]}")
            if len(lines) > MESSAGE_LINES:
                self.stream.writeln(f"  ... ({len(lines)} lines)")
        self.stream.flush()


def message(trace):
    """What the failure said: the traceback's last exception, without the frames,
    and of unittest's comparison only its first line (the values, shortened)
    and the test's own words, not the diff of their pretty-printed forms."""
    lines = trace.rstrip("\n").split("\n")
    start = max((i for i, line in enumerate(lines) if re.match(r"^[A-Za-z_.]*(Error|Exception|Exit)\b", line)), default=0)
    lines = lines[start:]
    if re.match(r"^AssertionError: \w+ differ: ", lines[0]) and "" in lines:
        words = lines[-1].split(" : ", 1)
        return lines[0] + (f" : {words[1]}" if len(words) == 2 else "")
    return "\n".join(lines).strip()


def where(trace):
    """The line of the test that failed, as file:line: not that of a helper that fails for it."""
    found = [(f, n) for f, n, function in re.findall(r'File "([^"]*/test_[^"/]*)", line (\d+), in (\w+)', trace)
             if not function.startswith("fail_")]
    return f"{Path(found[-1][0]).name}:{found[-1][1]}" if found else "(no line of a test module)"


class Loader(unittest.TestLoader):
    """A class's tests in the order they are written, the simplest first, not by name."""

    def getTestCaseNames(self, testCaseClass):
        names = super().getTestCaseNames(testCaseClass)
        return sorted(names, key=lambda n: getattr(getattr(testCaseClass, n), "__code__", None).co_firstlineno
                      if hasattr(getattr(testCaseClass, n), "__code__") else 0)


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
    import testlib
    import traces
    reasons = {"the tests that trace the program": traces.strace_refusal(),
               "what mounts in a private namespace (Isolation's two file systems, the packaging checks that hide tools)":
                   testlib.namespace_refusal(),
               "the unreadable file as root": testlib.nobody_refusal(),
               "the tests on a terminal": testlib.pty_refusal(),
               "the tests on a TCP socket": testlib.tcp_refusal()}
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
    if skip_dir:
        # The folder of this run of ctest, whose process started this one.
        skip_dir = os.path.join(skip_dir, str(os.getppid()))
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
    suite = Loader().loadTestsFromNames(names)
    # Under ctest, whose log shows a group only when it fails, a line for each
    # test that passed only hides the failures.
    if skip_dir:
        # unittest's closing lines say again what the failures and the summary say.
        out = io.StringIO()
        result = unittest.TextTestRunner(stream=out, verbosity=1, resultclass=Result).run(suite)
        closing = re.compile(r"^(-{70}|Ran \d+ tests? in .*|OK( \(.*\))?|FAILED \(.*\)|)$")
        print("\n".join(line for line in out.getvalue().splitlines() if not closing.match(line)), flush=True)
    else:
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
