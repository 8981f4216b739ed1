# SPDX-License-Identifier: MIT
"""The commands of the README, of the packagers' document and of the
contributors' guide, run as they give them, and the output they quote.

usage: python3 tests/readme_check.py CLONE VERSION

CLONE is a fresh clone of the committed sources, which this check builds,
installs, packages and releases in; everything it writes stays below CLONE's
parent folder (HOME and DESTDIR included). Every command block of the two
is named by a marker on the line above it, "<!-- check: NAME -->", and each
name below says what is done with its block: run, or not, with the reason.
A block without a marker, a marker that names nothing here, or a name that
no block has fails the check, so nothing is left out by accident and a
block's wording is the writer's. What they quote of a tool's output is read
from them, where a release that prints otherwise is named in the line, as
in "`tag` (Debian 12): why".
"""
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

clone = Path(sys.argv[1]).resolve()
version = sys.argv[2]
work = clone.parent
# In the order in which their blocks are run: the README's build is the one
# that the packages are made from.
DOCUMENTS = ("README.md", "PACKAGING.md", "CONTRIBUTING.md")
readme, packaging = ((clone / name).read_text() for name in DOCUMENTS[:2])
problems = []


class Stop(Exception):
    """A command failed: those after it would fail for its sake, and are not run."""


def problem(what):
    print(f"README check: {what}", flush=True)
    problems.append(what)


def debian_release():
    """12, 13, ...; unstable and testing, which have no number, are taken as the newest."""
    fields = dict(line.split("=", 1) for line in Path("/etc/os-release").read_text().splitlines() if "=" in line)
    number = fields.get("VERSION_ID", "").strip('"')
    return int(number) if number.isdigit() else 99


RELEASE = debian_release()


def applies(qualifier):
    """Whether a line marked "(Debian 12)", "(Debian 13 and later)", ... is printed here."""
    if not qualifier:
        return True
    m = re.fullmatch(r"Debian (\d+)( and later)?", qualifier)
    if not m:
        problem(f"PACKAGING.md: a release qualifier this check cannot read: ({qualifier})")
        return True
    n = int(m.group(1))
    return RELEASE >= n if m.group(2) else RELEASE == n


def quoted_list(after):
    """The bulleted lines "- `TEXT` (QUALIFIER): why" of PACKAGING.md's first list after the
    text AFTER, as the TEXTs that apply to this release, and those that do not."""
    at = packaging.find(after)
    if at < 0:
        problem(f"PACKAGING.md: no text {after!r}, after which the expected output is listed")
        return [], []
    rest = packaging[at + len(after):].lstrip("\n")
    here, elsewhere = [], []
    for m in re.finditer(r"^- `([^`]+)`(?: \(([^)]+)\))?[:,]", rest.split("\n\n", 1)[0], re.M):
        (here if applies(m.group(2)) else elsewhere).append(m.group(1))
    if not here and not elsewhere:
        problem(f"PACKAGING.md: no list of quoted output after {after!r}")
    return here, elsewhere


MARKER = re.compile(r"^<!-- check: (.+) -->$")


def blocks(name, text):
    """A document's indented command blocks, as (the name its marker gives, or
    None, and the block's lines)."""
    found, current, previous, marked = [], [], "", None
    for line in text.splitlines() + [""]:
        if line.startswith("    ") and (current or not previous.strip() or MARKER.match(previous)):
            if not current:
                marker = MARKER.match(previous)
                marked = marker.group(1) if marker else None
                if not marked:
                    problem(f"{name}: a block with no marker above it: {line.strip()!r}")
            current.append(line[4:])
        else:
            if current:
                found.append((marked, current))
            current = []
        previous = line
    return found


