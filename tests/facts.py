# SPDX-License-Identifier: MIT
"""Every fact of the program that a person reads, held to its one home: each
other place that states it must say what the home says.

usage: python3 tests/facts.py [SOURCE]   (SOURCE: the sources' top; by default this file's)

A fact's home is where it is defined: the message, the input's name and
the copy's cases in the tests' own expectations (testlib.py, test_copy.py),
which are kept apart from the program on purpose; the block and the
long-line length in CMakeLists.txt, from which every build is made; the
pauses and the wait's limit in the tests' model of the waits (traces.py);
the least read, the pipe's size and the search's window in main.cpp; the
exit statuses in the tests that give each one, which the README's table
follows (packaging-readme makes each of its rows), and every other mention
of a status follows that table; each target's facts in cmake/targets.txt,
whose largest page main.cpp's largest page must be; the proof's bounds
where its runs are registered; the least versions where the build asks for
them; the labels where the tests get them; the developer's packages in
.ci/packages. Each place is found by what it says
around the figure, so a sentence may move anywhere in its document; one that
no longer says it where the check looks fails too, for the check to follow
it. History (NEWS.md and the RPM changelog made from it) is left as it was.
"""
import json
import re
import subprocess
import sys
from pathlib import Path

SOURCE = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
HISTORY = {"NEWS.md", "packaging/line-echo.spec"}
TARGETS = SOURCE / "cmake" / "targets.txt"
problems = []


def text(path):
    return (SOURCE / path).read_text(errors="replace")


def home(path, pattern, what):
    """The figure that the pattern's groups find in a fact's home."""
    found = re.search(pattern, text(path), re.M)
    if not found:
        raise SystemExit(f"FAIL: {path} no longer defines {what} as this check reads it ({pattern}): follow it here")
    return found.groups()


def line_of(body, m):
    """The line of body on which a match begins."""
    return body[:m.start()].count("\n") + 1


