# SPDX-License-Identifier: MIT
"""What is written, and what comes of an output that cannot take it: failed
and delayed writes, the pipe's capacity, and each line out before the next
is read.

python3 tests/test_output.py [CLASS...], or through tests/runner.py as ctest runs it.
"""
import fcntl
import os
import random
import re
import resource
import select
import signal
import socket
import subprocess
import sys
import threading
import tty
import time
import unittest
from contextlib import contextmanager, suppress
from pathlib import Path

from testlib import (ALONE_ENV, BLOCK, BOUND, EMULATOR, EXE, FAILURE, NAME, PRELOAD, TIMEOUT, TINY, TINY_BLOCK, TRACED_ENV,
                     command, ended, fail_if, output_differs, random_lines, require, run, setUpModule, skip, spawn,
                     workdir)
from traces import (MEANING, SYSCALLS, calls, emulated_calls, holder_of_stdout, limit_fault, met_full, opens_input,
                    pauses, ran_as, ran_to_limit, read_log, stopped_child, strace, trace, traced,
                    traced_where_possible, wait_fault, wait_for_log, writes_to_stdout)
# setUpModule is imported for unittest to run for this module too.


def fill(fd):
    """Fills a non-blocking output, so that the program's first write finds it full."""
    with suppress(BlockingIOError):
        while os.write(fd, b"f" * 512):
            pass