def sh(command, cwd=clone, env=None, check=True):
    """A command as the README gives it, in bash; sudo runs it here, as this user, with DESTDIR."""
    full = dict(os.environ, HOME=str(work / "home"), **(env or {}))
    script = f'sudo() {{ DESTDIR={shlex.quote(str(work / "dest"))} "$@"; }}\nset -eo pipefail\n' + command.replace("VERSION", version)
    print(f"$ {command}", flush=True)
    r = subprocess.run(["bash", "-c", script], cwd=cwd, env=full, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, errors="replace")
    if check and r.returncode != 0:
        print("\n".join(r.stdout.splitlines()[-15:]))
        problem(f"exit status {r.returncode}: {command}")
        said = [line for line in r.stdout.splitlines() if re.match(r"^(\d+: )?(FAIL|ERROR): ", line)]
        if said:
            problem(f"its first failure: {said[0]}")
        raise Stop()
    return r


def lint_tags(output):
    return sorted({(m.group(1), m.group(2)) for m in re.finditer(r"^\S+: ([EW]): (\S+)", output, re.M)})


def expect_lint(output, afters, what):
    """rpmlint's errors and warnings are those that PACKAGING.md lists after each of AFTERS."""
    here = [tag for after in afters for tag in quoted_list(after)[0]]
    got = lint_tags(output)
    errors = [tag for level, tag in got if level == "E"]
    if errors:
        problem(f"{what}: errors {errors}, where PACKAGING.md says none")
    warned = sorted({tag for level, tag in got if level == "W"})
    if warned != sorted(here):
        problem(f"{what}: warns of {warned}; PACKAGING.md lists {sorted(here)} for Debian {RELEASE}")


# What each block is, by the name of its marker. A run block's function gets
# its lines; a block that is not run is named with the reason.
INSTALLS = "installs on the host as root, from the network (CI's .ci/run installs .ci/packages)"
USER_INSTALLS = "installs as root, from the network: .ci/user-commands runs it on a minimal Debian in CI"
NOT_RUN = {
    "tools to build": USER_INSTALLS,
    "tools to test": USER_INSTALLS,
    "tools to package": USER_INSTALLS,
    "developer packages": INSTALLS,
    "test command": "the README's test command, which runs this check (and .ci/user-commands on a minimal Debian)",
    "skip summary": "output, not a command: packaging-workflow-without-checkers compares it, reading it from here",
    "other builds": "CI's workflows (.ci/run), minutes each",
    "benchmark": "the full benchmark takes a quarter of an hour or so, the time its report gives",
    "musl": "CI's musl workflow (.ci/run): a compiler of another target, and minutes",
    "coverage": "a contributor's report: gcovr, and the behaviour tests and the proof again in a build of their own",
    "static": "CI's static workflow (.ci/run), minutes",
    "cross build": "a cross build, which CI's cross workflows make, with a compiler of that target",
    "debian releases": "root on the host, the network, 1 GB and minutes: CI's own run of it",
    "format": "rewrites the sources in place; lint-clang-format checks the same layout without writing",
    "cross build from the standard variables":
        "a cross build from the standard variables, which packaging-cross-variables makes for every target",
}
# Lines of run blocks that are not run.
NOT_RUN_LINES = {
    "python3 tests/test_copy.py                       # every class of a module":
        "a module's behaviour tests again, which the test command runs",
    "sudo apt-get install ./build/line-echo_*.deb     # or: sudo rpm -i build/line-echo-*.rpm":
        "installs into the system as root: " + USER_INSTALLS.split(": ", 1)[1],
    "sudo apt-get install man-db": USER_INSTALLS,
}


def run_lines(lines, **kw):
    for line in lines:
        if line in NOT_RUN_LINES:
            print(f"not run: {line}: {NOT_RUN_LINES[line]}")
        else:
            sh(line, **kw)


def sample(lines):
    r = sh("\n".join(lines))
    want = (clone / "examples/myFileIn.txt").read_text() + "\n"
    if not r.stdout.endswith(want):
        problem(f"the sample's output is not the sample and a newline: {r.stdout[-200:]!r}")
    hardening()


