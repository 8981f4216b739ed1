# SPDX-License-Identifier: MIT
"""The benchmark's own code, on saved figures (bench-figures.json, from a
short run of bench/run.py --against), never on timings of the machine it
runs on: every goal's verdicts, the tally, the pairing of two builds, the
report's template, the chart and the console's last lines.

usage: python3 tests/bench_check.py
"""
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

from lib import builds, goals, results  # noqa: E402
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
        for call in OUTPUT_CALLS:
            self.assertIn(f"`{call.removesuffix('64')}`", term, "bench/lib/runs.py counts it")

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


class Guide(unittest.TestCase):
    def test_the_guide_gives_every_bound_that_the_goals_have(self):
        text = (HERE.parent / "CONTRIBUTING.md").read_text()
        prose = " ".join(text.split("\n## The benchmark\n", 1)[1].split("\n## ", 1)[0].split())
        for g in goals.GOALS:
            for b in g.bound.values() if isinstance(g.bound, dict) else (g.bound,):
                number = re.search(r"\d+(\.\d+)?", g.shown.format(b)).group()
                self.assertTrue(re.search(rf"(?<![\d.]){re.escape(number)}(?![\d.])", prose),
                                f"CONTRIBUTING.md, The benchmark: no bound {number} of the goal {g.name!r}, "
                                f"which bench/lib/goals.py gives")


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