class WriteErrors(unittest.TestCase):
    """A write that fails ends the copy with status 1, or by SIGPIPE, also after a wait."""

    GIVEN = b"".join(b"line %d\n" % i for i in range(2000))

    def test_failed_writes(self):
        def full():
            return os.open("/dev/full", os.O_WRONLY), {}
        def reader_gone_sigpipe_ignored():
            r, w = os.pipe()
            os.close(r)
            return w, {"restore_signals": False, "preexec_fn": lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)}
        def message_socket_peer_gone(kind):
            # These answer EPIPE (a SOCK_SEQPACKET socket) or ECONNREFUSED (a
            # datagram socket) with no SIGPIPE: a failed write like any other.
            def setup():
                ours, theirs = socket.socketpair(socket.AF_UNIX, kind)
                theirs.close()
                return ours.detach(), {}
            setup.__name__ = f"{kind.name} peer gone"
            return setup
        def tcp_peer_reset():
            # A TCP peer that closes with data unread resets the connection:
            # the next write answers ECONNRESET, with no SIGPIPE.
            require("tcp")
            listener = socket.create_server(("127.0.0.1", 0))
            ours = socket.create_connection(listener.getsockname())
            theirs, _ = listener.accept()
            listener.close()
            ours.sendall(b"unread\n")
            select.select([theirs], [], [], TIMEOUT)
            theirs.close()
            poller = select.poll()
            poller.register(ours, select.POLLERR | select.POLLHUP)
            self.assertTrue(poller.poll(TIMEOUT * 1000), "the peer's close did not reset the connection")
            return ours.detach(), {}
        for setup in (full, reader_gone_sigpipe_ignored, message_socket_peer_gone(socket.SOCK_SEQPACKET),
                      message_socket_peer_gone(socket.SOCK_DGRAM), tcp_peer_reset):
            with self.subTest(setup.__name__), workdir(self.GIVEN) as d:
                fd, kw = setup()
                if fd is not None:
                    kw["stdout"] = fd
                r = run(d, **kw)
                if fd is not None:
                    os.close(fd)
                self.assertEqual((r.stderr, r.returncode), (b"", 1))

    def test_message_socket(self):
        # No write is one that the output must refuse: a SOCK_SEQPACKET socket
        # takes each write as one message and refuses (EMSGSIZE) one larger
        # than its send buffer, here one that holds a block and not two. The
        # long line starts mid-block.
        given = b"short\n" + b"x" * (3 * BLOCK) + b"\nend"
        with workdir(given) as d:
            ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            ours.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, BLOCK * 3 // 4)
            size = ours.getsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF)
            self.assertTrue(BLOCK + 1024 < size < 2 * BLOCK - 1024, f"a send buffer of {size} bytes")
            messages = []
            def receive():
                while message := theirs.recv(4 * BLOCK):
                    messages.append(message)
            receiver = threading.Thread(target=receive)
            receiver.start()
            try:
                r = run(d, stdout=ours.fileno())
            finally:
                ours.close()
                receiver.join(TIMEOUT)
                theirs.close()
            self.assertEqual((r.stderr, r.returncode), (b"", 0))
            self.assertTrue(b"".join(messages) == given + b"\n", "output differs from input + LF")
            self.assertLessEqual(max(map(len, messages)), BLOCK)

    def test_closed_stdout(self):
        # With descriptor 1 closed the input is opened as descriptor 1, read-only:
        # the first write to it must fail, and nothing may reach the input.
        with workdir(self.GIVEN) as d:
            options = trace("open", "write", "close")
            r, text = strace(d, options, stdout=subprocess.DEVNULL, preexec_fn=lambda: os.close(1))
            holder = holder_of_stdout(text)
            if not holder and PRELOAD and re.search(r"^write\(1, .*\) += [1-9]", text, re.M):
                # strace loads the library too: a file that it opens without
                # O_CLOEXEC is strace's descriptor 1, and the program's from
                # its start, opened before any call of the program's own.
                holder = "a descriptor 1 that the program inherited from strace"
            if holder:
                # Something else opened descriptor 1 before the input was
                # opened, and kept it: that is the program's output then, and
                # the copy rightly goes there whole. A library that
                # LD_PRELOAD loads does so; the program alone is checked
                # without it. Without one, the test cannot be made here.
                if not PRELOAD:
                    skip(f"descriptor 1 was open when the input was opened, by {holder}, and LD_PRELOAD names no "
                         f"library that did it: with standard output closed, this place opens it before the program")
                self.assertEqual((r.stderr, r.returncode), (b"", 0), f"the output was {holder}, of LD_PRELOAD={PRELOAD}")
                self.assertEqual(sum(done for _, done in writes_to_stdout(text) if done > 0), len(self.GIVEN) + 1,
                                 f"the output, {holder}, did not get the whole copy")
                r, text = strace(d, options, stdout=subprocess.DEVNULL, env=ALONE_ENV, preexec_fn=lambda: os.close(1))
                self.assertEqual(holder_of_stdout(text), None, "without LD_PRELOAD, descriptor 1 was still opened first")
            self.assertEqual((r.stderr, r.returncode), (b"", 1))
            self.assertEqual([opens_input(c) for c in calls(text, "open") if opens_input(c)], ["1"])
            self.assertRegex(text, r"write\(1, .*\) += -1 EBADF")
            self.assertEqual(len(re.findall(r"^write\(", text, re.M)), 1, "the copy went on after the failed write")
            self.assertEqual((d / NAME).read_bytes(), self.GIVEN)

    def test_reader_gone_sigpipe_default(self):
        def pipe():
            r, w = os.pipe()
            os.close(r)
            return w
        def stream_socket():
            ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
            theirs.close()
            return ours.detach()
        # A TCP socket that has no peer at all answers as one whose peer has gone.
        def tcp_never_connected():
            return socket.socket(socket.AF_INET, socket.SOCK_STREAM).detach()
        def tcp_listening():
            try:
                return socket.create_server(("127.0.0.1", 0)).detach()
            except OSError as e:
                skip(f"no TCP socket can listen on loopback here: {e}")
        for setup in (pipe, stream_socket, tcp_never_connected, tcp_listening):
            with self.subTest(setup.__name__), workdir(self.GIVEN) as d:
                w = setup()
                res = run(d, stdout=w)  # subprocess restores SIGPIPE to its default
                os.close(w)
                self.assertEqual((res.stderr, res.returncode), (b"", -signal.SIGPIPE))

    def test_reader_gone_while_waiting(self):
        # The output full and non-blocking, so that the copy waits; then its
        # reader goes. poll may answer anything there: the write after the
        # wait tells, and ends the copy as a reader gone before the first
        # write does.
        def pipe(ignore_sigpipe=False):
            def setup():
                r, w = os.pipe()
                with suppress(PermissionError):  # as large as the program makes it: full, it stays so
                    fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 1 << 20)
                kw = {}
                if ignore_sigpipe:
                    kw = {"restore_signals": False, "preexec_fn": lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)}
                return w, r, kw
            setup.__name__ = "pipe, SIGPIPE ignored" if ignore_sigpipe else "pipe"
            return setup
        def socket_of(kind):
            def setup():
                ours, theirs = socket.socketpair(socket.AF_UNIX, kind)
                return ours.detach(), theirs.detach(), {}
            setup.__name__ = f"{kind.name} socket"
            return setup
        cases = [(pipe(), -signal.SIGPIPE), (pipe(True), 1), (socket_of(socket.SOCK_STREAM), -signal.SIGPIPE),
                 (socket_of(socket.SOCK_SEQPACKET), 1), (socket_of(socket.SOCK_DGRAM), 1)]
        for setup, status in cases:
            with self.subTest(setup.__name__), workdir(self.GIVEN) as d:
                out, reader, kw = setup()
                os.set_blocking(out, False)
                fill(out)
                log = d / "strace.log"
                log.write_bytes(b"")
                argv, tracing = traced_where_possible(log, trace("write", "poll", "sleep"))
                p = spawn(argv, cwd=d, env=TRACED_ENV, stdin=subprocess.DEVNULL, stdout=out,
                          stderr=subprocess.PIPE, **kw)
                os.close(out)
                if tracing:
                    # Gone while the copy waits, not before it began to.
                    wait_for_log(log, p, met_full)
                os.close(reader)
                _, err = p.communicate(timeout=TIMEOUT)
                self.assertEqual((err, p.returncode), (b"", status))
                if tracing:
                    seen = calls(read_log(log), "write", "poll", "sleep")
                    self.assertTrue(any(MEANING[c[0]] == "poll" for c in seen), "the copy never waited")
                    self.assertEqual(MEANING[seen[-1][0]], "write", f"the copy ended on {seen[-1]}, not on a write")
                    fail_if(self, wait_fault(seen))


