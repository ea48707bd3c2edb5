#!/usr/bin/env python3
"""Start-up figure: how long until the main window first paints, with an existing settings folder
(warm) and at the first start (an empty home, so the root authority is made too), beside a bare Qt
Widgets window of the same size started the same way in the same run (bench_bare_window).

Each program runs on its own virtual display (Xvfb) with a throw-away home; the time is from the
spawn to its {"kind":"painted"} line in LUMIQO_TEST_JOURNAL. Prints the medians and the ratios
Lumiqo is judged by (at most 2.5 x warm, 4 x first start). With --compare, a second build's Lumiqo
(another commit's) starts in the same turns, so that before and after are figures of one run.

    python3 bench/startup.py [--build build/bin] [--runs 7] [--cpus 4-7] [--compare OTHER/bin]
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

WARM_FLOOR = 2.5
FIRST_FLOOR = 4.0


def time_to_paint(program, home, display, timeout=60.0, cpus=None):
    """Seconds from the spawn to the program's first-paint journal line; on the cores `cpus`
    (taskset's list) when given."""
    journal = os.path.join(home, "journal.jsonl")
    if os.path.exists(journal):
        os.remove(journal)
    env = program_env(home, display, journal)
    began = time.monotonic()
    command = ["taskset", "-c", cpus, program] if cpus else [program]
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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


def measure(builds, runs, cpus=None):
    """Median seconds to the first paint: "bare", and per build (a name and its folder) "warm" and
    "first", every kind started once per turn on one display."""
    display = Display()
    times = {"bare": []}
    homes = {}
    try:
        for name, folder in builds:
            times[name] = {"warm": [], "first": []}
            homes[name] = tempfile.mkdtemp(prefix="lumiqo-bench-warm-")
            # the warm home gets its settings and authority
            time_to_paint(os.path.join(folder, "Lumiqo"), homes[name], display.name, cpus=cpus)
        bare = os.path.join(builds[0][1], "bench_bare_window")
        for _ in range(runs):
            scratch = tempfile.mkdtemp(prefix="lumiqo-bench-bare-")
            times["bare"].append(time_to_paint(bare, scratch, display.name, cpus=cpus))
            shutil.rmtree(scratch, ignore_errors=True)
            for name, folder in builds:
                lumiqo = os.path.join(folder, "Lumiqo")
                times[name]["warm"].append(time_to_paint(lumiqo, homes[name], display.name, cpus=cpus))
                first_home = tempfile.mkdtemp(prefix="lumiqo-bench-first-")
                times[name]["first"].append(time_to_paint(lumiqo, first_home, display.name, cpus=cpus))
                shutil.rmtree(first_home, ignore_errors=True)
    finally:
        for home in homes.values():
            shutil.rmtree(home, ignore_errors=True)
        display.close()
    median = {"bare": statistics.median(times["bare"])}
    for name, _ in builds:
        median[name] = {kind: statistics.median(v) for kind, v in times[name].items()}
    return median


def report(median, builds, runs, cpus=None):
    """The lines of the figures: the bare window, then each build's starts with their ratios (the
    floors are judged for the first build)."""
    pinned = f" on cores {cpus}" if cpus else ""
    lines = [f"startup: {runs} starts each{pinned}, median time to the first paint",
             f"  {'bare Qt window':24} {median['bare'] * 1000:7.1f} ms"]
    for index, (name, _) in enumerate(builds):
        for kind, floor in (("warm", WARM_FLOOR), ("first", FIRST_FLOOR)):
            ratio = median[name][kind] / median["bare"]
            verdict = f"(floor {floor:g} x: {'met' if ratio <= floor else 'NOT met'})" if index == 0 else ""
            label = f"{name}, {kind} start" if len(builds) > 1 else f"Lumiqo, {kind} start"
            lines.append(f"  {label:24} {median[name][kind] * 1000:7.1f} ms  {ratio:5.2f} x bare {verdict}".rstrip())
    return lines


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=str(ROOT / "build" / "bin"), help="folder of Lumiqo and bench_bare_window")
    p.add_argument("--runs", type=int, default=7, help="starts of each kind")
    p.add_argument("--cpus", default=None, help="run every program on these cores (taskset -c, e.g. 4-7)")
    p.add_argument("--compare", default=None,
                   help="folder of another build's Lumiqo, started in the same turns (shown as \"compared\")")
    args = p.parse_args()
    builds = [("this build", args.build)]
    if args.compare:
        builds.append(("compared", args.compare))
    for program in [os.path.join(folder, "Lumiqo") for _, folder in builds] + [os.path.join(args.build, "bench_bare_window")]:
        if not os.access(program, os.X_OK):
            sys.exit(f"startup: {program} is not built")
    median = measure(builds, args.runs, args.cpus)
    print("\n".join(report(median, builds, args.runs, args.cpus)))


if __name__ == "__main__":
    main()