def hardening():
    """hardening-check as PACKAGING.md gives it, on x86-64: the lines it quotes, and no other that is not yes."""
    if os.uname().machine != "x86_64":
        print("not compared: hardening-check's lines, which PACKAGING.md gives for x86-64")
        return
    r = sh("hardening-check build/line-echo", check=False)
    if r.returncode != 1:
        problem(f"hardening-check exited with {r.returncode}, where PACKAGING.md says 1")
    text = packaging.split("\nOn x86-64, `hardening-check build/line-echo`", 1)
    if len(text) < 2:
        problem("PACKAGING.md: no paragraph on hardening-check's lines on x86-64")
        return
    paragraph = text[1].split("\nOn arm64", 1)[0]
    quoted = [q for q in re.findall(r"`([A-Z][A-Za-z ]+: [^`]+)`", paragraph.replace("\n", " "))]
    here, elsewhere = quoted_list("lines are expected:")
    printed = [re.sub(r"\s+", " ", line.strip()) for line in r.stdout.splitlines()[1:] if ":" in line]
    for q in quoted:
        q = re.sub(r"\s+", " ", q)
        if q in elsewhere or q in [re.sub(r"\s+", " ", e) for e in elsewhere]:
            continue
        if q not in printed:
            problem(f"hardening-check does not print PACKAGING.md's `{q}`")
    for line in printed:
        if not line.split(": ", 1)[1].startswith("yes") and line not in [re.sub(r"\s+", " ", h) for h in here]:
            problem(f"hardening-check prints `{line}`, which PACKAGING.md does not list for Debian {RELEASE}")


def tests_by_hand(lines):
    # After the test command, which configures and builds the tests first.
    sh("cmake --preset default > /dev/null && cmake --build --preset default > /dev/null")
    run_lines(lines)


def install(lines):
    sh("\n".join(lines))
    if not (work / "dest/usr/local/bin/line-echo").is_file():
        problem("the install put no bin/line-echo in its prefix")


def uninstall(lines):
    sh("\n".join(lines))
    left = [str(p) for p in (work / "dest").rglob("*")]
    if left:
        problem(f"the uninstall left: {left}")


def staged_install(lines):
    """The install, then each form of the uninstall as the README gives it, the second in its comment."""
    install, uninstall = lines
    forms = uninstall.split("  # or: ")
    if len(forms) != 2:
        problem(f"README: the staged install's uninstall has not its two forms: {uninstall!r}")
    for form in forms:
        sh(install)
        sh(form)
        if (clone / "stage").exists():
            problem(f"the staged install was not removed by: {form}")


def manual(lines):
    """man as the README gives it, on the built page in a folder of manual pages of its own."""
    pages = work / "man"
    (pages / "man1").mkdir(parents=True)
    (pages / "man1/line-echo.1").write_bytes((clone / "build/line-echo.1").read_bytes())
    for line in lines:
        if line in NOT_RUN_LINES:
            print(f"not run: {line}: {NOT_RUN_LINES[line]}")
        elif "Sorry I could not open the input file." not in sh(line, env={"MANPATH": str(pages), "MANWIDTH": "200"}).stdout:
            problem(f"{line} did not show the manual page")


def packages(lines):
    run_lines(lines)


def lint(lines):
    rpmlint, lintian = lines
    expect_lint(sh(rpmlint, check=False).stdout, ["It warns of:"], "rpmlint of the CPack RPM")
    r = sh(lintian, check=False)
    # Nothing, but the one line that PACKAGING.md quotes for root.
    as_root = re.search(r"lintian prints nothing but, run as root, its one line\s+`([^`]+)`", packaging)
    if not as_root:
        problem("PACKAGING.md: no line that lintian prints as root")
    allowed = [as_root.group(1)] if as_root and os.geteuid() == 0 else []
    said = [line for line in r.stdout.splitlines() if line not in allowed]
    if r.returncode != 0 or said:
        problem(f"lintian, where PACKAGING.md says it prints nothing{' but ' + allowed[0] if allowed else ''}: "
                f"status {r.returncode}: {said}")


