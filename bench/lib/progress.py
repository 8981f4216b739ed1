# SPDX-License-Identifier: MIT
"""One line on standard error for every step as it starts, and another
every few seconds while a step goes on, so that a run shows where it is."""
import sys
import threading
import time

BEGAN = time.monotonic()
EVERY = 5  # seconds at most without a line
_lock = threading.Lock()
_now = {"step": None, "since": BEGAN, "said": BEGAN}


def _say(text):
    print(f"[{time.monotonic() - BEGAN:5.0f} s] {text}", file=sys.stderr, flush=True)


def _watch():
    while True:
        time.sleep(1)
        with _lock:
            if time.monotonic() - _now["said"] >= EVERY:
                _say(f"still {_now['step']} ({time.monotonic() - _now['since']:.0f} s)")
                _now["said"] = time.monotonic()


def step(text):
    with _lock:
        if _now["step"] is None:
            threading.Thread(target=_watch, daemon=True).start()
        _say(text)
        _now.update(step=text, since=time.monotonic(), said=time.monotonic())
