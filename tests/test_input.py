# SPDX-License-Identifier: MIT
"""What is read, and what comes of an input that cannot be: the one file
that is opened, those that refuse to open or to be read, and those that
hand out one record a read.

python3 tests/test_input.py [CLASS...], or through tests/runner.py as ctest runs it.
"""
import fcntl
import itertools
import os
import random
import re
import resource
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import termios
import threading
import unittest
from contextlib import suppress
from pathlib import Path

from testlib import (BLOCK, BOUND, EXE, FAILURE, NAME, NAMESPACE, NOBODY, PRELOAD, TIMEOUT, TINY, TINY_BLOCK,
                     TRACED_ENV, command, random_lines, require, run, setUpModule, skip,
                     spawn, workdir)
from traces import calls, opens_input, read_log, trace, traced
# setUpModule is imported for unittest to run for this module too.


class OpenFailures(unittest.TestCase):
    """Whatever keeps the input from being opened: the message, status 1, nothing else."""

    def check_refused(self, d, **kw):
        r = run(d, **kw)
        self.assertEqual((r.stdout, r.stderr, r.returncode), (FAILURE, b"", 1))

    def test_cannot_open(self):
        def missing(d): pass
        def dangling(d): (d / NAME).symlink_to(d / "nowhere")
        def loop(d): (d / NAME).symlink_to(d / NAME)
        def directory(d): (d / NAME).mkdir(); (d / NAME / NAME).write_bytes(b"inside\n")
        def other_case(d):
            for n in ("myfilein.txt", "MYFILEIN.TXT", "MyFileIn.txt", "myFileIn.TXT", "myFileIn.txt.bak", " myFileIn.txt"):
                (d / n).write_bytes(b"wrong name\n")
        for setup in (missing, dangling, loop, directory, other_case):
            with self.subTest(setup.__name__), workdir() as d:
                setup(d)
                self.check_refused(d)

    def test_unreadable_file(self):
        # Root reads any file, so as root the program runs as nobody; the
        # readable control proves that the refusal is the permission's.
        as_user, where = {}, None
        if os.geteuid() == 0:
            require("nobody")
            as_user = {"user": NOBODY, "group": NOBODY, "extra_groups": []}
            # TMPDIR may be closed to others (mode 0700); the run needs a folder nobody can reach.
            candidates = [tempfile.gettempdir(), "/tmp", "/var/tmp", "/dev/shm"]
            where = next((c for c in candidates if os.access(c, os.W_OK) and reachable_by_others(c)), None)
            if where is None:
                skip(f"no folder that uid {NOBODY} can reach to run from, of {', '.join(candidates)}")
        with workdir(where=where) as d:
            os.chmod(d, 0o755)
            exe = d / "line-echo"
            shutil.copy(EXE, exe)
            os.chmod(exe, 0o755)
            (d / NAME).write_bytes(b"secret\n")
            os.chmod(d / NAME, 0o644)
            if as_user and PRELOAD:
                as_user["env"] = preloaded_for_others(d)
            r = run(d, exe=exe, **as_user)
            self.assertEqual((r.stdout, r.returncode), (b"secret\n\n", 0), "control run as the same user")
            os.chmod(d / NAME, 0)
            self.check_refused(d, exe=exe, **as_user)


class ReadErrors(unittest.TestCase):
    """A read that fails after the open: what was read is written, nothing more, status 1."""

    def test_first_read_fails(self):
        with workdir() as d:
            (d / NAME).symlink_to("/proc/self/mem")  # reading address 0 gives EIO
            r = run(d)
            self.assertEqual((r.stdout, r.stderr, r.returncode), (b"", b"", 1))