class DelayedWrites(unittest.TestCase):
    """An output that is only full or slow is waited on, a write at least every
    second, and where poll cannot wait, paused on: every byte arrives, nothing
    spins; and a socket that can no longer take a byte ends the copy as a
    failed write does, though poll never says so."""

    GIVEN = b"".join(b"%06d" % i + b"z" * 993 + b"\n" for i in range(3000))  # more than a grown pipe holds

    @staticmethod
    def abstract_name(what):
        # Abstract: no path, whose length TMPDIR could push past what sun_path holds.
        return f"\0line-echo-{os.getpid()}-{threading.get_ident()}-{what}"

    def test_socket_stops_taking_bytes_while_waiting(self):
        # Each row: the program's socket full and non-blocking, and once the
        # trace shows its write met it full, a change after which every write
        # fails at once, and poll still waits. The copy ends by the write
        # that follows its wait's limit, as the README's table says of a
        # failed write there.
        def pair(kind):
            def make():
                ours, theirs = socket.socketpair(socket.AF_UNIX, kind)
                return ours, theirs, []
            return make
        def bound_receiver():
            receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            receiver.bind(self.abstract_name("receiver"))
            ours = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            ours.connect(receiver.getsockname())
            elsewhere = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            elsewhere.bind(self.abstract_name("elsewhere"))
            return ours, receiver, [elsewhere]
        def peer_shuts_reading(ours, theirs, others):
            theirs.shutdown(socket.SHUT_RD)
        def own_shut_writing(ours, theirs, others):
            ours.shutdown(socket.SHUT_WR)  # our own copy of the program's socket
        def receiver_connects_elsewhere(ours, theirs, others):
            theirs.connect(others[0].getsockname())
        stream, seqpacket, dgram = socket.SOCK_STREAM, socket.SOCK_SEQPACKET, socket.SOCK_DGRAM
        cases = [("stream, the peer shuts its reading side", pair(stream), peer_shuts_reading, -signal.SIGPIPE, "EPIPE"),
                 ("seqpacket, the peer shuts its reading side", pair(seqpacket), peer_shuts_reading, 1, "EPIPE"),
                 ("stream, another holder shuts its writing side", pair(stream), own_shut_writing, -signal.SIGPIPE, "EPIPE"),
                 ("seqpacket, another holder shuts its writing side", pair(seqpacket), own_shut_writing, 1, "EPIPE"),
                 ("datagram, another holder shuts its writing side", pair(dgram), own_shut_writing, 1, "EPIPE"),
                 ("datagram, the bound receiver shuts its reading side", bound_receiver, peer_shuts_reading, 1, "EPIPE"),
                 ("datagram, the bound receiver connects elsewhere", bound_receiver, receiver_connects_elsewhere, 1, "EPERM")]
        for name, make, change, status, error in cases:
            with self.subTest(name), workdir(self.GIVEN) as d:
                try:
                    ours, theirs, others = make()
                except OSError as e:
                    skip(f"this system refuses the sockets of \"{name}\": {e}")
                try:
                    ours.setblocking(False)
                    fill(ours.fileno())
                    log = d / "strace.log"
                    log.write_bytes(b"")
                    p = spawn(traced(log, trace("write", "poll", "sleep")), cwd=d, env=TRACED_ENV,
                              stdin=subprocess.DEVNULL, stdout=ours.fileno(), stderr=subprocess.PIPE)
                    with ended(p):
                        wait_for_log(log, p, met_full)
                        change(ours, theirs, others)
                        try:
                            _, err = p.communicate(timeout=BOUND)
                        except subprocess.TimeoutExpired:
                            self.fail(f"still waiting {BOUND} s after the change: "
                                      f"{calls(read_log(log), 'write', 'poll', 'sleep')[-3:]}")
                finally:
                    for s in (ours, theirs, *others):
                        s.close()
                self.assertEqual((err, p.returncode), (b"", status))
                # The program's own calls on its output: a coverage build's runtime writes its counts after them.
                seen = [c for c in calls(read_log(log), "write", "poll", "sleep")
                        if MEANING[c[0]] != "write" or c[1].startswith("1,")]
                fail_if(self, wait_fault(seen))
                self.assertTrue(seen and MEANING[seen[-1][0]] == "write" and error in seen[-1][3],
                                f"the copy did not end on a write that answered {error}: {seen[-3:]}")
                self.assertTrue(len(seen) >= 2 and ran_to_limit(seen[-2]),
                                f"the failed write did not follow a wait that ran to its limit: {seen[-3:]}")

    def test_reader_stalls_and_comes_back(self):
        # The reader of a non-blocking pipe stops reading until the copy's
        # waits have run to their limit twice, then reads to the end: every
        # byte arrives, and while it stalled the copy only waited and wrote,
        # a wait at a time, never spinning.
        r, w = os.pipe()
        os.set_blocking(w, False)
        with workdir(self.GIVEN) as d:
            log = d / "strace.log"
            log.write_bytes(b"")
            p = spawn(traced(log, trace("write", "poll", "sleep")), cwd=d, env=TRACED_ENV,
                      stdin=subprocess.DEVNULL, stdout=w, stderr=subprocess.PIPE)
            os.close(w)
            got = bytearray()
            with ended(p, r):
                wait_for_log(log, p, lambda text: len(re.findall(r"^p?poll\(.*\) += 0\b", text, re.M)) >= 2)
                while data := os.read(r, 1 << 20):
                    got += data
                _, err = p.communicate(timeout=TIMEOUT)
            seen = calls(read_log(log), "write", "poll", "sleep")
        fail_if(self, output_differs(bytes(got), self.GIVEN + b"\n"))
        self.assertEqual((err, p.returncode), (b"", 0))
        fail_if(self, wait_fault(seen))
        limits = sum(map(ran_to_limit, seen))
        self.assertGreaterEqual(limits, 2, "no wait ran to its limit while the reader stalled")
        full = [i for i, c in enumerate(seen) if MEANING[c[0]] == "write" and "EAGAIN" in c[3]]
        unwaited = [seen[i:i + 2] for i in full if i + 1 == len(seen) or MEANING[seen[i + 1][0]] != "poll"]
        self.assertEqual(unwaited, [], "a write met the pipe full, and no wait followed")
        self.assertTrue(any(ran_to_limit(seen[i - 1]) for i in full if i > 0),
                        "no write met the pipe still full after a wait that ran to its limit")
        self.assertEqual(pauses(seen), 0, "a pause on a pipe that poll could wait for")

    def test_time_stamped_socket(self):
        # Transmit time stamps wait in a socket's error queue, which nothing
        # reads: poll then answers POLLERR, without POLLOUT while the socket
        # is full, though it is only slow. Every byte must arrive.
        given = b"".join(b"%04d" % i + b"x" * 996 + b"\n" for i in range(4000))
        require("tcp")
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        ours = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        for s in (listener, ours):
            s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        ours.connect(listener.getsockname())
        theirs, _ = listener.accept()
        listener.close()
        stamps = 1 << 1 | 1 << 4 | 1 << 11  # TX_SOFTWARE, SOFTWARE, OPT_TSONLY
        try:
            ours.setsockopt(socket.SOL_SOCKET, getattr(socket, "SO_TIMESTAMPING", 37), stamps)
        except OSError as e:
            skip(f"this system keeps no transmit time stamps (SO_TIMESTAMPING): {e}")
        ours.setblocking(False)
        with workdir(given) as d:
            log = d / "strace.log"
            log.write_bytes(b"")
            argv, tracing = traced_where_possible(log, trace("write", "poll", "sleep"))
            try:
                p = spawn(argv, cwd=d, env=TRACED_ENV, stdin=subprocess.DEVNULL, stdout=ours.fileno(),
                          stderr=subprocess.PIPE)
                ours.close()
                if tracing:
                    # The reader is busy until poll has said POLLERR.
                    wait_for_log(log, p, lambda text: "revents=POLLERR}" in text)
                else:
                    time.sleep(1)
                got = bytearray()
                theirs.settimeout(TIMEOUT)
                while data := theirs.recv(1 << 20):
                    got += data
                _, err = p.communicate(timeout=TIMEOUT)
            finally:
                theirs.close()
            seen = calls(read_log(log), "write", "poll", "sleep")
        fail_if(self, output_differs(bytes(got), given + b"\n"))
        self.assertEqual((err, p.returncode), (b"", 0))
        if tracing:
            self.assertTrue(any(c[3].endswith("revents=POLLERR}])") for c in seen), "poll never answered POLLERR alone")
            fail_if(self, wait_fault(seen))

    def test_fifo_reader_replaced(self):
        # A FIFO's reader leaves while the copy waits (poll: POLLERR), and
        # another opens before the write after the pause: the pipe still holds
        # its data, and the new reader must get every byte. The program is
        # stopped as the pause begins, so that the new reader is surely there.
        if EMULATOR:
            # Not a tool this place lacks: what it is.
            raise unittest.SkipTest(f"under {os.path.basename(EMULATOR[0])}, strace would see the emulator's calls, "
                                    f"not the program's")
        given = b"".join(b"%06d" % i + b"y" * 993 + b"\n" for i in range(3000))
        with workdir(given) as d:
            fifo = d / "fifo"
            os.mkfifo(fifo)
            first = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
            out = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            log = d / "strace.log"
            log.write_bytes(b"")
            stop = ["-e", "inject=" + ",".join("?" + n for n in SYSCALLS["sleep"]) + ":signal=SIGSTOP"]
            p = spawn(traced(log, [*trace("write", "poll", "sleep"), *stop]), cwd=d, env=TRACED_ENV,
                      stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE)
            os.close(out)
            second = None
            try:
                wait_for_log(log, p, met_full)
                os.close(first)
                # Continued only once strace has seen it stopped: a SIGCONT
                # sent while strace still holds the SIGSTOP is lost.
                wait_for_log(log, p, lambda text: "--- stopped by SIGSTOP ---" in text)
                program = stopped_child(p)
                second = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                if program:
                    os.kill(program, signal.SIGCONT)
                got = bytearray()
                while select.select([second], [], [], TIMEOUT)[0] and (data := os.read(second, 1 << 20)):
                    got += data
                _, err = p.communicate(timeout=TIMEOUT)
            finally:
                if second is not None:
                    os.close(second)
                p.kill()
                p.wait()
            self.assertTrue(program, "the copy never paused after its reader had gone")
            fail_if(self, output_differs(bytes(got), given + b"\n"))
            self.assertEqual((err, p.returncode), (b"", 0))
            seen = calls(read_log(log), "write", "poll", "sleep")
            self.assertTrue(any(c[3].endswith("revents=POLLERR}])") for c in seen), "poll never said the reader had gone")
            fail_if(self, wait_fault(seen))

    def test_pty_slave_opened_again(self):
        # A terminal's master side whose slave side has closed answers poll
        # POLLHUP, and write, once full, EAGAIN; the slave may be opened again,
        # as a blocking write would wait for. The copy pauses between tries,
        # never spins, and every byte reaches the slave once it is back.
        require("pty")
        master, slave = os.openpty()
        name = os.ttyname(slave)
        tty.setraw(slave)  # every byte as it is: no line editing, no echo
        os.close(slave)
        os.set_blocking(master, False)
        given = b"".join(b"line %d\n" % i for i in range(10_000))  # more than the terminal holds
        slave = None
        try:
            with workdir(given) as d:
                log = d / "strace.log"
                log.write_bytes(b"")
                argv, tracing = traced_where_possible(log, trace("write", "poll", "sleep"))
                p = spawn(argv, cwd=d, env=TRACED_ENV, stdin=subprocess.DEVNULL, stdout=master,
                          stderr=subprocess.PIPE)
                try:
                    if tracing:
                        # Open again after three pauses, or fifty polls
                        # where a copy spins without one.
                        wait_for_log(log, p, lambda text: text.count("nanosleep(") >= 3 or text.count("POLLHUP") >= 50)
                    else:
                        time.sleep(1)
                    slave = os.open(name, os.O_RDWR | os.O_NOCTTY)
                    got = bytearray()
                    deadline = time.monotonic() + TIMEOUT
                    while len(got) < len(given) + 1 and time.monotonic() < deadline:
                        if select.select([slave], [], [], 0.05)[0]:
                            got += os.read(slave, 65536)
                        elif p.poll() is not None:
                            break
                    _, err = p.communicate(timeout=TIMEOUT)
                finally:
                    p.kill()
                    p.wait()
                seen = calls(read_log(log), "write", "poll", "sleep") if tracing else []
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)
        fail_if(self, output_differs(bytes(got), given + b"\n"))
        self.assertEqual((err, p.returncode), (b"", 0))
        if tracing:
            self.assertTrue(any("POLLHUP" in c[3] for c in seen), "poll never said the terminal hung up")
            fail_if(self, wait_fault(seen))
            self.assertGreaterEqual(pauses(seen), 3, "the copy did not pause while the slave was closed")

    def nonblocking_pipe_run(self, argv, cwd, delay, chunk, env=None):
        """Runs argv with a small non-blocking pipe as standard output, drained slowly."""
        r, w = os.pipe()
        fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 4096)
        os.set_blocking(w, False)
        p = spawn(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=w, stderr=subprocess.PIPE)
        os.close(w)
        got = bytearray()
        deadline = time.monotonic() + TIMEOUT
        with ended(p, r):
            while time.monotonic() < deadline:
                time.sleep(delay)
                if not select.select([r], [], [], TIMEOUT)[0]:
                    break
                data = os.read(r, chunk)
                if not data:
                    break
                got += data
            _, err = p.communicate(timeout=TIMEOUT)
        return bytes(got), err, p.returncode

    @staticmethod
    def nonblocking_input():
        rng = random.Random(5)
        # More than the 1 MiB the program grows its pipe to, so that it still fills.
        return b"\n".join(random_lines(rng, 300, range(0, 300)) + [b"L" * 1_500_000] + random_lines(rng, 300, range(0, 300)))

    def test_nonblocking_stdout_waits(self):
        given = self.nonblocking_input()
        if EMULATOR:
            self.check_waits_emulated(given)
            return
        with workdir(given) as d:
            log = d / "strace.log"
            got, err, status = self.nonblocking_pipe_run(traced(log, trace("write", "poll", "sleep")), d, 0.001, 4096, TRACED_ENV)
            self.assertEqual((got == given + b"\n", err, status), (True, b"", 0))
            text = read_log(log)
            self.assertTrue(any(0 < done < asked for asked, done in writes_to_stdout(text)), "no short write seen")
            self.check_waits(calls(text, "write", "poll"))

    def check_waits(self, seen):
        """From the trace: a write that meets a full pipe is followed by a wait
        for the reader, each wait has the README's limit and ends with the pipe
        writable or at that limit, the write following, and nothing waits but
        after such a write (or an interrupted wait). A healthy pipe never makes
        the copy pause."""
        self.assertEqual([c for c in seen if MEANING[c[0]] == "sleep"], [], "a pause on a pipe that poll could wait for")
        polls = [i for i, c in enumerate(seen) if MEANING[c[0]] == "poll"]
        self.assertTrue(any("EAGAIN" in c[3] for c in seen), "no write met a full pipe")
        self.assertTrue(polls, "no wait for the reader")
        for i, (name, args, ret, rest) in enumerate(seen):
            if MEANING[name] == "write" and "EAGAIN" in rest:
                self.assertLess(i + 1, len(seen), "the last write met a full pipe")
                self.assertEqual(MEANING[seen[i + 1][0]], "poll", f"write #{i} met a full pipe and was retried without a wait")
        # qemu's log may show ppoll's limit as its pointer alone.
        fail_if(self, limit_fault(seen, pointers=bool(EMULATOR)))
        for i in polls:
            name, args, ret, rest = seen[i]
            before = seen[i - 1] if i > 0 else None
            self.assertTrue(before and ("EAGAIN" in before[3] or (MEANING[before[0]] == "poll" and "EINTR" in before[3])),
                            f"a wait that no full pipe called for: {name}({args}) after {before}")

    def check_waits_emulated(self, given):
        """check_waits from the emulator's own log of the program's calls,
        where strace would see the emulator's."""
        with workdir(given) as d:
            log = d / "calls.log"
            env = {**os.environ, "QEMU_LOG": "strace", "QEMU_LOG_FILENAME": str(log)}
            got, err, status = self.nonblocking_pipe_run(command(), d, 0.001, 4096, env)
            self.assertEqual((got == given + b"\n", err, status), (True, b"", 0))
            if not log.exists():
                # Every qemu-user keeps one: one that no longer does has changed.
                emulator = os.path.basename(EMULATOR[0])
                if emulator.startswith("qemu-"):
                    self.fail(f"{emulator} kept no log of the program's calls, though QEMU_LOG=strace asked for one")
                skip(f"{emulator} keeps no log of the program's calls (QEMU_LOG=strace)")
            text = read_log(log)
            pause = re.search(r"^\d+ \w*nanosleep\w*\(.*$", text, re.M)
            self.assertIsNone(pause, f"a pause on a pipe that poll could wait for: {pause and pause.group(0)}")
            self.check_waits(emulated_calls(text))

    def test_message_waits_without_poll(self):
        # Under RLIMIT_NOFILE 0 nothing can be opened, and poll refuses even
        # one descriptor (EINVAL): the message must still wait for a full
        # non-blocking pipe to drain, and the wait must sleep, not spin. Only
        # a static build starts under that limit; for any build strace makes
        # poll answer the same.
        limited = ["sh", "-c", 'ulimit -n 0 && exec "$0"']
        cases = [("RLIMIT_NOFILE 0", [], limited), ("poll made to fail", ["-e", "inject=?poll,?ppoll:error=EINVAL"], [])]
        for name, inject, wrapper in cases:
            with self.subTest(name), workdir() as d:
                log = d / "strace.log"
                log.write_bytes(b"")  # watched from the start, before strace has opened it
                argv = traced(log, [*trace("write", "poll", "sleep"), *inject], exe=wrapper[0] if wrapper else EXE)
                argv += [*wrapper[1:], EXE] if wrapper else []
                if wrapper:
                    probe = run(d, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (0, 0)))
                    if (probe.stdout, probe.returncode) != (FAILURE, 1):
                        self.skipTest(f"this build cannot start under RLIMIT_NOFILE 0 (status {probe.returncode}, "
                                      f"{probe.stderr.decode(errors='replace').strip()}): the static builds run this case")
                r, w = os.pipe()
                fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 4096)
                os.set_blocking(w, False)
                filler = b""
                with suppress(BlockingIOError):
                    while True:
                        filler += b"f" * os.write(w, b"f" * 4096)
                p = spawn(argv, cwd=d, env=TRACED_ENV, stdin=subprocess.DEVNULL, stdout=w, stderr=subprocess.PIPE)
                os.close(w)
                with ended(p, r):
                    wait_for_log(log, p, re.compile(r"^p?poll\(.*\) += -1 EINVAL", re.M).search)
                    got = b""
                    while data := os.read(r, 65536):
                        got += data
                    _, err = p.communicate(timeout=TIMEOUT)
                # What the pipe held, then the message, changed in no byte.
                fail_if(self, output_differs(got, filler + FAILURE))
                self.assertEqual((err, p.returncode), (b"", 1))
                seen = calls(read_log(log), "write", "poll", "sleep")
                waits = [i for i, c in enumerate(seen) if MEANING[c[0]] == "poll"]
                self.assertTrue(waits and all("EINVAL" in seen[i][3] for i in waits), f"poll did not fail: {seen[:4]}")
                self.assertTrue(all(i + 1 < len(seen) and MEANING[seen[i + 1][0]] == "sleep" for i in waits),
                                "a failed poll not followed by a sleep")


