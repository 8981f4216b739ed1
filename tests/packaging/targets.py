# SPDX-License-Identifier: MIT
"""For the targets packaging check: cmake/targets.txt, the presets and the
Platforms table of PACKAGING.md agree.

usage: python3 targets.py SOURCE_DIR
"""
import json, re, sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "cmake"))
from targets import targets  # noqa: E402


def main(src):
    rows = targets(f"{src}/cmake/targets.txt")
    presets = json.load(open(f"{src}/CMakePresets.json"))
    problems = []
    def check(ok, what):
        if not ok:
            problems.append(what)
    def parents(p):
        inherits = p.get("inherits", [])
        return [inherits] if isinstance(inherits, str) else inherits
    cross = {p["name"] for p in presets["configurePresets"] if "cross" in parents(p)}
    check(None not in rows, "a row of cmake/targets.txt has too few or too many fields for its columns")
    rows = [r for r in rows if r]
    names = [r["preset"] for r in rows]
    check(len(set(names)) == len(names), "a target is listed twice")
    check(cross == set(names), f"the cross presets {sorted(cross)} are not the targets {sorted(names)}")
    for kind in ("buildPresets", "testPresets"):
        have = {p["name"]: p.get("configurePreset") for p in presets[kind]}
        for name in names:
            check(have.get(name) == name, f"no {kind} entry {name} for the configure preset {name}")
    steps = {p["name"]: [(s["type"], s["name"]) for s in p["steps"]] for p in presets["workflowPresets"]}
    for name in names:
        check(steps.get(name) == [("configure", name), ("build", name), ("test", name)], f"no workflow {name}")
    document = open(f"{src}/PACKAGING.md").read()
    table = document.split("\n## Platforms\n", 1)[1].split("\n## ", 1)[0]
    cells = {}
    for line in table.splitlines():
        c = [x.strip() for x in line.strip().strip("|").split("|")]
        m = re.fullmatch(r"`([^`]+)`", c[1]) if len(c) == 4 else None
        if m:
            cells[m.group(1)] = c
    # The rows above the targets' are this machine's own builds, which the
    # sentence after the table counts.
    lines = [line for line in table.splitlines() if line.startswith("| ") and not line.startswith("| target ")]
    own = next((i for i, line in enumerate(lines) if any(f"| `{n}` |" in line for n in names)), len(lines))
    counted = re.search(r"Every target but the first (\w+) is one line", table)
    said = counted.group(1) if counted else "(no such sentence)"
    check(said == dict(enumerate(("no", "one", "two", "three", "four"))).get(own, str(own)),
          f"PACKAGING.md: the table has {own} rows above the targets', which the sentence after it counts as {said}")
    for r in rows:
        name = r["preset"]
        c = cells.get(name)
        check(c is not None, f"no row for {name} in the Platforms table of PACKAGING.md")
        if c is None:
            continue
        # The table is of CI's machine, an x86-64 one.
        native = "x86_64" in r["runs_on"].split(",")
        # Under an emulator strace would trace the emulator, so the traced tests skip.
        how = "natively, with the fault sweep" if native else f"under `qemu-{r['qemu']}-static`, without the traced tests"
        check(c[2] == how, f"PACKAGING.md, {name}: tested {c[2]!r}, where cmake/targets.txt makes it {how!r}")
        page = re.search(r"(\d+) KiB pages", c[0])
        check(not page or page.group(1) == r["page"],
              f"PACKAGING.md, {name}: {page.group(0) if page else ''}, where cmake/targets.txt gives {r['page']} KiB")
        want = f".deb ({r['deb']}), .rpm ({r['rpm']})" if r["packaged"] == "yes" else "none"
        check(c[3].startswith(want), f"PACKAGING.md, {name}: packages {c[3]!r}, not {want!r}")
    print("\n".join(problems) or f"{len(rows)} targets: presets, workflows and PACKAGING.md agree")
    return 1 if problems else 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1]))
    except KeyError as e:
        sys.exit(f"cmake/targets.txt has no column {e}, which this check reads: its line that begins \"# preset\" names them")