def words(n):
    """A small count as a sentence says it."""
    return ("no", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten")[n] if n <= 10 else str(n)


def per(n, unit):
    """A figure as a sentence says how often: "second", "2 seconds"."""
    return unit if int(n) == 1 else f"{n} {unit}s"


def held(fact, where, want, places):
    """Each (path, pattern) of places must find at least once, and every time
    the same as want, said as the place says it (a tuple: every group)."""
    for path, pattern in places:
        body = text(path)
        matches = list(re.finditer(pattern, body, re.M))
        if not matches:
            problems.append(f"{path} no longer states {fact} where this check looks ({pattern}), "
                            f"as {where} defines it: follow the text here")
        for m in matches:
            said = m.groups() if isinstance(want, tuple) else " ".join(m.group(1).split())
            if said != want:
                problems.append(f"{path}:{line_of(body, m)} says {fact} is {said!r}, where {where}, its home, says {want!r}")


def everywhere(fact, home_path, name, want, pattern, leave=()):
    """Every mention of the fact in a committed file but its home and
    history, found by pattern, says want: the pattern's first group that
    matched, or the whole match where it has none."""
    where = f"{home_path} ({name})"
    for path in sorted(p for p in SOURCE.rglob("*") if p.is_file() and not ignored(p)):
        rel = path.relative_to(SOURCE).as_posix()
        if rel in HISTORY or rel == home_path or any(re.fullmatch(l, rel) for l in leave):
            continue
        try:
            body = path.read_text()
        except UnicodeDecodeError:
            continue
        for m in re.finditer(pattern, body):
            said = next((g for g in m.groups() if g is not None), m.group(0))
            if said != want:
                problems.append(f"{rel}:{line_of(body, m)} says {fact} is {said!r}, where {where}, its home, says {want!r}")


def copies(testlib):
    """The README's and the manual page's tables of inputs and outputs are
    cases of the tests' own (Content.CASES in test_copy.py)."""
    from test_copy import Content
    cases = dict(Content.CASES)
    readme = text("README.md").split("| input (`myFileIn.txt`) | output |\n|---|---|\n", 1)[-1].split("\n\n", 1)[0]
    rows = [("README.md", [c.strip() for c in line.strip("|").split("|")]) for line in readme.splitlines()]
    page = re.search(r"\n\\fIinput\\fP\|\\fIoutput\\fP\n(.*?)\n\.TE\n", text("line-echo.1.in"), re.S)
    rows += [("line-echo.1.in", line.split("|")) for line in (page.group(1).splitlines() if page else [])]
    for path in ("README.md", "line-echo.1.in"):
        if not any(where == path for where, _ in rows):
            problems.append(f"{path} has no table of inputs and outputs where this check looks: follow it here")

    def bytes_of(cell):
        cell = cell.strip("`")
        if cell == "empty file":
            return b""
        return cell.replace("\\en", "\n").replace("\\er", "\r").replace("\\n", "\n").replace("\\r", "\r").encode()
    for path, (given, want) in rows:
        if cases.get(bytes_of(given)) != bytes_of(want):
            problems.append(f"{path}: the table gives {want} for {given}, which is not a case of Content.CASES "
                            f"(tests/test_copy.py), the tests' expectations")


def benchmark():
    """The guide's inputs of the benchmark are those it makes, and the
    README's copiers are tools that it races."""
    from lib import builds, inputs
    raced = builds.tools({"line-echo": "", "floor": "", "stream": ""})
    held("the benchmark's inputs", "bench/lib/inputs.py",
         ({1_000_000: "a million"}.get(inputs.SHORT_LINES, f"{inputs.SHORT_LINES:,}"), str(inputs.MIB_LINES_COUNT),
          str(inputs.ONE_LINE_MIB)), [
        ("CONTRIBUTING.md", r"four generated inputs \(([\w,]+(?: million)?) short\s+lines, (\d+) lines of 1 MiB,\s+one (\d+) MiB line"),
    ])
    said = re.search(r"other copiers \((.*?)\)", text("README.md"), re.S)
    for name in re.findall(r"`([^`]+)`", said.group(1)) if said else ["(no list of them)"]:
        if not any(name in (tool, tool.split()[0]) for tool in raced):
            problems.append(f"README.md names {name} among the benchmark's copiers, which bench/lib/builds.py "
                            f"does not race ({', '.join(raced)})")


REGISTRATION = ("tests/CMakeLists.txt", "tests/proof/CMakeLists.txt")


def registration():
    """The tests' names and their labels, as the tests' CMakeLists register
    them (the proof's in its table of runs, "name|block|label|arguments")."""
    cmake = "\n".join(text(p) for p in REGISTRATION)
    names = set(re.findall(r"add_test\(NAME ([a-z][\w-]*)", cmake)) | set(re.findall(r'"([\w-]+)\|\d+\|', cmake))
    labels = set(re.findall(r"\bLABELS ([a-z][\w-]*)", cmake)) | set(re.findall(r'"[\w-]+\|\d+\|([\w-]+)\|', cmake))
    return names, labels


def checks_named():
    """A check that a document names by its test name is one that ctest has:
    a packaging check is a file of tests/packaging, the others are
    registered by name (the proof's in its table), or a label."""
    names, labels = registration()
    known = names | labels | {f"packaging-{p.stem}" for p in (SOURCE / "tests" / "packaging").glob("*.sh")
                              if p.stem != "lib"}
    for path in ("README.md", "PACKAGING.md", "CONTRIBUTING.md"):
        body = text(path)
        for m in re.finditer(r"`((?:packaging|lint|proof|bench)-[a-z0-9-]+)`", body):
            if m.group(1) not in known:
                problems.append(f"{path}:{line_of(body, m)} names the check {m.group(1)}, which tests/CMakeLists.txt, "
                                f"tests/proof/CMakeLists.txt and tests/packaging/ do not have")


def proof_bounds():
    """The proof's bounds as CONTRIBUTING gives them are those its runs are
    registered with (tests/proof/CMakeLists.txt)."""
    where = "tests/proof/CMakeLists.txt"
    runs = {name: (block, dict(re.findall(r"--([\w-]+)(?: ([^-\s]\S*))?", args)))
            for name, block, args in re.findall(r'"([\w-]+)\|(\d+)\|[\w-]+\|([^"]*)"', text(where))}
    sanitizers = re.search(r"NAME proof-sanitizers COMMAND \S+ --max (\d+)\)", text(where))
    if sanitizers:
        runs["proof-sanitizers"] = ("2", {"max": sanitizers.group(1)})

    def of(name, option="max"):
        if name not in runs or (option != "block" and option not in runs[name][1]):
            raise SystemExit(f"FAIL: {where} no longer registers {name} with --{option} as this check reads it: follow it here")
        return runs[name][0] if option == "block" else runs[name][1][option]
    if of("proof-block3") != of("proof-block4"):
        problems.append(f"{where} gives proof-block3 and proof-block4 different bounds, which CONTRIBUTING.md says as one")
    held("the proof's bounds of the developer tests", where,
         (of("proof-block2-1"), of("proof-block2-1", "block"), of("proof-block3"), of("proof-block3", "block"),
          of("proof-block4", "block"), of("proof-block3-bytes"), of("proof-block3-bytes", "block")), [
        ("CONTRIBUTING.md", r"every input of up to (\d+) bytes over \{`a`, LF\}\s+with a block \(`LINE_ECHO_BLOCK`\) "
                            r"of (\d+) bytes, up to (\d+) with blocks of (\d+) and (\d+),\s+up to (\d+) over "
                            r"\{`a`, LF, NUL, CR\} with a block of (\d+)"),
    ])
    held("the bound of main's own calls", where, of("proof-main-block2"), [
        ("CONTRIBUTING.md", r"Inputs of up to (\d+) bytes are also run with every answer"),
        ("CONTRIBUTING.md", r"of up to (\d+) with\s+every answer to main's own calls"),
    ])
    held("the blocks of main's own calls", where, (of("proof-main-block2", "block"), of("proof-main-block3", "block")), [
        ("CONTRIBUTING.md", r"million with blocks of (\d+) and\s+(\d+)\)"),
    ])
    held("the sanitizers' bound", where, of("proof-sanitizers"), [
        ("CONTRIBUTING.md", r"runs of up to\s+(\d+) bytes with K = 1 \(`proof-sanitizers`"),
    ])
    held("the bound of two interruptions", where, (of("proof-interruptions"), of("proof-interruptions", "k")), [
        ("CONTRIBUTING.md", r"and of up to (\d+)\s+with K = (\d+)"),
    ])
    held("the fast path's block", where, of("proof-fast-path", "block"), [
        ("CONTRIBUTING.md", r"whole program through it, with a block of (\d+)"),
    ])
    held("the long bound's block", where, (of("proof-long-block8-1"), of("proof-long-block2", "block")), [
        ("CONTRIBUTING.md", r"for the (\d+)-byte bound of a block of (\d+)"),
    ])
    proof = "tests/proof/proof.h"
    limits, = home(proof, r"constexpr int most_limits = (\d+);", "the waits that run to their limit in a run")
    held("the waits that run to their limit in a run", f"{proof} (most_limits)", {"2": "twice"}.get(limits, f"{limits} times"), [
        ("CONTRIBUTING.md", r"\((\w+(?: times)?) at most in a run\)"),
    ])
    terms, = home(proof, r"constexpr size_t fast_path_longest = ([\d +]+);", "the fast path's longest input")
    longest = str(sum(int(t) for t in terms.split("+")))
    held("the fast path's longest input", f"{proof} (fast_path_longest)", longest, [
        ("CONTRIBUTING.md", r"on every input of \d+ to (\d+) bytes"),
        ("CONTRIBUTING.md", r"\((\d+) bytes is the least that holds"),
    ])
    held("the long bounds", where, (of("proof-long-block8-1"), of("proof-long-block8-1", "block"),
                                    of("proof-long-block2"), of("proof-long-block2", "block")), [
        ("CONTRIBUTING.md", r"goes to (\d+) bytes with a block of (\d+), and\s+to (\d+) with a block of (\d+) without"),
    ])


def versions():
    """The least versions the documents name are those the build asks for."""
    cmake, = home("CMakeLists.txt", r"^cmake_minimum_required\(VERSION (\d+\.\d+)", "the least CMake")
    standard, = home("CMakeLists.txt", r"^  set\(CMAKE_CXX_STANDARD (\d+)\)", "the C++ standard")
    python, = home("tests/CMakeLists.txt", r"^find_package\(Python3 (\d+\.\d+) ", "the least Python")
    presets = json.loads(text("CMakePresets.json"))["cmakeMinimumRequired"]
    held("the least CMake", "CMakeLists.txt (cmake_minimum_required)", cmake, [
        ("PACKAGING.md", r"Without the presets, CMake (\d+\.\d+) or later")])
    held("the C++ standard", "CMakeLists.txt (CMAKE_CXX_STANDARD)", standard, [
        ("PACKAGING.md", r"or later and a C\+\+(\d+) compiler"),
        ("CONTRIBUTING.md", r"# clang, as C\+\+(\d+),")])
    held("the least Python", "tests/CMakeLists.txt (find_package)", python, [
        ("README.md", r"need Python (\d+\.\d+) or later")])
    held("the presets' least CMake", "CMakePresets.json (cmakeMinimumRequired)",
         f"{presets['major']}.{presets['minor']}", [("README.md", r"presets CMake (\d+\.\d+)")])


def labels():
    """CONTRIBUTING's list of the tests' labels is the labels the tests have."""
    _, have = registration()
    said = re.search(r"\nEach label, as [^:]*:(.*?)\n\n", text("CONTRIBUTING.md"), re.S)
    listed = set(re.findall(r"`([a-z][\w-]*)`,", said.group(1))) if said else set()
    if listed != have:
        problems.append(f"CONTRIBUTING.md's list of labels ('Each label, ...') gives {sorted(listed)}, where "
                        f"tests/CMakeLists.txt and tests/proof/CMakeLists.txt give {sorted(have)}")
    body = text("CONTRIBUTING.md")
    for m in re.finditer(r"\(label `([\w-]+)`", body):
        if m.group(1) not in have:
            problems.append(f"CONTRIBUTING.md:{line_of(body, m)} names the label {m.group(1)}, "
                            f"which no test has ({', '.join(sorted(have))})")


def developer_packages():
    """CONTRIBUTING's command that installs the developer checks' tools names
    .ci/packages' packages, but those only CI's host needs and those that
    every Debian has."""
    want = set()
    for line in text(".ci/packages").splitlines():
        fields = line.split()
        if len(fields) >= 2 and not line.startswith("#") and fields[2:3] not in (["host"], ["essential"]):
            want.add(fields[1])
    block = re.search(r"<!-- check: developer packages -->\n((?:    .*\n)+)", text("CONTRIBUTING.md"))
    said = set(block.group(1).replace("\\\n", " ").split()[3:]) if block else set()
    if said != want:
        problems.append(f"CONTRIBUTING.md's developer packages lack {sorted(want - said)} and add {sorted(said - want)}, "
                        f"against .ci/packages")


def sources_licensed():
    """The README says that every source file carries the licence's SPDX
    line: every committed file but the documents, data, and what cannot
    hold a comment."""
    unlicensed = ("LICENSE", "packaging/copyright", "cmake/commit-time", "examples/myFileIn.txt", "bench/RESULTS.md")
    try:
        files = subprocess.run(["git", "-C", str(SOURCE), "ls-files"], capture_output=True, text=True,
                               check=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        print("not checked: which files carry the SPDX line (this is not a git clone)")
        return
    for rel in files:
        if rel in unlicensed or rel.endswith((".md", ".json", ".svg")) and rel != "bench/report.md.in":
            continue
        if (SOURCE / rel).is_file() and "SPDX-License-Identifier: MIT" not in text(rel):
            problems.append(f"{rel} has no SPDX-License-Identifier line, where README.md says every source file does")
    held("the licence's line", "LICENSE", "MIT", [("README.md", r"Every source file[^`]*`SPDX-License-Identifier: (\w+)`")])


def ignored(path):
    """What git would not commit here: builds, and the clone's own folder."""
    parts = path.relative_to(SOURCE).parts
    return parts[0].startswith(("build", ".git")) or "__pycache__" in parts


def main():
    sys.path[:0] = [str(SOURCE / "tests"), str(SOURCE / "cmake"), str(SOURCE / "bench")]
    import testlib
    from targets import target, targets
    # The benchmark's reader of the program's figures, which its report states too.
    from lib import sources
    message = testlib.FAILURE.decode().rstrip("\n")
    everywhere("the message", "tests/testlib.py", "FAILURE", message, r"Sorry[^\n`\"'\\]*", leave=(r"tests/facts\.py",))
    # The tests of a name in another case write it so on purpose.
    everywhere("the input's name", "tests/testlib.py", "NAME", testlib.NAME, r"(?i)myfile\w*\.txt",
               leave=(r"tests/test_\w+\.py", r"tests/facts\.py"))

    kib = str(sources.BLOCK // 1024)
    held("the block, in KiB", "CMakeLists.txt (line_echo_block)", kib, [
        ("README.md", r"A line longer than (\d+) KiB"),
        ("README.md", r"in writes of at most (\d+)\s+KiB"),
        ("line-echo.1.in", r"read buffer of (\d+) KiB"),
        ("line-echo.1.in", r"pieces of at most (\d+) KiB"),
        ("CONTRIBUTING.md", r"stands for the (\d+) KiB one"),
        ("CONTRIBUTING.md", r"every case that (\d+) KiB lines reach"),
        ("README.md", r"takes (\d+) KiB in one message"),
        ("line-echo.1.in", r"takes (\d+) KiB in one message"),
        ("line-echo.1.in", r"blocks of (\d+) KiB end"),
    ])
    long_line, = home("CMakeLists.txt", r"^set\(line_echo_long_line (\d+)\)", "the long-line length")
    proof_long_line, = home("tests/proof/CMakeLists.txt", r"LINE_ECHO_LONG_LINE=(\d+)\)", "the proof's long-line length")
    held("the proof's long-line length", "tests/proof/CMakeLists.txt (LINE_ECHO_LONG_LINE)", proof_long_line, [
        ("CONTRIBUTING.md", r"a line taken as long after\s+(\d+) bytes"),
    ])
    held("the long-line length", "CMakeLists.txt (line_echo_long_line)", long_line, [
        ("CONTRIBUTING.md", r"the release waits\s+for (\d+)"),
    ])
    page, = home("main.cpp", r"largest_page = size_t\{(\d+)\} \* 1024;", "the largest page, the least read")
    home("main.cpp", r"least_read = (largest_page);", "the least read")
    # The largest page is that of the target with the largest; a new one
    # with larger pages needs a larger least read, and every buffer with it.
    rows = [r for r in targets(TARGETS) if r]
    largest = max(rows, key=lambda r: int(r["page"]))
    if largest["page"] != page:
        problems.append(f"cmake/targets.txt gives {largest['preset']} pages of up to {largest['page']} KiB, the largest "
                        f"of any target, where main.cpp (largest_page), which every read is sized by, says {page} KiB")
    held("the least read, in KiB", "main.cpp (least_read)", page, [
        ("tests/proof/proof.h", r"least_read = size_t\{(\d+)\} \* 1024;"),
        ("CONTRIBUTING.md", r"[Ee]very\s+read asks for at least (\d+) KiB"),
        ("CONTRIBUTING.md", r"every read asks for (\d+) KiB\)"),
        ("CONTRIBUTING.md", r"(\d+) KiB on some targets'\s+kernels"),
    ])

    shift, mib = str(sources.PIPE.bit_length() - 1), str(sources.PIPE >> 20)
    held("the pipe's size, in MiB", "main.cpp (grow_pipe's want)", mib, [
        ("README.md", r"smaller than (\d+) MiB is grown to \1 MiB"),
        ("line-echo.1.in", r"a pipe smaller than (\d+) MiB, it is grown to\s+\1 MiB"),
        ("CONTRIBUTING.md", r"smaller than (\d+) MiB is grown to \1 MiB"),
        ("CONTRIBUTING.md", r"equal to or larger than (\d+) MiB"),
    ])
    held("the pipe's size, as a shift", "main.cpp (grow_pipe's want)", shift, [
        ("tests/proof/proof.h", r"constexpr int pipe_goal = 1 << (\d+);"),
    ])
    everywhere("the pipe's size, in MiB", "main.cpp", "grow_pipe's want", mib, r"grown to (\d+) MiB|pipe of (\d+) MiB or more",
               leave=(r"tests/facts\.py",))
    window = str(sources.WINDOW)
    everywhere("the search's window, in bytes", "main.cpp", "window", window, r"(?:search of|windows? of) (\d+) bytes",
               leave=(r"tests/facts\.py",))
    lane, = home("main.cpp", r"constexpr int lane = (\d+);", "the search's compare")
    held("the search's window, in bytes", "main.cpp (window)", window, [
        ("main.cpp", r"a window of (\d+) bytes are found"),
        ("CONTRIBUTING.md", r"newlines are found (\d+) bytes at a time"),
        ("CONTRIBUTING.md", r"only a read\s+of (\d+) bytes or more reaches"),
        ("CONTRIBUTING.md", r"inputs of (\d+) bytes or more \(reached only"),
        ("tests/proof/CMakeLists.txt", r"search of (\d+) bytes at a time"),
    ])
    # The benchmark's section of the guide gives sizes as its report does.
    held("the pipe's size", "main.cpp (grow_pipe's want)", sources.size_text(sources.PIPE), [
        ("CONTRIBUTING.md", r"grows a pipe to (\d+\s+[KM]iB), as `line-echo`"),
    ])
    held("the block", "CMakeLists.txt (line_echo_block)", sources.size_text(sources.BLOCK), [
        ("CONTRIBUTING.md", r"longer than the (\d+\s+[KM]iB) block"),
    ])
    held("the bytes an appended file holds", "bench/measure.cpp (held)", str(sources.HELD), [
        ("CONTRIBUTING.md", r"holding (\d+) bytes and opened\s+to append"),
    ])
    from lib.stats import CONFIDENCE
    held("the confidence of an interval", "bench/lib/stats.py (CONFIDENCE)", f"{CONFIDENCE * 100:.0f}", [
        ("CONTRIBUTING.md", r"with a (\d+)% interval\s+of\s+that\s+median"),
        ("CONTRIBUTING.md", r"its (\d+)% interval\s+and\s+a\s+verdict"),
    ])
    held("the search's compares", "main.cpp (window, lane)", (words(int(window) // int(lane)), lane), [
        ("CONTRIBUTING.md", r"each of its (\w+) compares of (\d+) bytes"),
    ])

    first_ns, last_ns = home("tests/traces.py", r"^FIRST_PAUSE_NS, LAST_PAUSE_NS = ([\d_]+), ([\d_]+)$", "the pauses")
    first, last = (str(int(ns.replace("_", "")) // 1_000_000) for ns in (first_ns, last_ns))
    limit, = home("tests/traces.py", r"^WAIT_LIMIT_MS = (\d+)$", "the wait's limit")
    where = "tests/traces.py"
    held("the first pause, in ms", where, first, [
        ("main.cpp", r"first_pause_ms = (\d+);"),
        ("tests/proof/proof.h", r"first_pause_ms = (\d+);"),
        ("tests/proof/promises.h", r"a pause of (\d+) ms after progress"),
        ("CONTRIBUTING.md", r"pauses and then writes again: (\d+) ms at first"),
        ("CONTRIBUTING.md", r"starts again at (\d+) ms"),
        ("CONTRIBUTING.md", r"\((\d+) ms after a write"),
    ])
    # In words where a user reads it: the FIFO reader's chance is the first pause.
    held("the first pause, in words", where, per(first, "millisecond"), [
        ("README.md", r"within about (?:a\s+)?((?:\d+\s+)?\w+) of\s+leaving"),
        ("line-echo.1.in", r"within about (?:a\s+)?((?:\d+\s+)?\w+) of\s+leaving"),
        ("CONTRIBUTING.md", r"about one buffer (?:a|every)\s+((?:\d+\s+)?\w+)"),
    ])
    # The doubling, min(2 x, cap), as main.cpp's next_pause has it.
    held("the first two pauses, in ms", where, (first, str(min(2 * int(first), int(last)))), [
        ("CONTRIBUTING.md", r"only the first two lengths, (\d+) and (\d+) ms"),
    ])
    held("the longest pause, in ms", where, last, [
        ("main.cpp", r"last_pause_ms = (\d+);"),
        ("tests/proof/proof.h", r"last_pause_ms = (\d+);"),
        ("tests/proof/promises.h", r"doubling to (\d+) ms"),
        ("CONTRIBUTING.md", r"to at most (\d+) ms, so that a stall"),
        ("CONTRIBUTING.md", r"then twice the last, to (\d+) ms"),
    ])
    held("the wait's limit, in ms", where, limit, [
        ("main.cpp", r"wait_limit_ms = (\d+);"),
        ("tests/proof/proof.h", r"wait_limit_ms = (\d+);"),
    ])
    seconds = str(int(limit) // 1000)
    held("the wait's limit, in s", where, seconds, [
        ("CONTRIBUTING.md", r"a wait in `poll`\s+of at most (\d+) s"),
        ("CONTRIBUTING.md", r"the README's limit of (\d+) s"),
    ])
    held("the wait's limit, in words", where, per(seconds, "second"), [
        ("README.md", r"written to again\s+at least every ((?:\d+\s+)?\w+)"),
        ("line-echo.1.in", r"written to again\s+at least every ((?:\d+\s+)?\w+)"),
        ("CONTRIBUTING.md", r"a stall\s+costs a write (?:a|every)\s+((?:\d+\s+)?\w+)"),
        ("tests/proof/promises.h", r"a write at least every ((?:\d+\s+)?\w+) while"),
        ("tests/proof/proof.h", r"a write at least every ((?:\d+\s+)?\w+)\)"),
    ])
    # What a pause costs a socket that answers poll so: a buffer each first pause.
    for m in re.finditer(r"some\s+(\d+) MB/s for a (\d+) KiB socket buffer", text("CONTRIBUTING.md")):
        if int(m.group(1)) != int(m.group(2)) // int(first):
            problems.append(f"CONTRIBUTING.md says {m.group(0)!r}, where a buffer each first pause of {first} ms "
                            f"({where}) is {int(m.group(2)) // int(first)} MB/s")

    # The statuses: the README's table is made, status by status, by
    # packaging-readme; the manual page's must be the same.
    readme_statuses = re.findall(r"^\| (\d+)\b", text("README.md").split("\n## Exit status\n", 1)[-1].split("\n## ", 1)[0], re.M)
    page = text("line-echo.1.in").split("\n.SH EXIT STATUS\n", 1)[-1].split("\n.SH ", 1)[0]
    page_statuses = re.findall(r"^\.TP\n\.B (\d+)$", page, re.M)
    if not readme_statuses or page_statuses != readme_statuses:
        problems.append(f"line-echo.1.in gives the exit statuses {', '.join(page_statuses) or 'none'}, where the README's "
                        f"table, which packaging-readme makes one by one, gives {', '.join(readme_statuses) or 'none'}")

    # A status named in the prose of the README or the manual page is one of
    # the table's: a case told with a status the program never gives fails.
    for path in ("README.md", "line-echo.1.in"):
        body = text(path)
        for m in re.finditer(r"(?i)(?:\bstatus(?:es)?|\breports|\bfails with|\bends with|\bcount|\bso|\()\s*?"
                             r"(?:is\s+|of\s+)?(\d+)\b(?:, (\d+))?", body):
            if m.group(0).startswith("(") and len(m.group(1)) < 3:
                continue  # a manual page's section, as in cat(1)
            for said in filter(None, m.groups()):
                if said not in readme_statuses:
                    problems.append(f"{path}:{line_of(body, m)} names the status {said}, which the README's status table, "
                                    f"made by packaging-readme, does not give ({', '.join(readme_statuses)})")

    # A target's packages, where the guide names them for a workflow.
    held("the arm64 and musl compilers' packages", "cmake/targets.txt (package)",
         (target("arm64", TARGETS)["package"], target("musl", TARGETS)["package"]), [
        ("PACKAGING.md", r"apt-get install ([\w+-]+)\s+qemu-user-static`, and `([\w-]+)` for the musl build"),
    ])

    # The limit under which the loader cannot start: packaging-readme makes
    # status 127 with the README's own.
    descriptors, = home("README.md", r"^\| 127 \|.*?`ulimit -n (\d+)` or less", "the descriptors' limit of status 127")
    held("the descriptors' limit of status 127", "README.md (its status table)", descriptors, [
        ("README.md", r"file descriptor left for it: `ulimit -n (\d+)` or less"),
        ("line-echo.1.in", r"\"ulimit \\-n (\d+)\""),
    ])
    held("the unprivileged user", "tests/testlib.py (NOBODY)", str(testlib.NOBODY), [
        ("CONTRIBUTING.md", r"run a program as uid (\d+)"),
    ])

    follows, = home("tests/lint_clang_format.sh", r"^follows=(\d+)$", "the clang-format the layout follows")
    held("the clang-format the layout follows", "tests/lint_clang_format.sh (follows)", follows, [
        ("CONTRIBUTING.md", r"as Debian 12's `clang-format` \((\d+)\)"),
    ])
    compat, = home("tests/packaging/debian-tree.sh", r"debhelper-compat \(= (\d+)\)", "the debhelper compat level")
    held("the debhelper compat level", "tests/packaging/debian-tree.sh", compat, [
        ("PACKAGING.md", r"a minimal one \(compat (\d+),"),
    ])
    gzip, = home("cmake/package-staging.cmake", r"\$\{CPACK_LINE_ECHO_GZIP\} -(\w+?)f ", "how the manual page is compressed")
    held("how the manual page is compressed", "cmake/package-staging.cmake", gzip, [
        ("PACKAGING.md", r"the manual page compressed \(`gzip -(\w+)`\)"),
    ])
    crossed = json.loads(text("CMakePresets.json"))
    crossed = next((p["cacheVariables"]["LINE_ECHO_DEBIAN_CROSS"] for p in crossed["configurePresets"]
                    if "LINE_ECHO_DEBIAN_CROSS" in p.get("cacheVariables", {})), "")
    held("the architectures of Debian's cross builds", "CMakePresets.json (LINE_ECHO_DEBIAN_CROSS)",
         ", ".join(crossed.split(";")[:-1]) + " and " + crossed.split(";")[-1], [
        ("PACKAGING.md", r"-Pcross,nocheck` for ((?:[\w]+, )*[\w]+ and [\w]+) with"),
    ])

    copies(testlib)
    checks_named()
    benchmark()
    proof_bounds()
    versions()
    labels()
    developer_packages()
    sources_licensed()

    for p in problems:
        print(f"FAIL: {p}")
    print(f"{len(problems)} facts stated otherwise than their homes say" if problems else
          "every fact is stated as its home says")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
