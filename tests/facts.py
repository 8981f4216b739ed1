# SPDX-License-Identifier: MIT
"""Every fact of the program that a person reads, held to its one home: each
other place that states it must say what the home says.

usage: python3 tests/facts.py [SOURCE]   (SOURCE: the sources' top; by default this file's)

A fact's home is where it is defined: the message and the input's name in
the tests' own expectations (testlib.py), which are kept apart from the
program on purpose; the block and the long-line length in CMakeLists.txt,
from which every build is made; the pauses and the wait's limit in the
tests' model of the waits (traces.py); the exit statuses in the README's
table, which packaging-readme makes one by one; each target's page in
cmake/targets.txt, whose largest main.cpp's largest page must be. Each place is found by what it says
around the figure, so a sentence may move anywhere in its document; one that
no longer says it where the check looks fails too, for the check to follow
it. History (NEWS.md and the RPM changelog made from it) is left as it was.
"""
import re
import sys
from pathlib import Path

SOURCE = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
HISTORY = {"NEWS.md", "packaging/line-echo.spec"}
problems = []


def text(path):
    return (SOURCE / path).read_text(errors="replace")


def home(path, pattern, what):
    """The figure that the pattern's groups find in a fact's home."""
    found = re.search(pattern, text(path), re.M)
    if not found:
        raise SystemExit(f"FAIL: {path} no longer defines {what} as this check reads it ({pattern}): follow it here")
    return found.groups()


def held(fact, where, want, places):
    """Each (path, pattern) of places must find at least once, and every time
    the same as want, said as the place says it."""
    for path, pattern in places:
        matches = list(re.finditer(pattern, text(path), re.M))
        if not matches:
            problems.append(f"{path} no longer states {fact} where this check looks ({pattern}), "
                            f"as {where} defines it: follow the text here")
        for m in matches:
            if m.group(1) != want:
                line = text(path)[:m.start()].count("\n") + 1
                problems.append(f"{path}:{line} says {fact} is {m.group(1)!r}, where {where}, its home, says {want!r}")


def everywhere(fact, home_path, name, want, pattern, leave=()):
    """Every mention of the fact in a committed file but its home, found by pattern, says want."""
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
            if m.group(0) != want:
                line = body[:m.start()].count("\n") + 1
                problems.append(f"{rel}:{line} says {fact} is {m.group(0)!r}, where {where}, its home, says {want!r}")


def ignored(path):
    """What git would not commit here: builds, and the clone's own folder."""
    parts = path.relative_to(SOURCE).parts
    return parts[0].startswith(("build", ".git")) or "__pycache__" in parts


def main():
    sys.path.insert(0, str(SOURCE / "tests"))
    import testlib
    message = testlib.FAILURE.decode().rstrip("\n")
    everywhere("the message", "tests/testlib.py", "FAILURE", message, r"Sorry[^\n`\"'\\]*", leave=(r"tests/facts\.py",))
    # The tests of a name in another case write it so on purpose.
    everywhere("the input's name", "tests/testlib.py", "NAME", testlib.NAME, r"(?i)myfile\w*\.txt",
               leave=(r"tests/test_\w+\.py", r"tests/facts\.py"))

    block, = home("CMakeLists.txt", r"^set\(line_echo_block (\d+)\)", "the block")
    kib = str(int(block) // 1024)
    held("the block, in KiB", "CMakeLists.txt (line_echo_block)", kib, [
        ("README.md", r"A line longer than (\d+) KiB"),
        ("README.md", r"in writes of at most (\d+)\s+KiB"),
        ("line-echo.1.in", r"read buffer of (\d+) KiB"),
        ("line-echo.1.in", r"pieces of at most (\d+) KiB"),
        ("CONTRIBUTING.md", r"stands for the (\d+) KiB one"),
    ])
    long_line, = home("CMakeLists.txt", r"^set\(line_echo_long_line (\d+)\)", "the long-line length")
    held("the long-line length", "CMakeLists.txt (line_echo_long_line)", long_line, [
        ("CONTRIBUTING.md", r"the release waits\s+for (\d+)"),
    ])
    page, = home("main.cpp", r"largest_page = size_t\{(\d+)\} \* 1024;", "the largest page, the least read")
    home("main.cpp", r"least_read = (largest_page);", "the least read")
    # The largest page is that of the target with the largest; a new one
    # with larger pages needs a larger least read, and every buffer with it.
    sys.path.insert(0, str(SOURCE / "cmake"))
    from targets import targets
    rows = [r for r in targets(SOURCE / "cmake" / "targets.txt") if r]
    largest = max(rows, key=lambda r: int(r["page"]))
    if largest["page"] != page:
        problems.append(f"cmake/targets.txt gives {largest['preset']} pages of up to {largest['page']} KiB, the largest "
                        f"of any target, where main.cpp (largest_page), which every read is sized by, says {page} KiB")
    held("the least read, in KiB", "main.cpp (least_read)", page, [
        ("tests/proof/proof.h", r"least_read = size_t\{(\d+)\} \* 1024;"),
        ("CONTRIBUTING.md", r"[Ee]very\s+read asks for at least (\d+) KiB"),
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
    held("the first pause, in words", where, {"1": "millisecond"}.get(first, f"{first} milliseconds"), [
        ("README.md", r"within about a\s+(\w+) of\s+leaving"),
        ("line-echo.1.in", r"within about a\s+(\w+) of\s+leaving"),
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
    held("the wait's limit, in words", where, {"1": "second"}.get(seconds, f"{seconds} seconds"), [
        ("README.md", r"written to again\s+at least every (\w+)"),
        ("line-echo.1.in", r"written to again\s+at least every (\w+)"),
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

    for p in problems:
        print(f"FAIL: {p}")
    print(f"{len(problems)} facts stated otherwise than their homes say" if problems else
          "every fact is stated as its home says")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
