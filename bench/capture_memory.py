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
import http.client
import http.server
import json
import os
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MIB = 1 << 20
KINDS = ("video/mp4", "image/png", "application/octet-stream")
DEFAULT_BUDGET_MIB = 512
HEADROOM_MB = 400


def log(msg):
    print(msg, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(check, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.05)
    raise RuntimeError(f"timed out waiting for {what}")


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


class Origin:
    """Every path answers 1 MB; the kind follows the number at the end of the path."""

    def __init__(self):
        body = b"x" * MIB

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                tail = self.path.rsplit("/", 1)[-1]
                n = int(tail) if tail.isdigit() else 0
                self.send_response(200)
                self.send_header("Content-Type", KINDS[n % 3])
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            request_queue_size = 256

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def feed(proxy_port, urls, clients):
    todo = list(reversed(urls))
    lock = threading.Lock()
    ok = [0]

    def client():
        connection = None
        while True:
            with lock:
                if not todo:
                    break
                url = todo.pop()
            for _ in range(3):
                try:
                    if connection is None:
                        connection = http.client.HTTPConnection("127.0.0.1", proxy_port, timeout=60)
                    connection.request("GET", url)
                    answer = connection.getresponse()
                    answer.read()
                    with lock:
                        ok[0] += answer.status == 200
                    break
                except (OSError, http.client.HTTPException):
                    if connection is not None:
                        connection.close()
                    connection = None
        if connection is not None:
            connection.close()

    threads = [threading.Thread(target=client) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return ok[0]


class Display:
    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            self.name = ":" + pipe.readline().decode().strip()

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def journal_lines(path, kind):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [line for line in map(json.loads, f) if line["kind"] == kind]


def run(lumiqo, display, origin, exchanges, clients, budget_mib):
    home = tempfile.mkdtemp(prefix="lumiqo-capture-memory-")
    try:
        port = free_port()
        settings = Path(home) / ".Lumiqo"
        settings.mkdir()
        (settings / "localServerConfig").write_text(
            json.dumps({"port": port, "startup": True, "enableSystemProxy": False}))
        ui = {"language": "en"}
        if budget_mib is not None:
            ui["memoryCleanupThreshold"] = budget_mib
        (settings / "UiConfig").write_text(json.dumps(ui))
        journal = os.path.join(home, "journal.jsonl")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "LUMIQO_"))}
        env.update(HOME=home, DISPLAY=display.name, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=home,
                   GSETTINGS_BACKEND="keyfile", LANG="C.UTF-8", LUMIQO_TEST_JOURNAL=journal)
        process = subprocess.Popen([lumiqo], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(lambda: journal_lines(journal, "server"), 60, "the server")
            time.sleep(1)  # the window settles
            at_start = rss_mib(process.pid)
            urls = [f"http://127.0.0.1:{origin.port}/item/{n}" for n in range(exchanges)]
            began = time.monotonic()
            ok = feed(port, urls, clients)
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
    origin = Origin()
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
