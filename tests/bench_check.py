# SPDX-License-Identifier: MIT
"""The benchmark's own code, on saved figures (bench-figures.json, from a
short run of bench/run.py --against), never on timings of the machine it
runs on: every goal's verdicts, the tally, the pairing of two builds, the
report's template, the chart and the console's last lines.

usage: python3 tests/bench_check.py
"""
import contextlib
import copy
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path
from unittest import mock

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "bench"))

import lib  # noqa: E402
from lib import builds, goals, report as report_module, results, sources  # noqa: E402
from lib.chart import svg  # noqa: E402
from lib.report import console, report, tally  # noqa: E402
from lib.runs import OUTPUT_CALLS  # noqa: E402

FIGURES = HERE / "bench-figures.json"
BENCH = HERE.parent / "bench"
# What the saved figures give, goal by goal, in the order of its places.
VERDICTS = {
    "floor": ["met", "missed", "undecided", "undecided"] + ["met"] * 8,
    "peers": ["met", "undecided", "met", "met", "met", "met"],
    "cat": ["met", "met", "undecided", "undecided", "undecided", "met", "met", "met"],
    "append": ["undecided", "missed", "met", "undecided"],
    "writes": ["met", "met"],
    "memory": ["met"],
    "hardening": ["met", "undecided"],
    "musl start-up": ["met"],
}
TALLY = "36 goals: 25 met, 9 undecided, 2 missed"
COMPARED = {"faster": 1, "slower": 0, "undecided": 23}


class Figures(unittest.TestCase):
    def setUp(self):
        self.f = results.load(FIGURES)

    def words(self, f=None):
        out = {}
        for v in goals.verdicts(f or self.f):
            out.setdefault(v.goal.name, []).append(v.word)
        return out

    def test_every_goal_is_judged_as_its_figures_say(self):
        self.assertEqual(self.words(), VERDICTS)

    def test_tally(self):
        self.assertEqual(tally(goals.verdicts(self.f)), TALLY)

    def test_a_reference_stopped_at_the_bound_took_longer(self):
        def at(name, place):
            return [v for v in goals.verdicts(self.f) if v.goal.name == name and v.place == place]

        self.assertEqual([v.word for v in at("peers", ("short", "pipe"))], ["undecided"])
        self.assertEqual([v.word for v in at("floor", ("log", "null"))], ["missed"])
        for tool in goals.flushing("pipe", self.f.tools):
            self.f.rows[("short", "pipe", tool)] = None
        self.f.rows[("log", "null", "floor")] = None
        peers, floor = at("peers", ("short", "pipe")), at("floor", ("log", "null"))
        self.assertEqual([v.word for v in peers + floor], ["met", "met"])
        self.assertIn("awk fflush > bound", peers[0].value)
        self.assertEqual(floor[0].value, "floor stopped at the bound")

    def test_a_goal_without_its_figures_fails_loudly(self):
        for cut in (lambda f: f.pairs.pop((("mib", "disk append", "line-echo"), ("mib", "disk", "line-echo"))),
                    lambda f: f.start.pop("line-echo (static musl)"),
                    lambda f: f.hardening.pop("pipe"),
                    lambda f: f.rows.pop(("log", "null", "floor"))):
            f = copy.deepcopy(self.f)
            cut(f)
            with self.subTest(cut=cut), self.assertRaisesRegex(SystemExit, "cannot be judged"):
                goals.verdicts(f)

    def test_a_goal_with_no_place_in_the_run_fails_loudly(self):
        nowhere = goals.GOAL["append"]._replace(modes=("an output this run did not have",))
        with self.assertRaisesRegex(SystemExit, "'append' has no place"):
            goals.verdicts(self.f, goals.GOALS + (nowhere,))

    def test_a_goal_whose_tool_is_not_installed_is_not_measured(self):
        self.f.missing.append("musl-tools")
        del self.f.start["line-echo (static musl)"]
        self.assertEqual(self.words(), {**VERDICTS, "musl start-up": ["not measured"]})
        self.f.counter = None
        self.assertEqual(self.words()["writes"], ["not measured"] * 2)

    def test_the_calls_beyond_one_per_line_in_one_unit(self):
        writes = [v for v in goals.verdicts(self.f) if v.goal.name == "writes"]
        lines = self.f.inputs["short"]["lines"]
        self.f.rows[("short", "pipe", "line-echo")]["writes"] = lines + 9
        self.assertEqual(writes[0].value.count("+1 to"), len(self.f.modes))
        after = [v for v in goals.verdicts(self.f) if v.goal.name == "writes"]
        self.assertEqual((after[0].word, after[0].value.endswith("at most +9")), ("missed", True))

    def test_new_over_old_in_every_cell(self):
        compared = goals.comparisons(self.f)
        self.assertEqual(len(compared), len(self.f.inputs) * len(self.f.modes))
        self.assertEqual({w: [c[3] for c in compared].count(w) for w in COMPARED}, COMPARED)
        iname, mode, s, word = compared[0]
        s["iv"] = [0.9, 0.99]
        self.assertEqual(goals.comparisons(self.f)[0][3], "faster")
        s["iv"] = [1.01, 1.1]
        self.assertEqual(goals.comparisons(self.f)[0][3], "slower")