class RecordInputs(unittest.TestCase):
    """An input that hands out one record a read, and drops or refuses what a
    shorter read would not take: every byte comes out, whatever the block."""

    @staticmethod
    def packet_mode(r, w):
        """Puts the writer of a pipe or FIFO in packet mode, shown to drop what a short read leaves."""
        try:
            fcntl.fcntl(w, fcntl.F_SETFL, fcntl.fcntl(w, fcntl.F_GETFL) | os.O_DIRECT)
        except OSError as e:
            skip(f"no packet-mode pipe here (O_DIRECT refused): {e.strerror}")
        os.write(w, b"ab")
        os.read(r, 1)
        os.set_blocking(r, False)
        with suppress(BlockingIOError):
            os.read(r, 1)
            skip("a pipe with O_DIRECT keeps what a short read left: it is not in packet mode here")
        os.set_blocking(r, True)

    @staticmethod
    def packets(rng):
        """Lines cut into packets whose sizes put their ends at every place of
        the tiny block, and past several blocks of the default one."""
        sizes = [1, 2, 7, TINY_BLOCK - 1, TINY_BLOCK, TINY_BLOCK + 1, 1021, 3000, 4095, select.PIPE_BUF]
        stream = b"\n".join(random_lines(rng, 2500, range(0, 400)) + [b"L" * (BLOCK + 3)]
                            + random_lines(rng, 500, range(0, 400)))
        cut, at = [], 0
        while at < len(stream):
            size = rng.choice(sizes)
            cut.append(stream[at:at + size])
            at += size
        return stream, cut

    def test_packet_mode_pipe_and_fifo(self):
        # A writer in packet mode, as dd oflag=direct makes it: a read shorter
        # than the packet loses the rest of it, and nothing says so.
        stream, packets = self.packets(random.Random(25))
        def fifo(d):
            # Opened here first, so that the program's open does not wait.
            os.mkfifo(d / NAME)
            r = os.open(d / NAME, os.O_RDONLY | os.O_NONBLOCK)
            w = os.open(d / NAME, os.O_WRONLY)
            self.packet_mode(r, w)
            return r, w, subprocess.DEVNULL
        def pipe(d):
            (d / NAME).symlink_to("/dev/stdin")
            r, w = os.pipe()
            self.packet_mode(r, w)
            return None, w, r
        for (name, setup), exe in itertools.product((("FIFO", fifo), ("pipe as /dev/stdin", pipe)), (EXE, TINY)):
            with self.subTest(name, exe=os.path.basename(exe)), workdir() as d:
                # The FIFO's reader of ours stays open till the end: a packet
                # written before the program opens it must not meet no reader.
                ours, w, stdin = setup(d)
                p = spawn(command(exe), cwd=d, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                if ours is None:
                    os.close(stdin)
                def feed():
                    try:
                        for packet in packets:
                            os.write(w, packet)
                    finally:
                        os.close(w)
                feeder = threading.Thread(target=feed)
                feeder.start()
                try:
                    out, err = p.communicate(timeout=TIMEOUT)
                finally:
                    p.kill()
                    feeder.join(TIMEOUT)
                    if ours is not None:
                        os.close(ours)
                self.assertEqual((err, p.returncode), (b"", 0))
                self.assertTrue(out == stream + b"\n", f"{len(out)} bytes out of {len(stream) + 1}: bytes were lost")

    def test_kernel_log(self):
        # /dev/kmsg refuses (EINVAL) a read shorter than its next record, and
        # never ends: the program follows it until the test ends it.
        try:
            kmsg = os.open("/dev/kmsg", os.O_RDONLY | os.O_NONBLOCK)
        except PermissionError as e:  # kernel.dmesg_restrict keeps it from all but CAP_SYSLOG
            self.skipTest(f"/dev/kmsg may not be read by this user: {e.strerror}")
        except OSError as e:
            skip(f"/dev/kmsg cannot be read here: {e.strerror}")
        records = lines = 0
        try:
            while True:
                with suppress(BrokenPipeError):  # a record overwritten while read: the next one follows
                    lines += os.read(kmsg, 1 << 16).count(b"\n")
                    records += 1
        except BlockingIOError:
            pass
        finally:
            os.close(kmsg)
        if not records:
            skip("/dev/kmsg holds no record here")
        for exe in (EXE, TINY):
            with self.subTest(exe=os.path.basename(exe)), workdir() as d:
                (d / NAME).symlink_to("/dev/kmsg")
                log = d / "strace.log"
                p = spawn(traced(log, trace("open", "read"), exe), cwd=d, env=TRACED_ENV, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                got = 0
                try:
                    while got < lines and p.poll() is None:
                        if not select.select([p.stdout], [], [], TIMEOUT)[0]:
                            break
                        got += os.read(p.stdout.fileno(), 1 << 16).count(b"\n")
                    ended = p.poll()
                    # strace holds off the signal, and ends once the program has, its log whole.
                    with suppress(ProcessLookupError):
                        os.killpg(p.pid, signal.SIGTERM)
                    p.wait(TIMEOUT)
                finally:
                    with suppress(ProcessLookupError):
                        os.killpg(p.pid, signal.SIGKILL)
                    p.kill()
                    p.wait()
                    p.stdout.close()
                    err = p.stderr.read()
                    p.stderr.close()
                text = read_log(log)
                fd = next((opens_input(c) for c in calls(text, "open") if opens_input(c)), None)
                self.assertIsNotNone(fd, f"the input was not opened: {err[:300]!r}")
                reads = [c for c in calls(text, "read") if c[1].startswith(f"{fd}, ")]
                refused = [c for c in reads if c[3].startswith(" EINVAL")]
                self.assertEqual(refused, [], "a read shorter than a record")
                self.assertIsNone(ended, f"the copy ended by itself: {err[:300]!r}")
                self.assertGreaterEqual(got, lines, f"{got} of the {lines} lines in the log came out")


class Isolation(unittest.TestCase):
    """Only myFileIn.txt of the working directory is read; nothing else has an effect."""

    GIVEN = b"the input\nof two lines\n"

    def test_arguments_environment_stdin_ignored(self):
        cases = [
            ([], None),
            (["other.txt"], None),
            (["-", "--help", "-h", NAME, "--version"], None),
            ([], {}),
            ([], {"LC_ALL": "tr_TR.UTF-8", "POSIXLY_CORRECT": "1", NAME: "other.txt", "PWD": "/", "HOME": "/"}),
        ]
        for args, env in cases:
            with self.subTest(args=args, env=env), workdir(self.GIVEN) as d:
                (d / "other.txt").write_bytes(b"not this\n")
                with open(d / "other.txt", "rb") as stdin:
                    r = run(d, args=args, env=env, stdin=stdin)
                    self.assertEqual(os.lseek(stdin.fileno(), 0, os.SEEK_CUR), 0, "standard input was read")
                self.assertEqual((r.stdout, r.stderr, r.returncode), (self.GIVEN + b"\n", b"", 0))

    def test_working_directory_not_executable_directory(self):
        with workdir() as d:
            (d / "bin").mkdir()
            (d / "work").mkdir()
            (d / "empty").mkdir()
            exe = d / "bin" / "line-echo"
            shutil.copy(EXE, exe)
            (d / "bin" / NAME).write_bytes(b"beside the executable\n")
            (d / "work" / NAME).write_bytes(b"in the working directory\n")
            r = run(d / "work", exe=exe)
            self.assertEqual((r.stdout, r.returncode), (b"in the working directory\n\n", 0))
            r = run(d / "empty", exe=exe)
            self.assertEqual((r.stdout, r.returncode), (FAILURE, 1))

    def test_output_into_the_input(self):
        # (description, content, how standard output is opened, status, file afterwards)
        g = self.GIVEN
        cases = [
            ("append to itself", g, lambda d: open(d / NAME, "ab"), 1, g),
            ("append through a hard link", g, lambda d: (os.link(d / NAME, d / "link"), open(d / "link", "ab"))[1], 1, g),
            ("write ahead of the reader", g, lambda d: seek_end(open(d / NAME, "r+b")), 1, g),
            ("append to itself, empty", b"", lambda d: open(d / NAME, "ab"), 0, b"\n"),
            ("overwrite in place from the start", g, lambda d: open(d / NAME, "r+b"), 0, g + b"\n"),
            ("append to another file", g, lambda d: open(d / "other", "ab"), 0, g),
        ]
        for name, content, opener, status, after in cases:
            with self.subTest(name), workdir(content) as d:
                with opener(d) as out:
                    r = run(d, stdout=out, preexec_fn=small_files)
                self.assertEqual((r.stderr, r.returncode), (b"", status))
                self.assertEqual((d / NAME).read_bytes(), after)
                if name == "append to another file":
                    self.assertEqual((d / "other").read_bytes(), g + b"\n")

    def test_output_into_the_input_by_a_shell(self):
        # A shell appends with O_APPEND and leaves the offset at 0; "1<>" opens at
        # 0 too, and here the shell reads through that descriptor to its end first.
        cases = [
            ("line-echo >> myFileIn.txt", 'exec "$@" >> myFileIn.txt', 1, self.GIVEN),
            ("1<> after reading to the end", 'exec 1<>myFileIn.txt; cat <&1 > /dev/null; exec "$@"', 1, self.GIVEN),
            ("1<> from the start", 'exec "$@" 1<>myFileIn.txt', 0, self.GIVEN + b"\n"),
        ]
        for name, script, status, after in cases:
            with self.subTest(name), workdir(self.GIVEN) as d:
                r = subprocess.run(["sh", "-c", script, "sh", *command()], cwd=d, stdin=subprocess.DEVNULL, capture_output=True,
                                   preexec_fn=small_files, timeout=TIMEOUT)
                self.assertEqual((r.stdout, r.stderr, r.returncode), (b"", b"", status))
                self.assertEqual((d / NAME).read_bytes(), after)

    def test_output_is_the_input_not_a_file(self):
        # A FIFO or pipe that is both never ends, since the program holds its
        # writer: refused at once. The test keeps a reader of its own, which
        # afterwards must find exactly what was fed from outside: nothing read,
        # nothing written. A device ends as it would as the input alone: copied.
        def fifo_rdwr(d, fed):
            os.mkfifo(d / NAME)
            reader = os.open(d / NAME, os.O_RDONLY | os.O_NONBLOCK)
            feeder = os.open(d / NAME, os.O_WRONLY)
            os.write(feeder, fed)
            return os.open(d / NAME, os.O_RDWR), reader, [feeder]
        def stdout_link_pipe(d, fed):
            (d / NAME).symlink_to("/dev/stdout")
            reader, w = os.pipe()
            os.set_blocking(reader, False)
            return w, reader, []
        def stdout_link_fifo(d, fed):
            (d / NAME).symlink_to("/dev/stdout")
            os.mkfifo(d / "out")
            reader = os.open(d / "out", os.O_RDONLY | os.O_NONBLOCK)
            return os.open(d / "out", os.O_WRONLY), reader, []
        def null(d, fed):
            (d / NAME).symlink_to("/dev/null")
            return os.open("/dev/null", os.O_WRONLY), None, []
        def stdout_link_terminal(d, fed):
            # A line and ^D typed ahead; without echo or output processing the
            # terminal's other side reads exactly what the program wrote.
            (d / NAME).symlink_to("/dev/stdout")
            require("pty")
            reader, terminal = os.openpty()
            mode = termios.tcgetattr(terminal)
            mode[1] &= ~termios.OPOST
            mode[3] = (mode[3] | termios.ICANON) & ~termios.ECHO
            termios.tcsetattr(terminal, termios.TCSANOW, mode)
            os.write(reader, fed)
            os.set_blocking(reader, False)
            return terminal, reader, []
        # (description, setup, fed, status, what the reader finds)
        cases = [
            ("1<> on a FIFO, a line fed", fifo_rdwr, b"fed from outside\n", 1, b"fed from outside\n"),
            ("1<> on a FIFO, nothing fed", fifo_rdwr, b"", 1, b""),
            (f"{NAME} -> /dev/stdout, a pipe", stdout_link_pipe, b"", 1, b""),
            (f"{NAME} -> /dev/stdout, a FIFO", stdout_link_fifo, b"", 1, b""),
            (f"{NAME} -> /dev/null, the output /dev/null", null, b"", 0, None),
            (f"{NAME} -> /dev/stdout, a terminal", stdout_link_terminal, b"typed\n\x04", 0, b"typed\n\n"),
        ]
        for name, setup, fed, status, want in cases:
            with self.subTest(name), workdir() as d:
                out, reader, others = setup(d, fed)
                try:
                    r = subprocess.run(command(), cwd=d, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE,
                                       timeout=BOUND)
                except subprocess.TimeoutExpired:
                    self.fail(f"{name}: still running after {BOUND} s")
                finally:
                    for fd in (out, *others):
                        os.close(fd)
                left = b""
                if reader is not None:
                    # Drained, a FIFO answers EAGAIN, a terminal whose other side is closed EIO.
                    with suppress(OSError):
                        while chunk := os.read(reader, 65536):
                            left += chunk
                    os.close(reader)
                self.assertEqual((r.stderr, r.returncode), (b"", status))
                if want is not None:
                    self.assertEqual(left, want, "the reader found other bytes")
                self.assertTrue((d / NAME).is_symlink() or stat.S_ISFIFO(os.lstat(d / NAME).st_mode))

    def test_same_inode_on_another_filesystem(self):
        require("namespaces")
        # The first file on each fresh tmpfs gets the same inode number. The
        # mounts end with the namespace, leaving the two folders empty.
        script = """set -e
mount -t tmpfs tmpfs "$1"; mount -t tmpfs tmpfs "$2"
printf 'the input\\nof two lines\\n' > "$1/myFileIn.txt"; : > "$2/out"
stat -c '%d %i' "$1/myFileIn.txt" "$2/out"
cd "$1"; out=$2/out; shift 2; status=0; "$@" >> "$out" || status=$?
echo "status $status"; cat "$out"
"""
        with workdir() as d:
            (d / "a").mkdir()
            (d / "b").mkdir()
            r = subprocess.run([*NAMESPACE, "sh", "-c", script, "sh", d / "a", d / "b", *command()],
                               stdin=subprocess.DEVNULL, capture_output=True, preexec_fn=small_files, timeout=TIMEOUT)
            self.assertEqual(sorted(p.name for p in d.rglob("*")), ["a", "b"], "the mounts outlived the namespace")
        self.assertEqual((r.stderr, r.returncode), (b"", 0))
        a, b, rest = r.stdout.split(b"\n", 2)
        (dev_a, ino_a), (dev_b, ino_b) = a.split(), b.split()
        self.assertEqual(ino_a, ino_b, "the two files must share an inode number")
        self.assertNotEqual(dev_a, dev_b)
        self.assertEqual(rest, b"status 0\n" + self.GIVEN + b"\n")


def preloaded_for_others(d):
    """The environment with each library of LD_PRELOAD that another user
    could not load copied into d, which they can reach: ld.so would only
    complain, on standard error, that it cannot load it."""
    names = []
    for name in re.split(r"[ :]+", PRELOAD):
        path = Path(name)
        if "/" in name and path.is_file() and not (reachable_by_others(path.parent) and path.stat().st_mode & stat.S_IROTH):
            copy = d / f"preloaded-{len(names)}-{path.name}"
            shutil.copy(path, copy)
            os.chmod(copy, 0o644)
            name = str(copy)
        names.append(name)
    return {**os.environ, "LD_PRELOAD": " ".join(names)}


def reachable_by_others(folder):
    """Whether a user who is neither owner nor group can pass through every folder down to this one."""
    p = Path(folder).resolve()
    return all(os.stat(q).st_mode & stat.S_IXOTH for q in (p, *p.parents))


def small_files():
    """A runaway copy into the input is stopped at 1 MiB by SIGXFSZ."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))


def seek_end(f):
    f.seek(0, os.SEEK_END)
    return f


if __name__ == "__main__":
    import runner
    sys.exit(runner.main(sys.argv[1:] or ["test_input"]))
