# SPDX-License-Identifier: MIT
"""What the copy gives: every byte of the input and one LF more, for any
content and size, across the read block's boundaries.

python3 tests/test_copy.py [CLASS...], or through tests/runner.py as ctest runs it.
"""
import itertools
import os
import random
import subprocess
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor
from contextlib import suppress

from testlib import (BLOCK, NAME, TINY, TINY_BLOCK, command, fail_if, output_differs, random_lines, run, setUpModule, spawn,
                     summary, workdir)
from traces import one_write_each, strace, writes_to_stdout
# setUpModule is imported for unittest to run for this module too.


class Content(unittest.TestCase):
    """Standard output is the input followed by exactly one further LF."""

    CASES = [
        (b"", b"\n"),
        (b"abc", b"abc\n"),
        (b"abc\n", b"abc\n\n"),
        (b"\n", b"\n\n"),
        (b"a\nb\n", b"a\nb\n\n"),
        (b"a\r\n", b"a\r\n\n"),
        (b"\n\n\n", b"\n\n\n\n"),
        (b"nul\0inside\0\n\0", b"nul\0inside\0\n\0\n"),
        (b"\r\rcr only\r", b"\r\rcr only\r\n"),
        (bytes(range(0x80, 0x100)) + b"\n" + bytes(range(0, 10)), bytes(range(0x80, 0x100)) + b"\n" + bytes(range(0, 10)) + b"\n"),
    ]

    def test_table(self):
        for given, want in self.CASES:
            with self.subTest(given=given[:40]), workdir(given) as d:
                r = run(d)
                fail_if(self, output_differs(r.stdout, want))
                self.assertEqual((r.stderr, r.returncode), (b"", 0))
                self.assertEqual((d / NAME).read_bytes(), given, "the input must not change")

    def test_huge_lines(self):
        rng = random.Random(7)
        line = bytes(rng.getrandbits(8) for _ in range(1 << 16)).replace(b"\n", b"x") * 100  # 6.25 MiB
        for given in (line, line + b"\n", b"short\n" + line + b"\nafter"):
            with self.subTest(size=len(given), ends_with_lf=given.endswith(b"\n")), workdir(given) as d:
                r = run(d)
                fail_if(self, output_differs(r.stdout, given + b"\n"))
                self.assertEqual((r.stderr, r.returncode), (b"", 0))

    def test_every_line_is_one_write(self):
        rng = random.Random(1)
        lines = random_lines(rng, 1000, range(0, 200))
        for given in (b"\n".join(lines), b"\n".join(lines) + b"\n"):
            with self.subTest(ends_with_lf=given.endswith(b"\n")), workdir(given) as d:
                r, log = strace(d, ["-e", "trace=write"])
                fail_if(self, output_differs(r.stdout, given + b"\n"))
                self.assertEqual(r.returncode, 0)
                want = [len(line) + 1 for line in (given + b"\n").split(b"\n")[:-1]]
                fail_if(self, one_write_each(writes_to_stdout(log), want))


    def test_dates_beyond_32_bit_time(self):
        # Neither fits a 32-bit time_t, with which fstat fails (EOVERFLOW): the
        # input would count as unopenable, the output as one that cannot be examined.
        dates = [("2040-01-01", 2208988800), ("1900-01-01", -2208988800)]
        given = b"dated\nlines\n"
        # tmpfs holds any date; ext4 stops at December 1901, for one.
        where = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
        for (date, t), dated in itertools.product(dates, ("input", "output file", "output FIFO")):
            with self.subTest(date=date, dated=dated), workdir(given, where=where) as d:
                path = d / (NAME if dated == "input" else "out")
                reader = None
                if dated == "output FIFO":
                    os.mkfifo(path)
                    reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
                elif dated == "output file":
                    path.write_bytes(b"")
                os.utime(path, (t, t))
                st = os.stat(path)
                if (st.st_atime, st.st_mtime) != (t, t):
                    self.skipTest(f"the file system of {d.parent} cannot hold the date {date}")
                if dated == "input":
                    r = run(d)
                    out = r.stdout
                else:
                    fd = os.open(path, os.O_WRONLY | os.O_APPEND)
                    try:
                        r = run(d, stdout=fd)
                    finally:
                        os.close(fd)
                    if reader is None:
                        out = path.read_bytes()
                    else:
                        out = b""
                        with suppress(BlockingIOError):
                            out = os.read(reader, 1 << 16)
                        os.close(reader)
                self.assertEqual((out, r.stderr, r.returncode), (given + b"\n", b"", 0))


