#!/usr/bin/env python3
"""Start-up figure: how long until the main window first paints, with an existing settings folder
(warm) and at the first start (an empty home, so the root authority is made too), beside a bare Qt
Widgets window of the same size started the same way in the same run (bench_bare_window).

Each program runs on its own virtual display (Xvfb) with a throw-away home; the time is from the
spawn to its {"kind":"painted"} line in LUMIQO_TEST_JOURNAL. Prints the medians and the ratios
Lumiqo is judged by (at most 3 x warm, 4 x first start).

    python3 bench/startup.py [--build build/bin] [--runs 7]
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from app_harness import Display, program_env  # noqa: E402  (the e2e tests' display and environment)

WARM_FLOOR = 3.0
FIRST_FLOOR = 4.0


def time_to_paint(program, home, display, timeout=60.0):
    """Seconds from the spawn to the program's first-paint journal line."""
    journal = os.path.join(home, "journal.jsonl")
    if os.path.exists(journal):
        os.remove(journal)
    env = program_env(home, display, journal)
    began = time.monotonic()
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while True:
            try:
                with open(journal, "rb") as f:
                    if b'"kind":"painted"' in f.read():
                        return time.monotonic() - began
            except FileNotFoundError:
                pass
            if proc.poll() is not None:
                raise RuntimeError(f"{program} ended with {proc.returncode} before it painted")
            if time.monotonic() - began > timeout:
                raise RuntimeError(f"{program} did not paint within {timeout} s")
            time.sleep(0.002)
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=str(ROOT / "build" / "bin"), help="folder of Lumiqo and bench_bare_window")
    p.add_argument("--runs", type=int, default=7, help="starts of each kind")
    args = p.parse_args()
    lumiqo = os.path.join(args.build, "Lumiqo")
    bare = os.path.join(args.build, "bench_bare_window")
    for program in (lumiqo, bare):
        if not os.access(program, os.X_OK):
            sys.exit(f"startup: {program} is not built")
    display = Display()
    times = {"bare": [], "warm": [], "first": []}
    try:
        warm_home = tempfile.mkdtemp(prefix="lumiqo-bench-warm-")
        time_to_paint(lumiqo, warm_home, display.name)  # the warm home gets its settings and authority
        for _ in range(args.runs):
            scratch = tempfile.mkdtemp(prefix="lumiqo-bench-bare-")
            times["bare"].append(time_to_paint(bare, scratch, display.name))
            shutil.rmtree(scratch, ignore_errors=True)
            times["warm"].append(time_to_paint(lumiqo, warm_home, display.name))
            first_home = tempfile.mkdtemp(prefix="lumiqo-bench-first-")
            times["first"].append(time_to_paint(lumiqo, first_home, display.name))
            shutil.rmtree(first_home, ignore_errors=True)
        shutil.rmtree(warm_home, ignore_errors=True)
    finally:
        display.close()
    median = {k: statistics.median(v) for k, v in times.items()}
    print(f"startup: {args.runs} starts each, median time to the first paint")
    print(f"  bare Qt window          {median['bare'] * 1000:7.1f} ms")
    for kind, floor in (("warm", WARM_FLOOR), ("first", FIRST_FLOOR)):
        ratio = median[kind] / median["bare"]
        verdict = "met" if ratio <= floor else "NOT met"
        print(f"  Lumiqo, {kind + ' start':14} {median[kind] * 1000:7.1f} ms  {ratio:5.2f} x bare "
              f"(floor {floor:.0f} x: {verdict})")


if __name__ == "__main__":
    main()