class Report(unittest.TestCase):
    def setUp(self):
        self.f = results.load(FIGURES)
        self.verdicts = goals.verdicts(self.f)

    def test_the_report_gives_every_verdict_and_the_pairing(self):
        md = report(self.f, self.verdicts)
        self.assertNotIn("${", md)
        self.assertIn(f"**{TALLY}**", md)
        table = [line for line in md.splitlines() if line.startswith("| ") and line.endswith(" |")]
        for v in self.verdicts:
            self.assertTrue(any(line.startswith(f"| {report_word(v.word)} | {v.goal.what} | {v.where} | {v.value} |")
                                for line in table), v)
        self.assertIn("## Against the old build", md)
        self.assertIn(f"**24 inputs and outputs: {COMPARED['faster']} faster", md)
        self.assertEqual(len(re.findall(r"^\| .* \| (faster|slower|undecided) \|$", md, re.M)), 24)

    def test_the_report_names_every_output_call_that_is_counted(self):
        term = next(line for line in report(self.f, self.verdicts).splitlines() if line.startswith("- **writes/line**"))
        for call in self.f.sources["output_calls"]:
            self.assertIn(f"`{call.removesuffix('64')}`", term, "the run counted it")

    def test_the_report_states_the_figures_of_the_code_as_its_run_recorded_them(self):
        """Each figure made other than the run's: a report that still says
        the old one wrote it by hand, or took it from the sources as they
        are now."""
        self.f.sources.update({"block": 3 << 20, "held": 5, "pipe": 96 << 10, "window": 32, "confidence": 0.9,
                               "quick_scale": 7, "looks": [5], "output_calls": ["write", "splice"]})
        self.f.sources["hardening"]["fortify"] = [4, 1]
        md = report(self.f, self.verdicts)
        self.f.opts.quick = True
        md = " ".join((md + report(self.f, self.verdicts)).split())
        for said in ("inputs 7 times smaller", "holds 5 bytes when the tool opens it", "grow theirs to 96 KiB",
                     "standard output to 96 KiB, as line-echo", "longer than line-echo's 3 MiB block",
                     "longer than the 3 MiB block", "newlines of 32 bytes at once",
                     "with a 90% interval of that median", "the 90% interval of its ratio",
                     "`-D_FORTIFY_SOURCE=4` (level 1 where the compiler lacks what level 4 needs)",
                     "judged after rounds 5.", "output calls (`write`, `splice`) over the lines",
                     "appending to a file of 5 bytes over its time"):
            self.assertTrue(said in md, f"the report no longer says {said!r}, made of the figures patched in")
        for stale in re.finditer(r"\b(95 ?%|128 KiB|holds 3 bytes|16 times|64 bytes|"
                                 r"_FORTIFY_SOURCE=[23]|rounds 6\.|`vmsplice`)", md):
            self.fail(f"the report still says {stale.group()!r}: {md[stale.start() - 60:stale.end() + 20]!r}")

    def test_the_report_and_the_chart_take_no_figure_of_the_code_as_it_is_now(self):
        """The code's figures changed wherever a module of the benchmark
        holds them, as a change of the sources would: a report made again
        from old figures is the one it was."""
        now = {"BLOCK": 3 << 20, "HELD": 5, "PIPE": 96 << 10, "WINDOW": 32, "FORTIFY": (4, 1), "CONFIDENCE": 0.9,
               "LOOKS": (5,), "QUICK_SCALE": 7, "OUTPUT_CALLS": ("write",),
               "HARDENING": {"pie": False, "compile": ["-fmade-up"], "link": ["origin"], "fortify": [4, 1]}}
        held = [(module, name) for module in vars(lib).values() if isinstance(module, type(lib))
                for name in now if hasattr(module, name)]
        self.assertIn((sources, "PIPE"), held, "this check no longer finds where the benchmark holds the figures")
        for quick in (False, True):
            self.f.opts.quick = quick
            self.f.sources["quick_scale"] = 16 if quick else None
            was = report(self.f, self.verdicts), svg(self.f, self.verdicts)
            with contextlib.ExitStack() as patched:
                for module, name in held:
                    patched.enter_context(mock.patch.object(module, name, now[name]))
                got = report(self.f, self.verdicts), svg(self.f, self.verdicts)
            for name, a, b in zip(("RESULTS.md", "goals.svg"), was, got):
                differs = first_difference(a, b)
                with self.subTest(quick=quick, name=name):
                    if differs:
                        self.fail(f"{name} follows the code as it is now, not the run's figures: made with the "
                                  f"code's figures changed, it differs at {differs}")

    def test_the_report_names_the_hardening_that_its_run_recorded(self):
        self.f.sources["hardening"] = {"pie": False, "compile": ["-fmade-up", "-fcf-protection"], "link": ["origin"],
                                       "fortify": [4, 1]}
        md = " ".join(report(self.f, self.verdicts).split())
        said = ("hardened with those of `-fmade-up`, `-fcf-protection` (x86), `-D_FORTIFY_SOURCE=4` (level 1 where the "
                "compiler lacks what level 4 needs) and `-z origin` that the compiler and the linker take")
        self.assertIn(said, md, "the hardening as the run's figures give it")
        for flag in ("PIE", "-fstack-protector-strong", "-fstack-clash-protection", "-mbranch-protection", "relro"):
            self.assertNotIn(flag, md[md.index("## Cost of the hardening"):], "a flag that the run did not have")

    def test_without_against_nor_verdicts(self):
        self.f.against = None
        self.f.opts.quick = True
        md = report(self.f, self.verdicts)
        self.assertNotIn("${", md)
        self.assertNotIn("Against the old build", md)
        self.assertNotIn(TALLY, md)
        self.assertEqual(md.count("| trial, no verdict |"), len(self.verdicts))

    def test_the_chart_draws_every_goal_of_the_rounds_and_the_builds(self):
        chart = ET.fromstring(svg(self.f, self.verdicts))
        dots = chart.findall("{http://www.w3.org/2000/svg}circle/{http://www.w3.org/2000/svg}title")
        self.assertEqual(len(dots), sum(1 for v in self.verdicts if v.stat))

    def test_the_chart_gives_the_confidence_of_the_statistic(self):
        self.f.sources["confidence"] = 0.9
        self.assertIn("bar: its 90% interval;", svg(self.f, self.verdicts))

    def test_the_console_ends_with_the_tally_and_every_goal_not_met(self):
        lines = console(self.f, self.verdicts)
        self.assertEqual(lines[0], TALLY)
        for v in self.verdicts:
            said = [line for line in lines if line.startswith(f"{v.word}: {v.goal.what}, {v.where}: ")]
            self.assertEqual(len(said), v.word in ("missed", "undecided"), v)
            if said:
                self.assertTrue(said[0].endswith(f"{v.value}; goal {v.goal.shown.format(v.bound)}"), said[0])
        self.assertTrue(any(line.startswith("new/old, against 3b4a65d: 24 inputs and outputs:") for line in lines))
        self.assertEqual(sum(line.startswith(("slower: new/old", "undecided: new/old")) for line in lines),
                         COMPARED["slower"] + COMPARED["undecided"])

    def test_figures_read_back_as_saved(self):
        with tempfile.TemporaryDirectory() as t:
            again = Path(t) / "figures.json"
            results.save(self.f, again)
            self.assertEqual(again.read_text(), FIGURES.read_text())


    def test_figures_lacking_what_the_report_is_made_of_fail_loudly(self):
        with tempfile.TemporaryDirectory() as t:
            older = Path(t) / "figures.json"
            older.write_text(re.sub(r'\n "sources": \{.*?\n \},', "", FIGURES.read_text(), flags=re.S))
            self.assertNotIn('"sources"', older.read_text(), "this check no longer cuts the figures of the code")
            with self.assertRaisesRegex(SystemExit, "lacking sources, .* run the benchmark again"):
                results.load(older)