class LargeFiles(unittest.TestCase):
    """A sparse input past 4 GiB, where 32-bit offsets would fail: whole, status 0, memory flat."""

    GIB = 1 << 30
    MEMORY = 100 << 20  # bytes: far below any copy that held one of these lines

    def test_sparse_inputs(self):
        g = self.GIB
        # (name, [(offset, bytes)], size): the holes read as NUL bytes, so most
        # of each file is one line of several GiB.
        cases = [
            ("past 4 GiB, lines that start beyond 2 and 4 GiB",
             [(0, b"head\n"), (2 * g + 5, b"\nbeyond 2 GiB\n"), (4 * g + 100, b"\nbeyond 4 GiB\n")], 4 * g + (1 << 20)),
        ]
        # A hole in a file on tmpfs reads without filling the page cache.
        where = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
        for name, pieces, size in cases:
            with self.subTest(name), workdir(where=where) as d:
                tail = b"the unterminated last line"
                for path, extra in ((d / NAME, b""), (d / "expected", b"\n")):
                    with open(path, "wb") as f:
                        for offset, data in pieces:
                            f.seek(offset)
                            f.write(data)
                        f.seek(size)
                        f.write(tail + extra)
                p = spawn(command(), cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                cmp = subprocess.run(["cmp", "-", str(d / "expected")], stdin=p.stdout, capture_output=True, timeout=600)
                p.stdout.close()
                err = p.stderr.read()
                p.stderr.close()
                _, status, usage = os.wait4(p.pid, 0)
                p.returncode = os.waitstatus_to_exitcode(status)
                self.assertEqual((cmp.returncode, cmp.stdout, cmp.stderr), (0, b"", b""), "output differs from input + LF")
                self.assertEqual((err, p.returncode), (b"", 0))
                self.assertLess(usage.ru_maxrss * 1024, self.MEMORY, "memory grew with the line")


class Blocks(unittest.TestCase):
    """Lines that meet, straddle and overrun the read block, in a build whose block is tiny."""

    def test_generated_inputs(self):
        b = TINY_BLOCK
        lengths = [0, 1, b - 2, b - 1, b, b + 1, 2 * b - 1, 2 * b, 2 * b + 1, 5 * b + 3]
        rng = random.Random(2024)
        inputs = []
        for _ in range(300):
            given = b"\n".join(random_lines(rng, rng.randint(1, 12), lengths))
            # A third appended to a file that holds anything from none to two blocks.
            held = b"h" * rng.randint(0, 2 * b) if rng.random() < 1 / 3 else None
            inputs.append((given + b"\n" if rng.random() < 0.5 else given, held))
        with ThreadPoolExecutor(max_workers=8) as pool:
            failures = [f for f in pool.map(lambda case: self.check_cut(*case), inputs) if f]
        if failures:
            self.fail(f"{len(failures)} of {len(inputs)} inputs:\n" + summary(failures, most=10))

    @staticmethod
    def check_cut(given, held=None):
        """None if the output is right and cut as it must be, else what is wrong:
        into a pipe, or appended to a file that holds held."""
        b = TINY_BLOCK
        with workdir(given) as d:
            if held is None:
                r, log = strace(d, ["-e", "trace=write"], exe=TINY)
                out = r.stdout
            else:
                (d / "out").write_bytes(held)
                with open(d / "out", "ab") as f:
                    r, log = strace(d, ["-e", "trace=write"], exe=TINY, stdout=f)
                out = (d / "out").read_bytes()[len(held):]
        where = "into a pipe" if held is None else f"appended to {len(held)} bytes"
        # What went wrong comes first: the summary cuts each line to a width.
        if (out, r.stderr, r.returncode) != (given + b"\n", b"", 0):
            return (f"status {r.returncode}, standard error {r.stderr[:300]!r}, output {out[:60]!r} "
                    f"({len(out)} of {len(given) + 1} bytes), {where}, for {given!r}")
        writes = [done for _, done in writes_to_stdout(log)]
        # A line that fits a block, LF and all, is one write of all of it; a
        # longer one is cut wherever a block of the output ends, and nowhere else.
        shift = len(held or b"")
        start = 0
        for line in (given + b"\n").split(b"\n")[:-1]:
            end = start + len(line) + 1
            ends = range((start + shift) // b * b + b - shift, end, b)
            cuts = [start, end] if end - start <= b else [start, *ends, end]
            want = [y - x for x, y in zip(cuts, cuts[1:])]
            got, writes = writes[:len(want)], writes[len(want):]
            if got != want:
                return (f"a line of {end - start} bytes at {start} went out in writes of {got}, not {want}, "
                        f"{where}, in {given!r}")
            start = end
        if writes:
            return f"writes of {writes} after the last line of {given!r}"
        return None

    def test_long_lines_go_out_in_pieces(self):
        # The long line starts mid-block: its first piece ends where that
        # block ends, so that the rest are whole blocks, each a block of the file.
        b = TINY_BLOCK
        given = b"x" * (b - 1) + b"\n" + b"ab\n" + b"y" * (3 * b + 5) + b"\n" + b"z" * 3
        with workdir(given) as d:
            r, log = strace(d, ["-e", "trace=write"], exe=TINY)
            self.assertEqual((r.stdout, r.returncode), (given + b"\n", 0))
            sizes = [done for _, done in writes_to_stdout(log)]
            self.assertEqual(sizes, [b, 3, b - 3, b, b, 9, 4], "whole short lines, the long one cut where blocks end")

    def test_appended_long_line_cut_where_output_blocks_end(self):
        # Appended to a file of 3 bytes, a line of 300 KiB is cut where the
        # file's blocks end, not where the input's do, so that each piece
        # after the first fills a block of the file.
        given = b"x" * (300 * 1024) + b"\n"
        with workdir(given) as d:
            (d / "out").write_bytes(b"abc")
            with open(d / "out", "ab") as f:
                r, log = strace(d, ["-e", "trace=write"], stdout=f)
            self.assertEqual((r.stderr, r.returncode), (b"", 0))
            fail_if(self, output_differs((d / "out").read_bytes(), b"abc" + given + b"\n"))
            sizes = [done for _, done in writes_to_stdout(log)]
            self.assertEqual(sizes, [BLOCK - 3, BLOCK, len(given) - (2 * BLOCK - 3), 1],
                             "the long line cut where the output's blocks end, then the last newline")


if __name__ == "__main__":
    import runner
    sys.exit(runner.main(sys.argv[1:] or ["test_copy"]))