class PipeCapacity(unittest.TestCase):
    """A pipe or FIFO on standard output is grown to 1 MiB, never shrunk, and a refusal costs nothing."""

    GIVEN = b"".join(b"line %d\n" % i for i in range(500))
    MIB = 1 << 20
    TRIES = 5

    def setUp(self):
        self.limit = int(Path("/proc/sys/fs/pipe-max-size").read_text())
        if self.limit < self.MIB and os.geteuid() != 0:
            self.skipTest(f"pipe-max-size is {self.limit}, below 1 MiB")

    def run_into(self, d, w, **kw):
        r = run(d, stdout=w, **kw)
        return (r.stderr, r.returncode)

    def drained(self, r):
        got = bytearray()
        while data := os.read(r, 1 << 16):
            got += data
        return bytes(got)

    def test_pipe_and_fifo_grow(self):
        def pipe(d):
            return os.pipe()
        def fifo(d):
            os.mkfifo(d / "fifo")
            r = os.open(d / "fifo", os.O_RDONLY | os.O_NONBLOCK)
            return r, os.open(d / "fifo", os.O_WRONLY)
        for make in (pipe, fifo):
            with self.subTest(make.__name__):
                # The pipes of a user without CAP_SYS_RESOURCE may hold no more
                # than fs.pipe-user-pages-soft together; beyond it the system
                # refuses to grow any (EPERM). The user's other processes, the
                # tests beside this one among them, hold pipes for a while: a
                # refused grow is tried again, and only a pipe left small while
                # this process may grow one itself is the program's fault.
                for _ in range(self.TRIES):
                    with workdir(self.GIVEN) as d:
                        r, w = make(d)
                        self.assertLess(fcntl.fcntl(r, fcntl.F_GETPIPE_SZ), self.MIB, "the pipe starts small")
                        self.assertEqual(self.run_into(d, w), (b"", 0))
                        os.close(w)
                        size = fcntl.fcntl(r, fcntl.F_GETPIPE_SZ)
                        os.set_blocking(r, True)
                        self.assertEqual(self.drained(r), self.GIVEN + b"\n")
                        os.close(r)
                    if size == self.MIB:
                        break
                    time.sleep(1)
                else:
                    if self.grow_refused():
                        self.skipTest(f"this user may not grow a pipe to 1 MiB here, {self.TRIES} times in a row: "
                                      "its pipes hold fs.pipe-user-pages-soft")
                    self.fail(f"the pipe was left at {size} bytes, though this process may grow one to 1 MiB")

    def grow_refused(self):
        """Whether the system refuses this process a pipe of 1 MiB now."""
        r, w = os.pipe()
        try:
            fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, self.MIB)
            return False
        except PermissionError:
            return True
        finally:
            os.close(r)
            os.close(w)

    def fcntl_call(self, op, d):
        """(syscall, when=) for strace: the fcntl of op on standard output, a pipe."""
        r, w = os.pipe()
        p, log = strace(d, trace("fcntl"), stdout=w)
        os.close(w)
        os.close(r)
        self.assertEqual(p.returncode, 0)
        # Aimed by its argument: its place among all calls of its name, as strace counts them.
        seen = calls(log, "fcntl")
        at = next((i for i, c in enumerate(seen) if re.match(rf"1, {op}\b", c[1])), None)
        self.assertIsNotNone(at, f"no {op} on standard output")
        name = seen[at][0]
        return name, 1 + sum(1 for c in seen[:at] if c[0] == name)

    def test_larger_pipe_left_alone(self):
        # Where this test may make a pipe of 2 MiB, a real one; elsewhere strace
        # makes the program find one, and then no F_SETPIPE_SZ may follow.
        big = 2 * self.MIB
        with workdir(self.GIVEN) as d:
            r, w = os.pipe()
            try:
                fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, big)
            except PermissionError:
                name, at = self.fcntl_call("F_GETPIPE_SZ", d)
                p, log = strace(d, [*trace("fcntl"), "-e", f"inject={name}:retval={big}:when={at}"], stdout=w)
                os.close(w)
                self.assertRegex(log, rf"1, F_GETPIPE_SZ\) += {big} \(INJECTED\)", ran_as(p))
                self.assertNotIn("F_SETPIPE_SZ", log, "a pipe of 2 MiB was resized")
                self.assertEqual((self.drained(r), p.stderr, p.returncode), (self.GIVEN + b"\n", b"", 0))
                os.close(r)
                return
            self.assertEqual(self.run_into(d, w), (b"", 0))
            os.close(w)
            self.assertEqual(fcntl.fcntl(r, fcntl.F_GETPIPE_SZ), big)
            self.assertEqual(self.drained(r), self.GIVEN + b"\n")
            os.close(r)

    def test_refusal_is_no_failure(self):
        with workdir(self.GIVEN) as d:
            name, at = self.fcntl_call("F_SETPIPE_SZ", d)
        for errno_name in ("EPERM", "EBUSY", "EINVAL"):
            with self.subTest(errno_name), workdir(self.GIVEN) as d:
                r, w = os.pipe()
                size = fcntl.fcntl(r, fcntl.F_GETPIPE_SZ)
                p, log = strace(d, [*trace("fcntl"), "-e", f"inject={name}:error={errno_name}:when={at}"], stdout=w)
                os.close(w)
                self.assertRegex(log, rf"F_SETPIPE_SZ.* = -1 {errno_name} .*\(INJECTED\)", ran_as(p))
                self.assertEqual(fcntl.fcntl(r, fcntl.F_GETPIPE_SZ), size, "the refused pipe keeps its size")
                self.assertEqual((self.drained(r), p.stderr, p.returncode), (self.GIVEN + b"\n", b"", 0))
                os.close(r)

    def test_no_call_unless_a_pipe(self):
        with workdir(self.GIVEN) as d:
            for out in (d / "out", Path("/dev/null")):
                with self.subTest(out=str(out)), open(out, "wb") as f:
                    p, log = strace(d, trace("fcntl"), stdout=f)
                    self.assertEqual((p.stderr, p.returncode), (b"", 0))
                    self.assertNotIn("PIPE_SZ", log)