class Committed(unittest.TestCase):
    def test_the_committed_report_and_chart_are_made_of_the_committed_figures(self):
        """bench/run.py --from, as a reader would run it, from another folder
        and in another locale and time zone: the date and the machine are
        figures, so nothing of this machine may enter."""
        with tempfile.TemporaryDirectory() as t:
            out = Path(t)
            shutil.copy(BENCH / "figures.json", out / "figures.json")
            env = {**os.environ, "LC_ALL": "C", "TZ": "Pacific/Kiritimati"}
            made = subprocess.run([sys.executable, str(BENCH / "run.py"), "--from", str(out / "figures.json")],
                                  cwd=t, env=env, capture_output=True, text=True)
            self.assertEqual(made.returncode, 0, made.stderr)
            for name in ("RESULTS.md", "goals.svg", "figures.json"):
                differs = first_difference((BENCH / name).read_text(), (out / name).read_text())
                with self.subTest(name=name):
                    if differs:
                        self.fail(f"bench/{name} is not what `python3 bench/run.py --from bench/figures.json` "
                                  f"makes it, at {differs}: make it again so")


class Sources(unittest.TestCase):
    def test_the_benchmarks_own_cpp_agrees_with_line_echo(self):
        """floor.cpp grows its pipe as line-echo does, and its words and
        measure.cpp's say what the code does."""
        floor = (sources.ROOT / "bench" / "floor.cpp").read_text()
        grown = re.findall(r"\b1 << (\d+)\b", floor)
        self.assertTrue(grown, "bench/floor.cpp no longer grows its pipe as this check reads it")
        for shift in grown:
            self.assertEqual(1 << int(shift), sources.PIPE, "bench/floor.cpp grows its pipe to another size than "
                                                            "main.cpp grows line-echo's")
        for path, pattern, want in (("bench/floor.cpp", r"grows a pipe on standard output to (\d+ [KM]iB)",
                                     sources.size_text(sources.PIPE)),
                                    ("bench/measure.cpp", r"that holds (\d+) bytes and is opened to append",
                                     str(sources.HELD))):
            words = re.sub(r"^\s*//", "", (sources.ROOT / path).read_text(), flags=re.M)
            said = re.search(pattern, " ".join(words.split()))
            self.assertTrue(said, f"{path} no longer says it where this check reads ({pattern})")
            self.assertEqual(said.group(1), want, f"{path} says {said.group(1)} in its words, {want} in its code "
                                                  "or line-echo's")

    def test_the_committed_run_had_the_code_as_it_is_now(self):
        """A figure of the code that the committed report states, changed
        since its run, fails until the benchmark runs again: the report
        would tell of code that is no longer so."""
        ran = results.load(BENCH / "figures.json")
        for problem in changed_since(ran.sources, ran.opts):
            with self.subTest(problem=problem):
                self.fail(problem)

    def test_a_figure_of_the_code_changed_since_the_run_is_named_with_its_home(self):
        opts = results.load(BENCH / "figures.json").opts
        recorded = sources.figures(opts)
        with mock.patch.object(sources, "PIPE", 2 * sources.PIPE):
            problems = changed_since(recorded, opts)
        self.assertEqual(len(problems), 1, problems)
        for said in (f"pipe is {2 * sources.PIPE} in main.cpp (want, in grow_pipe), its home",
                     f"the committed run had {sources.PIPE}", "run the benchmark again"):
            self.assertIn(said, problems[0])
        del recorded["window"]
        self.assertEqual(changed_since(recorded, opts),
                         [f"window is {sources.WINDOW} in main.cpp (window), its home, where the committed run had "
                          "none (bench/figures.json, stated in bench/RESULTS.md): run the benchmark again (python3 "
                          "bench/run.py) and commit its figures and report, to report on the change"])

    def test_the_report_names_the_hardening_as_packaging_does(self):
        """The report's words for the hardening of today's sources are
        PACKAGING.md's Build flags: so both follow cmake/hardening.cmake,
        which sources.py reads for the report."""
        said = re.search(r"leave them out: (.*?)\. A flag of the same family", (sources.ROOT / "PACKAGING.md").read_text(),
                         re.S)
        self.assertTrue(said, "PACKAGING.md no longer lists the hardening flags where this check reads them")
        self.assertEqual(report_module.hardening_words(sources.HARDENING), " ".join(said.group(1).split()),
                         "the report names the hardening of cmake/hardening.cmake otherwise than PACKAGING.md")

    def test_a_source_that_no_longer_defines_a_figure_stops_the_reader(self):
        with self.assertRaisesRegex(SystemExit, "main.cpp no longer defines the search's window"):
            sources.defined("main.cpp", r"^constexpr ptrdiff_t window = (\d+) bytes;", "the search's window")


