# SPDX-License-Identifier: MIT
"""What every behaviour test needs: the executables under test and how to
run them, a fresh folder for each run, what this machine lets a test do
(and a skip that says why not), and failures said in few words.

LINE_ECHO names the executable under test, built with a block of
LINE_ECHO_BLOCK bytes; LINE_ECHO_TINY a build of the same source with a block
of LINE_ECHO_TINY_BLOCK bytes, for the block boundaries; LINE_ECHO_EMULATOR,
when set, the command that runs them (qemu-user). Without them, the default
preset's build folder beside tests/ is tested, with the blocks it was built with.
"""
import functools
import os
import shlex
import shutil
import subprocess
import tempfile
import unittest
from contextlib import contextmanager, suppress
from pathlib import Path


BUILD = Path(__file__).resolve().parent.parent / "build"
EXE = os.path.abspath(os.environ.get("LINE_ECHO", BUILD / "line-echo"))
TINY = os.path.abspath(os.environ.get("LINE_ECHO_TINY", BUILD / "tests" / "line-echo-tiny"))


def built_blocks():
    """The blocks of the builds under test, as the configure of the tiny one's
    build wrote them beside it, or none where it wrote none."""
    with suppress(OSError, ValueError):
        block, tiny = (Path(TINY).parent / "blocks.txt").read_text().split()
        return int(block), int(tiny)
    return None, None


BUILT_BLOCK, BUILT_TINY_BLOCK = built_blocks()
BLOCK = int(os.environ.get("LINE_ECHO_BLOCK") or BUILT_BLOCK or 0)  # the read block, the largest write
TINY_BLOCK = int(os.environ.get("LINE_ECHO_TINY_BLOCK") or BUILT_TINY_BLOCK or 0)
EMULATOR = shlex.split(os.environ.get("LINE_ECHO_EMULATOR", ""))
NAME = "myFileIn.txt"
FAILURE = b"Sorry I could not open the input file.\n"
TIMEOUT = 60
BOUND = 20  # seconds: for what must end at once, far beyond any run here


@contextmanager
def workdir(content=None, where=None):
    """A fresh directory, holding myFileIn.txt when content is given."""
    d = Path(tempfile.mkdtemp(prefix="line-echo-", dir=where))
    try:
        if content is not None:
            (d / NAME).write_bytes(content)
        yield d
    finally:
        shutil.rmtree(d, ignore_errors=True)


def command(exe=EXE):
    """What starts the executable: itself, or the emulator with it."""
    return [*EMULATOR, str(exe)]


@contextmanager
def ended(process, *fds):
    """Closes fds, and kills and reaps process, however the block is left."""
    try:
        yield process
    finally:
        for fd in fds:
            os.close(fd)
        process.kill()
        process.wait()


def run(cwd, exe=EXE, args=(), **kw):
    kw.setdefault("stdin", subprocess.DEVNULL)
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    return subprocess.run([*command(exe), *args], cwd=cwd, timeout=TIMEOUT, **kw)