class Flushing(unittest.TestCase):
    """Each line reaches standard output before the next one is even written to the input."""

    def test_fifo_fed_line_by_line(self):
        for exe in (EXE, TINY):  # the tiny block meets short reads at every boundary
            with self.subTest(exe=os.path.basename(exe)):
                self.check_fifo(exe)

    def writer(self, fifo):
        """The FIFO's writing end, opened once the program has it open for reading."""
        deadline = time.monotonic() + TIMEOUT
        while True:  # open without blocking, so that a program that never opens it cannot hang the test
            try:
                w = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:
                self.assertLess(time.monotonic(), deadline, "the program never opened the FIFO")
                time.sleep(0.01)
        os.set_blocking(w, True)
        return w

    @contextmanager
    def reading_fifo(self, exe):
        """The program started on a FIFO as its input, and the FIFO's writing end."""
        with workdir() as d:
            os.mkfifo(d / NAME)
            p = spawn(command(exe), cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                yield p, self.writer(d / NAME)
            finally:
                p.kill()
                p.wait()

    def comes_out(self, p, want, held):
        """Reads what the program writes until it is want; held says what was held back."""
        got = b""
        while len(got) < len(want):
            ready, _, _ = select.select([p.stdout], [], [], TIMEOUT)
            self.assertTrue(ready, f"{held}: out so far {got!r}")
            chunk = os.read(p.stdout.fileno(), len(want) - len(got))
            self.assertTrue(chunk, "output ended early")
            got += chunk
        self.assertEqual(got, want)

    def test_long_line_not_held_back(self):
        # A line that can no longer fit a block, read together with the start
        # of the next block: its piece up to the end of the first block goes
        # out before the program reads on, not once the next block is full.
        b = TINY_BLOCK
        with self.reading_fifo(TINY) as (p, w):
            os.write(w, b"\n" + b"a" * b)  # one write, under PIPE_BUF: one read takes it whole
            self.comes_out(p, b"\n" + b"a" * (b - 1), "a line a block long was held back")
            os.write(w, b"\n")
            os.close(w)
            rest, err = p.communicate(timeout=TIMEOUT)
            self.assertEqual((rest, err, p.returncode), (b"a\n\n", b"", 0))

    def check_fifo(self, exe):
        with self.reading_fifo(exe) as (p, w):
            for pieces in ([b"first\n"], [b"\n"], [b"sec", b"ond\n"], [b"\0\r\n"], [b"x" * 200_000 + b"\n"]):
                # A line longer than both pipes fills them: feed it beside the reading.
                feeder = threading.Thread(target=lambda: [os.write(w, piece) for piece in pieces])
                feeder.start()
                want = b"".join(pieces)
                self.comes_out(p, want, f"line {want[:20]!r} did not come out")
                feeder.join(TIMEOUT)
                self.assertFalse(feeder.is_alive(), "the feeder is stuck")
            os.write(w, b"last, unterminated")
            os.close(w)
            rest, err = p.communicate(timeout=TIMEOUT)
            self.assertEqual((rest, err, p.returncode), (b"last, unterminated\n", b"", 0))


if __name__ == "__main__":
    import runner
    sys.exit(runner.main(sys.argv[1:] or ["test_output"]))