class Uses(unittest.TestCase):
    def test_a_tool_not_installed_is_called_so(self):
        with mock.patch.object(shutil, "which", return_value=None):
            uses = builds.uses(None)
        self.assertEqual({package: state for package, _, state in uses},
                         {"linux-perf": "not installed, nor is strace: the calls are not counted",
                          "strace": "not installed", "musl-tools": "not installed: that goal is not measured"})
        self.assertEqual(builds.missing(uses), ["linux-perf", "strace", "musl-tools"])

    def test_a_tool_installed_that_cannot_count_is_not_called_missing(self):
        with mock.patch.object(shutil, "which", return_value="/usr/bin/true"):
            uses = builds.uses("strace")
        self.assertEqual(uses[0][2], "installed, but it may not read the system call tracepoints here: "
                                     "strace counts them")
        self.assertEqual(builds.missing(uses), [])


# Where the guide states each goal's bound, "{}" standing for it: the words
# that name the goal, so that a bound moved to another goal fails. A goal of
# a bound per output has a place for each.
GUIDE_BOUNDS = {
    "floor": r"`line-echo`'s goal is at most {} times the floor",
    "peers": r"at most {} times the CPU time of every peer that flushes each line",
    "cat": {"null": r"at most {} times its cost to `/dev/null`", "disk": r"{} into a file,",
            "tmpfs": r"{} into a file,", "pipe": r"and {} into a pipe, where"},
    "append": r"Appending the long lines costs at most {} times the same copy into a new file",
    "writes": r"at most {} output calls beyond one per line",
    "memory": r"at most {} of peak resident memory",
    "hardening": r"the hardening at most {} times the unhardened build's CPU time",
    "musl start-up": r"the musl static build's start-up at most {} times the dynamic build's",
}


