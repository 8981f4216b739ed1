# SPDX-License-Identifier: MIT
"""One run of one tool, timed by bench/measure.cpp, or its output calls counted."""
import datetime
import fcntl
import os
import platform
import shutil
import subprocess

from .builds import ROOT, versions
from .sources import HELD


def pinned_cpus():
    """The last two of the CPUs this process may use (away from CPU 0, which
    takes most interrupts, where there are more than two), or None on one CPU."""
    cpus = sorted(os.sched_getaffinity(0))
    return (cpus[-2], cpus[-1]) if len(cpus) >= 2 else None


PINNED = pinned_cpus()


def outputs():
    """Where standard output goes: mode -> (label, what measure is told, short
    label). A file output is a new file for every run, removed after it; an
    appending one is a new file that already holds bench/measure.cpp's few
    bytes when the tool opens it to append, as `>>` does, on the same file
    system as a fresh one."""
    modes = {"null": ("/dev/null", "null", "/dev/null"), "pipe": ("a pipe", "pipe", "pipe"),
             "disk": ("a file on the clone's file system", f"file={ROOT}", "file")}
    tmpfs = os.access("/dev/shm", os.W_OK)
    if tmpfs:
        modes["tmpfs"] = ("a file on tmpfs (/dev/shm)", "file=/dev/shm", "tmpfs")
    appending = f"the end of a file of {HELD} bytes"
    modes["disk append"] = (f"{appending} on the clone's file system", f"append={ROOT}", "file >>")
    if tmpfs:
        modes["tmpfs append"] = (f"{appending} on tmpfs (/dev/shm)", "append=/dev/shm", "tmpfs >>")
    return modes


MODES = outputs()
OUTPUT_CALLS = ("write", "writev", "pwrite64", "pwritev", "pwritev2", "sendfile64", "copy_file_range", "splice",
                "vmsplice")


def measure(bins, bound, mode, d, argv):
    env = dict(os.environ)
    if PINNED:
        env["MEASURE_CPUS"] = f"{PINNED[0]},{PINNED[1]}"
    out = subprocess.run([str(bins["measure"]), str(bound), MODES[mode][1], str(d), *argv],
                         check=True, capture_output=True, text=True, env=env).stdout.split()
    wall, cpu, rss, status, drained, capacity, pace = out
    return {"wall": float(wall), "cpu": float(cpu), "rss": int(rss), "status": status,
            "drained": None if drained == "-" else int(drained),
            "capacity": None if capacity == "-" else int(capacity),
            "reader": None if pace == "-" else float(pace)}


def run_tool(bins, bound, mode, d, tool, argv, tmp):
    """One timed run. The floor's wall and CPU time are those of its timed
    loop, which it times itself, after loading the input untimed; its whole
    run, from fork to exit, is kept beside them."""
    if not tool.startswith("floor"):
        return measure(bins, bound, mode, d, argv)
    times = tmp / "floor.times"
    times.unlink(missing_ok=True)
    m = measure(bins, bound, mode, d, [argv[0], str(times), *argv[1:]])
    if m["status"] == "0":
        m["whole"] = m["wall"]
        m["wall"], m["cpu"] = (float(x) for x in times.read_text().split())
    return m


def call_counter():
    """perf where it may read the system call tracepoints, else strace."""
    probe = ["perf", "stat", "-x,", *perf_events(OUTPUT_CALLS), "--", "true"]
    if shutil.which("perf") and subprocess.run(probe, capture_output=True).returncode == 0:
        return "perf"
    return "strace" if shutil.which("strace") else None


def perf_events(calls):
    return [arg for call in calls for arg in ("-e", f"syscalls:sys_enter_{call}")]


def count_calls(counter, bins, bound, mode, d, argv, tmp, calls=OUTPUT_CALLS):
    """The calls of one run of argv to the given output, made apart from the
    timed runs, through the same parent: their total, or None when it reached
    the bound or could not be counted. perf takes most of a second to set up
    its tracepoints on a busy machine, so the bound here is looser."""
    log = tmp / "calls.count"
    log.unlink(missing_ok=True)
    if counter == "perf":
        wrapped = ["perf", "stat", "-x,", "-o", str(log), *perf_events(calls), "--", *argv]
    else:
        names = "|".join(calls).replace("sendfile64", "sendfile(64)?")
        wrapped = ["strace", "-f", "-c", "-o", str(log), "-e", f"trace=/^({names})$", *argv]
    m = measure(bins, 3 * bound + 10, mode, d, wrapped)
    if m["status"] != "0" or not log.exists():
        return None
    total, seen = 0, False
    for line in log.read_text().splitlines():
        if counter == "perf":
            fields = line.split(",")
            if len(fields) > 2 and fields[2].startswith("syscalls:sys_enter_"):
                if not fields[0].isdigit():
                    return None  # "<not counted>"
                total, seen = total + int(fields[0]), True
        else:
            fields = line.split()
            if len(fields) >= 5 and fields[-1] in calls + ("sendfile",) and fields[3].isdigit():
                total, seen = total + int(fields[3]), True
    return total if seen or counter == "strace" else None


def default_pipe_capacity():
    r, w = os.pipe()
    try:
        return fcntl.fcntl(r, fcntl.F_GETPIPE_SZ)
    finally:
        os.close(r)
        os.close(w)


def machine_facts():
    """Where and when a run ran, as its report gives it."""
    return {"date": datetime.date.today().isoformat(), "machine": machine(), "cpus": sorted(os.sched_getaffinity(0)),
            "pinned": PINNED, "pipe_kib": default_pipe_capacity() // 1024, "versions": versions()}


def machine():
    cpu = "unknown"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / (1 << 30)
    return f"{cpu}, {os.cpu_count()} cores, {mem:.0f} GiB, Linux {platform.release()}"