def release(lines):
    r = sh("\n".join(lines))
    m = re.search(r"-- Release in \S+: (.*)", r.stdout)
    want = f"line-echo-{version}.tar.gz line-echo-{version}-1.x86_64.rpm line-echo_{version}_amd64.deb SHA256SUMS"
    if os.uname().machine == "x86_64" and (not m or m.group(1) != want):
        problem(f"dist says {m.group(1) if m else 'nothing'!r}, not {want!r}")


def sums(lines):
    r = sh("\n".join(lines))
    if r.stdout.count(": OK") != 3:
        problem(f"sha256sum -c checked other than three files: {r.stdout}")


def rpmbuild_plain(lines):
    # Debian's rpm has no database of what is installed: the block's comment says to add --nodeps.
    sh(lines[0].split("  #")[0].replace("rpmbuild -ta", "rpmbuild -ta --nodeps", 1))


def rpmbuild_checked(lines):
    command, rpmlint = "\n".join(lines[:-1]), lines[-1]
    sh(command)
    expect_lint(sh(rpmlint, check=False).stdout, ["It warns of:", "warns, beside the two above, of:"],
                "rpmlint after rpmbuild -ta")


scripts = []


def script_status(lines):
    """Run with the other statuses, once line-echo is built."""
    scripts.append(lines)


def run_script(lines):
    d = work / "script"
    d.mkdir()
    env = {"PATH": f"{clone}/build:{os.environ['PATH']}"}
    (d / "myFileIn.txt").write_text("a line\n")
    if sh("\n".join(lines), cwd=d, env=env).stdout.strip() != "copied":
        problem("the script's test of the exit status did not say copied")
    (d / "myFileIn.txt").unlink()
    if sh("\n".join(lines), cwd=d, env=env).stdout.strip() != "copy failed":
        problem("the script's test of the exit status did not say copy failed without the input")


# The statuses of the README's table, each made as the README says it comes.
# The rows' wording is free: a status without a way to make it here fails.
STATUSES = {
    0: ("printf 'a line\\n' > myFileIn.txt", "line-echo > out"),
    1: ("rm -f myFileIn.txt", "line-echo > out"),
    # No file descriptor is left for the loader of this dynamic build, at the
    # limit that the README's row gives.
    127: ("printf 'a line\\n' > myFileIn.txt",
          "(ulimit -n %s; exec line-echo) > out" % (re.findall(r"^\| 127 \|.*?`ulimit -n (\d+)` or less", readme, re.M) or ["(none in the row)"])[0]),
    # More than the grown pipe holds, so that line-echo is still writing when head leaves.
    141: ("seq 2000000 > myFileIn.txt", "set -o pipefail; line-echo | head -n 1 > /dev/null"),
    153: ("seq 2000 > myFileIn.txt", "ulimit -f 1; line-echo > out"),
}
# The examples in the README's prose, as it writes them, with the input each
# needs and the status it gives.
EXAMPLES = [
    ("`line-echo >> myFileIn.txt`", "printf 'abc\\n' > myFileIn.txt", "line-echo >> myFileIn.txt", 1),
    ("`line-echo 1<>myFileIn.txt` on\n    a FIFO", "mkfifo myFileIn.txt", "line-echo 1<>myFileIn.txt", 1),
    ("with `myFileIn.txt` a link to `/dev/null`, `line-echo > /dev/null`", "ln -s /dev/null myFileIn.txt",
     "line-echo > /dev/null", 0),
    ("`line-echo > myFileIn.txt`: the shell empties the file", "printf 'abc\\n' > myFileIn.txt",
     "line-echo > myFileIn.txt && [ \"$(od -An -c myFileIn.txt | tr -d ' ')\" = '\\n' ]", 0),
]