class Guide(unittest.TestCase):
    def test_the_guide_gives_each_goals_bound_where_it_names_the_goal(self):
        prose = guide()
        self.assertEqual(sorted(GUIDE_BOUNDS), sorted(g.name for g in goals.GOALS),
                         "a goal of bench/lib/goals.py and where this check finds it in CONTRIBUTING.md")
        for g in goals.GOALS:
            places = GUIDE_BOUNDS[g.name]
            bounds = g.bound if isinstance(g.bound, dict) else {"": g.bound}
            for mode, b in bounds.items():
                pattern = places[mode] if mode else places
                shown = re.search(r"\d+(\.\d+)?( KiB)?", g.shown.format(b)).group()
                with self.subTest(goal=g.name, mode=mode):
                    self.assertTrue(re.search(pattern.format(rf"(?<![\d.]){re.escape(shown)}"), prose),
                                    f"CONTRIBUTING.md, The benchmark: the goal {g.name!r}"
                                    f"{' to ' + mode if mode else ''} has no bound {shown} where it is named "
                                    f"({pattern}), which bench/lib/goals.py gives")

    def test_the_guide_gives_every_bound_that_the_goals_have(self):
        prose = guide()
        for g in goals.GOALS:
            for b in g.bound.values() if isinstance(g.bound, dict) else (g.bound,):
                number = re.search(r"\d+(\.\d+)?", g.shown.format(b)).group()
                self.assertTrue(re.search(rf"(?<![\d.]){re.escape(number)}(?![\d.])", prose),
                                f"CONTRIBUTING.md, The benchmark: no bound {number} of the goal {g.name!r}, "
                                f"which bench/lib/goals.py gives")


