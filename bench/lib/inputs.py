# SPDX-License-Identifier: MIT
"""The generated inputs, from a seeded generator, so that every run races on the same bytes."""
MiB = 1 << 20

# The inputs, by what the goals call them; their labels give their real sizes.
SHORT, MIB_LINES, ONE_LINE, LOG = "short", "mib", "one", "log"
LONG_LINE_INPUTS = (MIB_LINES, ONE_LINE)
# How much smaller --quick makes every input.
QUICK_SCALE = 16
# The inputs' sizes: short lines, lines of 1 MiB, the MiB of the one line,
# and the log's lines.
SHORT_LINES, MIB_LINES_COUNT, ONE_LINE_MIB, LOG_LINES = 1_000_000, 256, 256, 400_000


def printable(n, rng):
    """n bytes of printable ASCII, no newline."""
    table = bytes(32 + b % 95 for b in range(256))
    chunks = [rng.randbytes(min(16 * MiB, n - at)) for at in range(0, n, 16 * MiB)]
    return b"".join(chunks).translate(table)


def join_lines(blob, lengths):
    out, pos = [], 0
    for n in lengths:
        out.append(blob[pos:pos + n])
        pos += n
    return b"\n".join(out) + b"\n"


def log_line(rng, i):
    level = rng.choice(["INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"])
    msg = rng.choice(["request served", "cache miss", "connection reset by peer", "retrying upload",
                      "slow query", "user logged in", "job finished"])
    line = (f"2026-12-20T{i // 3600000 % 24:02d}:{i // 60000 % 60:02d}:{i // 1000 % 60:02d}.{i % 1000:03d}Z "
            f"{level:5} worker-{rng.randrange(16)} {msg} id={rng.getrandbits(64):016x} "
            f"took={rng.randrange(1, 5000)}ms path=/api/v{rng.randrange(1, 4)}/items/{rng.randrange(10**6)}")
    want = rng.randint(40, 200)
    return (line + " " + "x" * want)[:want].encode()


def make_inputs(tmp, quick, rng):
    """Each input in a folder of its own, as myFileIn.txt: key -> its folder,
    size, lines and label; and a folder whose myFileIn.txt is empty."""
    scale = QUICK_SCALE if quick else 1
    contents = {}

    n = SHORT_LINES // scale
    lengths = [rng.randint(0, 80) for _ in range(n)]
    contents[SHORT] = ("short lines", join_lines(printable(sum(lengths), rng), lengths))

    count, size = MIB_LINES_COUNT // scale, MiB
    contents[MIB_LINES] = (f"{count} lines of 1 MiB", join_lines(printable(count * size, rng), [size] * count))

    one = ONE_LINE_MIB // scale
    contents[ONE_LINE] = (f"one {one} MiB line", printable(one * MiB, rng))

    lines = [log_line(rng, i) for i in range(LOG_LINES // scale)]
    for at in rng.sample(range(len(lines)), 10):
        lines[at] = printable(100 * 1024, rng)
    contents[LOG] = ("mixed log", b"\n".join(lines) + b"\n")

    inputs = {}
    for key, (label, data) in contents.items():
        d = tmp / "inputs" / key
        d.mkdir(parents=True)
        (d / "myFileIn.txt").write_bytes(data)
        lines = data.count(b"\n") + (0 if data.endswith(b"\n") else 1)
        inputs[key] = {"dir": d, "bytes": len(data), "lines": lines, "label": label}
    empty = tmp / "inputs" / "empty"
    empty.mkdir()
    (empty / "myFileIn.txt").write_bytes(b"")
    return inputs, empty


def warm(path):
    """Reads a file once, so that every tool finds it in the page cache."""
    with open(path, "rb", buffering=0) as f:
        while f.read(MiB):
            pass
