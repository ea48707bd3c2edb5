#!/usr/bin/env python3
"""What the desktop program keeps of captured exchanges: the resident memory (RSS) of the main
window at start and after 3,000 exchanges with 1 MB bodies, with the default capture budget and
with "memoryCleanupThreshold": 64, and the time from SIGTERM to the end of the process.

Each run starts build/bin/Lumiqo on a virtual display of its own (Xvfb) with a throw-away HOME,
its proxy on a free loopback port (no system proxy) and a loopback origin answering every address
with 1 MB (a third each video/mp4, image/png, application/octet-stream), fed by 16 clients at once
on kept-alive connections. Prints one line per run and the floors: the RSS after the load stays
under the budget plus 400 MB, the exit under 2 s. Nothing is asserted; the exit code is 0.

    python3 bench/capture_memory.py [--lumiqo build/bin/Lumiqo] [--exchanges 3000] [--clients 16]
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
# The e2e tests' display, environment, journal, origin and load.
from app_harness import Display, journal_kind, program_env, wait_for  # noqa: E402
from harness import MIB, ReservedPort, feed, serve_megabytes  # noqa: E402

DEFAULT_BUDGET_MIB = 512
HEADROOM_MB = 400


def log(msg):
    print(msg, flush=True)


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def run(lumiqo, display, origin, exchanges, clients, budget_mib):
    home = tempfile.mkdtemp(prefix="lumiqo-capture-memory-")
    reserved = ReservedPort()  # the program's settings name its port
    try:
        port = reserved.port
        settings = Path(home) / ".Lumiqo"
        settings.mkdir()
        (settings / "localServerConfig").write_text(
            json.dumps({"port": port, "startup": True, "enableSystemProxy": False}))
        ui = {"language": "en"}
        if budget_mib is not None:
            ui["memoryCleanupThreshold"] = budget_mib
        (settings / "UiConfig").write_text(json.dumps(ui))
        journal = os.path.join(home, "journal.jsonl")
        env = program_env(home, display.name, journal)
        process = subprocess.Popen([lumiqo], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: journal_kind(journal, "server"), 60, "the server")
            time.sleep(1)  # the window settles
            at_start = rss_mib(process.pid)
            urls = [f"http://127.0.0.1:{origin.port}/item/{n}" for n in range(exchanges)]
            began = time.monotonic()
            ok = feed(port, urls, clients, timeout=60)
            seconds = time.monotonic() - began
            # The last repaint of the list (at most 1.5 s later).
            time.sleep(2)
            after = rss_mib(process.pid)
            stop = time.monotonic()
            process.send_signal(signal.SIGTERM)
            code = process.wait(timeout=60)
            exit_s = time.monotonic() - stop
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        return {"ok": ok, "feedSeconds": seconds, "rssStart": at_start, "rssAfter": after,
                "exitSeconds": exit_s, "code": code}
    finally:
        reserved.release()
        shutil.rmtree(home, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--lumiqo", default=str(ROOT / "build" / "bin" / "Lumiqo"))
    p.add_argument("--exchanges", type=int, default=3000)
    p.add_argument("--clients", type=int, default=16)
    args = p.parse_args()
    if not os.path.exists(args.lumiqo) or not shutil.which("Xvfb"):
        log(f"skipped: needs Xvfb and {args.lumiqo}")
        return 0
    display = Display()
    origin = serve_megabytes()
    floors = []
    try:
        log(f"{args.exchanges} exchanges x 1 MB, {args.clients} clients")
        log(f"{'budget':<16} {'RSS start MiB':>13} {'RSS after MiB':>13} {'fed':>6} {'feed s':>7} "
            f"{'MB/s':>7} {'exit s':>7} {'code':>4}")
        for label, budget in (("default (512)", None), ("64", 64)):
            r = run(args.lumiqo, display, origin, args.exchanges, args.clients, budget)
            log(f"{label:<16} {r['rssStart']:>13.1f} {r['rssAfter']:>13.1f} {r['ok']:>6} {r['feedSeconds']:>7.1f} "
                f"{r['ok'] * MIB / 1e6 / max(r['feedSeconds'], 1e-9):>7.0f} {r['exitSeconds']:>7.2f} {r['code']:>4}")
            limit_mb = (budget or DEFAULT_BUDGET_MIB) * MIB / 1e6 + HEADROOM_MB
            rss_mb = r["rssAfter"] * MIB / 1e6
            floors.append((f"RSS after the load, budget {label}: {rss_mb:.0f} MB < {limit_mb:.0f} MB",
                           rss_mb < limit_mb))
            floors.append((f"exit after SIGTERM, budget {label}: {r['exitSeconds']:.2f} s < 2 s (code {r['code']})",
                           r["exitSeconds"] < 2 and r["code"] == 0))
    finally:
        origin.close()
        display.close()
    log("floors:")
    for text, ok in floors:
        log(f"  {'ok  ' if ok else 'MISS'} {text}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