def guide():
    """CONTRIBUTING.md's section on the benchmark, its lines run together."""
    text = (HERE.parent / "CONTRIBUTING.md").read_text()
    return " ".join(text.split("\n## The benchmark\n", 1)[1].split("\n## ", 1)[0].split())


def changed_since(recorded, opts):
    """What differs between the figures of the code that the committed run
    recorded and those that the sources define now, each with its home."""
    recorded, now = by_name(recorded), by_name(sources.figures(opts))
    problems = []
    for name in sorted(set(recorded) | set(now)):
        was, is_ = recorded.get(name, "none"), now.get(name, "none")
        if was != is_:
            problems.append(f"{name} is {is_} in {sources.HOMES.get(name, 'no home')}, its home, where the committed "
                            f"run had {was} (bench/figures.json, stated in bench/RESULTS.md): run the benchmark again "
                            "(python3 bench/run.py) and commit its figures and report, to report on the change")
    return problems


def by_name(figures):
    """The figures of the code, one of a group (the hardening's) named
    after it: "hardening.link"."""
    out = {}
    for name, value in figures.items():
        out.update({f"{name}.{key}": v for key, v in value.items()} if isinstance(value, dict) else {name: value})
    return out


def first_difference(committed, made):
    """The first line where two texts differ, as a reader finds it, or None."""
    old, new = committed.splitlines(), made.splitlines()
    for n, (a, b) in enumerate(zip(old, new), 1):
        if a != b:
            return f"line {n}: committed {a!r}, made {b!r}"
    if len(old) != len(new):
        n = min(len(old), len(new)) + 1
        return f"line {n}: " + (f"committed {old[n - 1]!r}, made nothing" if len(old) > len(new) else
                                f"committed nothing, made {new[n - 1]!r}")
    return None if committed == made else "the same lines, but not the same line ends"


def report_word(word):
    return {"met": "met", "missed": "**missed**", "undecided": "*undecided*"}[word]


if __name__ == "__main__":
    unittest.main(verbosity=2)