def benchmark_time():
    """The benchmark's verdict and time, as the README gives them, are its report's."""
    said = re.search(r"in a run that took (\d+) minutes\s+on (\d+)\s+CPUs", readme)
    report = (clone / "bench/RESULTS.md").read_text()
    took = re.search(r"The whole run took ([\d.]+) minutes on (\d+) CPUs", report)
    if not (said and took):
        problem("README or bench/RESULTS.md: no time of the benchmark's run")
    elif (int(said.group(1)), said.group(2)) != (round(float(took.group(1))), took.group(2)):
        problem(f"README: the benchmark took {said.group(1)} minutes on {said.group(2)} CPUs; "
                f"its report says {took.group(1)} minutes on {took.group(2)} CPUs")
    tally = r"(\d+) goals:\s+(\d+) met,\s+(\d+) undecided,\s+(\d+) missed"
    said, found = re.search(tally, readme), re.search(tally, report)
    if not (said and found):
        problem("README or bench/RESULTS.md: no tally of the benchmark's goals")
    elif said.groups() != found.groups():
        problem(f"README: the benchmark's verdict is {said.group(0)!r}; its report says {found.group(0)!r}")


def described_version():
    """The version that the README says it describes is this one."""
    said = re.search(r"This README describes line-echo (\S+?);", readme)
    if not said or said.group(1) != version:
        problem(f"README: it describes {said.group(1) if said else 'no version'}, not {version}")


def exit_statuses():
    table = readme.split("\n## Exit status\n", 1)[-1].split("\n## ", 1)[0]
    statuses = [int(m.group(1)) for m in re.finditer(r"^\| (\d+)\b", table, re.M)]
    if not statuses:
        problem("README: no exit status table")
    for lines in scripts:
        run_script(lines)
    env = {"PATH": f"{clone}/build:{os.environ['PATH']}"}
    for name, setup, command, want in [(f"status {s}", STATUSES[s][0], STATUSES[s][1], s) for s in statuses if s in STATUSES] + \
            [(text, setup, command, want) for text, setup, command, want in EXAMPLES]:
        if name.startswith("status "):
            pass
        elif name not in readme:
            problem(f"README: the example {name!r} is gone: change it in EXAMPLES")
            continue
        d = work / "status"
        subprocess.run(["rm", "-rf", str(d)], check=True)
        d.mkdir()
        sh(setup, cwd=d)
        got = sh(command, cwd=d, env=env, check=False).returncode
        if got != want:
            problem(f"{name}: exit status {got}, not {want}")
    for s in statuses:
        if s not in STATUSES:
            problem(f"README: status {s}, which this check cannot make: add it to STATUSES")


RUN = {
    "build and run": sample,
    "install": install,
    "uninstall": uninstall,
    "staged install": staged_install,
    "manual": manual,
    "packages": packages,
    "lint": lint,
    "release": release,
    "sums": sums,
    "rpmbuild": rpmbuild_plain,
    "rpmbuild as checked": rpmbuild_checked,
    "script": script_status,
    "tests by hand": tests_by_hand,
    "one test": tests_by_hand,
    "fast loop": tests_by_hand,
}


def main():
    try:
        run_all()
    except Stop:
        problem("the blocks after it are not run")
    print("\n".join(problems) and f"{len(problems)} problems" or "the README's commands and quoted output agree")
    return 1 if problems else 0


def run_all():
    seen = set()
    for document in DOCUMENTS:
        for name, lines in blocks(document, (clone / document).read_text()):
            if name is None:
                continue
            if name in NOT_RUN:
                print(f"not run: {document}, {name}: {NOT_RUN[name]}")
            elif name in RUN:
                RUN[name](joined(lines))
            else:
                problem(f"{document}: a block marked {name!r}, which this check does not know: run it, or name it with a reason")
            seen.add(name)
    for name in sorted((set(NOT_RUN) | set(RUN)) - seen):
        problem(f"no block is marked {name!r} any more")
    benchmark_time()
    described_version()
    exit_statuses()


def joined(lines):
    """Lines continued with a backslash are one command; the README's layout is kept."""
    out, current = [], ""
    for line in lines:
        current += line + "\n"
        if not line.endswith("\\"):
            out.append(current.rstrip("\n"))
            current = ""
    if current:
        out.append(current.rstrip("\n"))
    return out


if __name__ == "__main__":
    sys.exit(main())