# LeakSanitizer cannot run under ptrace; the traced runs check everything else.
TRACED_ENV = {**os.environ, "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
# A library that LD_PRELOAD loads (a time faker, under reproducible-build
# tools) makes calls of its own and may hold descriptors: a traced run shows
# them beside the program's. The tests that could take them for the program's
# tell them apart by a run of the program alone.
PRELOAD = os.environ.get("LD_PRELOAD", "").strip()
ALONE_ENV = {k: v for k, v in TRACED_ENV.items() if k != "LD_PRELOAD"}


def skip(reason):
    """Skips the test for what this machine lacks, unless LINE_ECHO_REQUIRE_TOOLS asks for everything."""
    if os.environ.get("LINE_ECHO_REQUIRE_TOOLS"):
        raise AssertionError(reason)
    raise unittest.SkipTest(reason)


def setUpModule():
    """Says how to name the build where there is none; skips where it cannot run."""
    for path, variable in ((EXE, "LINE_ECHO"), (TINY, "LINE_ECHO_TINY")):
        if not os.path.isfile(path):
            raise RuntimeError(f"{path} does not exist: build it (cmake --workflow --preset default), "
                               f"or set {variable} to the executable to test")
    for block, variable in ((BLOCK, "LINE_ECHO_BLOCK"), (TINY_BLOCK, "LINE_ECHO_TINY_BLOCK")):
        if block < 2:
            raise RuntimeError(f"no block is known for the builds under test: set {variable}, or configure "
                               f"the default build (cmake --preset default)")
    if os.environ.get("LINE_ECHO_CANNOT_RUN"):
        skip(os.environ["LINE_ECHO_CANNOT_RUN"])
    with workdir() as d:
        try:
            run(d)
        except OSError as e:
            how = f"through {EMULATOR[0]}" if EMULATOR else "without an emulator (qemu-user-static)"
            skip(f"{os.path.basename(EXE)} cannot run on this machine {how}: {e.strerror}")


# A private mount namespace; one of a user's own where not root, if the system allows it.
NAMESPACE = ["unshare", "-m", "--propagation", "private", *([] if os.geteuid() == 0 else ["-r"])]


@functools.lru_cache(maxsize=None)
def namespace_refusal():
    """Why this process cannot mount file systems in a private namespace, or None."""
    if not shutil.which("unshare"):
        return "unshare is not installed"
    # A chroot whose / is not a mount point, no CAP_SYS_ADMIN, no user
    # namespaces, or one in which a policy forbids mounting: a real mount tells.
    with workdir() as d:
        r = subprocess.run([*NAMESPACE, "mount", "-t", "tmpfs", "tmpfs", d], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=TIMEOUT)
    why = r.stderr.decode(errors="replace").strip() or f"status {r.returncode}"
    return None if r.returncode == 0 else f"no private mount namespace here: {why}"


NOBODY = 65534


@functools.lru_cache(maxsize=None)
def nobody_refusal():
    """Why root cannot run a program as uid 65534 here, or None (also when not root)."""
    if os.geteuid() != 0:
        return None
    try:
        subprocess.run(["true"], user=NOBODY, group=NOBODY, extra_groups=[], cwd="/", check=True, timeout=TIMEOUT)
    except (OSError, subprocess.CalledProcessError) as e:
        # No CAP_SETUID, or a user namespace in which 65534 is not mapped.
        return f"root cannot run a program as uid {NOBODY} here: {getattr(e, 'strerror', None) or e}"
    return None


@functools.lru_cache(maxsize=None)
def pty_refusal():
    """Why no terminal can be opened here (a build root may have no /dev/pts), or None."""
    try:
        master, slave = os.openpty()
    except OSError as e:
        return f"no terminal can be opened here: {e}"
    os.close(master)
    os.close(slave)
    return None


@functools.lru_cache(maxsize=None)
def tcp_refusal():
    """Why no TCP connection can be made on loopback here, or None."""
    import socket
    try:
        with socket.create_server(("127.0.0.1", 0)) as listener, \
                socket.create_connection(listener.getsockname(), timeout=TIMEOUT):
            listener.accept()[0].close()
    except OSError as e:
        return f"no TCP connection on loopback here: {e}"
    return None


# What a test may need of this place, each with the probe that tells why not.
PREREQUISITES = {"namespaces": namespace_refusal, "nobody": nobody_refusal, "pty": pty_refusal, "tcp": tcp_refusal}


def require(*names):
    """Skips the test, with the reason, where this place lacks one of these prerequisites."""
    for name in names:
        why = PREREQUISITES[name]()
        if why:
            skip(why)


# strace starts the program stopped, until it has attached. When the process
# group that they share becomes orphaned at that moment (the last of its
# processes with a parent outside it, in the same session, ends: a job's
# shell that leaves its background work behind), the kernel hangs up the
# group, and the program dies of SIGHUP before its first call ("Unexpected
# wait status 0x1"), the more often the longer a busy machine keeps it
# stopped. strace and its program therefore run in a session of their own,
# where nothing outside can hang them up.
def spawn(argv, **kw):
    """subprocess.Popen, in a session of its own, as every run that may be traced is."""
    return subprocess.Popen(argv, start_new_session=True, **kw)


def output_differs(got, want):
    """None for the same bytes; else where they first differ, in words."""
    if got == want:
        return None
    at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    line = want[:at].count(b"\n") + 1
    return (f"{len(got)} bytes out where {len(want)} were expected; they differ from byte {at} (line {line}): "
            f"got {got[at:at + 20]!r}, expected {want[at:at + 20]!r}")


def fail_if(test, what):
    """Fails TEST with WHAT, said as it is, where WHAT is not None."""
    if what is not None:
        test.fail(what)


def summary(failures, most=40, width=300):
    """The first failures, one line each and cut to a width that a console shows."""
    lines = [f if len(f) <= width else f[:width] + f" ... ({len(f)} characters)" for f in failures[:most]]
    if len(failures) > most:
        lines.append(f"... and {len(failures) - most} more")
    return "\n".join(lines)


def random_lines(rng, count, lengths, alphabet=bytes(b for b in range(256) if b != 10)):
    return [bytes(rng.choice(alphabet) for _ in range(rng.choice(lengths))) for _ in range(count)]
