#!/usr/bin/env python3
"""Memory and latency of the proxy under the loads a hostile network brings: many new TLS server
names, millions of WebSocket frames, hundreds of concurrent large downloads and a burst of
compression bombs. For each load and each proxy_host given (side by side, one after the other in
one run), it prints the proxy's RSS at the start, at its peak during the load and after it
(settled), and the latency of a small request made on the same proxy every 20 ms meanwhile.

Everything runs on loopback; no figure is asserted. See bench/README.md ("Hostile loads").

    bench/hostile_memory.py [--proxy build/bin/proxy_host] [--baseline OTHER_PROXY_HOST]
                            [--parts sni,websocket,downloads,bombs] [--quick]
"""
import argparse
import base64
import gzip
import hashlib
import json
import multiprocessing
import os
import re
import shutil
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PARTS = ["sni", "websocket", "downloads", "bombs"]


def log(text):
    print(text, file=sys.stderr, flush=True)


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def read_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise EOFError("closed before the head")
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def content_length(head):
    for line in head.split("\r\n")[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            return int(value)
    return 0


# ---- origins (each on a loopback port of its own) ----

class Origin:
    """Answers GET /small with 1 KiB, GET /large with a file of its own (sendfile), a WebSocket
    upgrade with 101 and then reads and drops every byte, and any request with a body with its
    size. One thread per connection; keep-alive."""

    def __init__(self, large):
        self.large = large
        self.large_size = large.stat().st_size if large else 0
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1024)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        try:
            rest = b""
            while True:
                data = rest
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    data += chunk
                head, _, rest = data.partition(b"\r\n\r\n")
                head = head.decode("latin-1")
                length = content_length(head)
                while len(rest) < length:
                    chunk = conn.recv(1 << 20)
                    if not chunk:
                        return
                    rest += chunk
                body, rest = rest[:length], rest[length:]
                target = head.split(" ")[1]
                if "upgrade: websocket" in head.lower():
                    key = [l.split(":", 1)[1].strip() for l in head.split("\r\n") if l.lower().startswith("sec-websocket-key")][0]
                    accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
                    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
                    self.drain_frames(conn, rest)
                    return
                if target.endswith("/large"):
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n"
                                 % self.large_size)
                    with open(self.large, "rb") as f:
                        conn.sendfile(f)
                elif body:
                    text = b"got %d bytes" % len(body)
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(text) + text)
                else:
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1024\r\n\r\n" + b"s" * 1024)
        except OSError:
            pass
        finally:
            conn.close()

    @staticmethod
    def drain_frames(conn, data):
        """Reads the client's frames and drops them; answers a close frame with its own, so the
        client knows every frame before it went through the proxy."""
        at = 0
        while True:
            while True:
                if len(data) - at < 2:
                    break
                second = data[at + 1]
                length, start = second & 0x7F, at + 2
                if length == 126:
                    if len(data) - at < 4:
                        break
                    length, start = int.from_bytes(data[at + 2:at + 4], "big"), at + 4
                elif length == 127:
                    if len(data) - at < 10:
                        break
                    length, start = int.from_bytes(data[at + 2:at + 10], "big"), at + 10
                end = start + (4 if second & 0x80 else 0) + length
                if end > len(data):
                    break
                if (data[at] & 0x0F) == 8:
                    conn.sendall(bytes([0x88, 0x00]))
                    return
                at = end
            chunk = conn.recv(1 << 20)
            if not chunk:
                return
            data, at = data[at:] + chunk, 0

    def close(self):
        self.sock.close()


def origin_main(large, ports):
    """The loads' origin, in a process of its own (its threads do not share an interpreter lock
    with the load's)."""
    threading.stack_size(256 * 1024)
    origin = Origin(Path(large))
    ports.put(origin.port)
    threading.Event().wait()


class OriginProcess:
    def __init__(self, work, large_bytes):
        large = work / "large.bin"
        with open(large, "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(large_bytes >> 20):
                f.write(block)
        context = multiprocessing.get_context("spawn")
        ports = context.Queue()
        self.proc = context.Process(target=origin_main, args=(str(large), ports), daemon=True)
        self.proc.start()
        self.port = ports.get(timeout=30)

    def close(self):
        self.proc.terminate()
        self.proc.join()


# ---- the proxy ----

class Proxy:
    def __init__(self, exe, work, name, loops, events):
        self.exe, self.name = exe, name
        self.home = work / f"home-{name}"
        (self.home / ".Lumiqo").mkdir(parents=True, exist_ok=True)
        # Port 0: the proxy picks one and says which ("listening on port N").
        (self.home / ".Lumiqo" / "localServerConfig").write_text(
            json.dumps({"port": 0, "enableSsl": True, "enableSystemProxy": False}))
        self.events = work / f"events-{name}.jsonl"
        self.log_path = work / f"proxy-{name}.log"
        self.log = open(self.log_path, "wb")
        cmd = [str(exe), "--home", str(self.home), "--no-system-proxy"]
        if events:
            cmd += ["--events", str(self.events)]
        if loops:
            cmd += ["--loops", str(loops)]
        self.proc = subprocess.Popen(cmd, stdout=self.log, stderr=subprocess.STDOUT)
        self.port = None
        deadline = time.time() + 30
        while self.port is None and time.time() < deadline:
            match = re.search(r"listening on port (\d+)", self.log_path.read_text(errors="replace"))
            if match:
                self.port = int(match.group(1))
            elif self.proc.poll() is not None:
                break
            else:
                time.sleep(0.05)
        if self.port is None:
            raise RuntimeError(f"{exe} did not start: see {self.log_path}")
        time.sleep(1)

    def rss_mib(self):
        return rss_kib(self.proc.pid) / 1024

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        self.events.unlink(missing_ok=True)


def probe_main(proxy_port, ready, stop, results):
    """A small request through the proxy every 20 ms on one keep-alive connection, to an origin
    of the probe's own, all in a process of its own: the latencies are the proxy's, not those of
    the load's threads."""
    origin = Origin(None)
    ask = (f"GET http://127.0.0.1:{origin.port}/small HTTP/1.1\r\n"
           f"Host: 127.0.0.1:{origin.port}\r\n\r\n").encode()
    latencies, failures = [], 0
    sock = None
    while not stop.is_set():
        try:
            if sock is None:
                sock = socket.create_connection(("127.0.0.1", proxy_port), timeout=10)
            started = time.perf_counter()
            sock.sendall(ask)
            head, rest = read_head(sock)
            need = content_length(head) - len(rest)
            while need > 0:
                need -= len(sock.recv(need))
            latencies.append((time.perf_counter() - started) * 1000)
            ready.set()
        except (OSError, EOFError):
            failures += 1
            if sock:
                sock.close()
            sock = None
        time.sleep(0.02)
    if sock:
        sock.close()
    results.put((latencies, failures))


class Watch:
    """While a load runs: the proxy's RSS every 100 ms and the probe (probe_main)."""

    def __init__(self, proxy):
        self.proxy = proxy
        self.peak = 0.0
        self.latencies = []
        self.failures = 0
        self.running = True
        self.sampler = threading.Thread(target=self.sample, daemon=True)
        self.sampler.start()
        context = multiprocessing.get_context("spawn")
        ready, self.stop_probe, self.results = context.Event(), context.Event(), context.Queue()
        self.prober = context.Process(target=probe_main, args=(proxy.port, ready, self.stop_probe, self.results),
                                      daemon=True)
        self.prober.start()
        ready.wait(30)  # the load starts once the probe is under way

    def sample(self):
        while self.running:
            self.peak = max(self.peak, self.proxy.rss_mib())
            time.sleep(0.1)

    def stop(self):
        self.running = False
        self.sampler.join()
        self.stop_probe.set()
        self.latencies, self.failures = self.results.get(timeout=60)
        self.prober.join()

    def percentile(self, p):
        if not self.latencies:
            return float("nan")
        ordered = sorted(self.latencies)
        return ordered[min(len(ordered) - 1, int(len(ordered) * p))]


# ---- the loads ----

def run_threads(count, work, concurrency):
    """Runs work(i) for i in range(count) on `concurrency` threads; returns the failures."""
    lock = threading.Lock()
    state = {"next": 0, "failed": 0}

    def worker():
        while True:
            with lock:
                i = state["next"]
                state["next"] += 1
            if i >= count:
                return
            try:
                work(i)
            except Exception:
                with lock:
                    state["failed"] += 1

    threads = [threading.Thread(target=worker) for _ in range(concurrency)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return state["failed"]


def load_sni(proxy, origin, args):
    # A new server name per connection: each costs the proxy a leaf of its own. The names are
    # loopback addresses (127.1.0.0 on), which need no name lookup and refuse the connection at
    # once: only the proxy's side of the handshake is measured.
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE

    def one(i):
        name = f"127.{1 + (i >> 16)}.{(i >> 8) & 255}.{i & 255}"
        with socket.create_connection(("127.0.0.1", proxy.port), timeout=30) as s:
            s.sendall(f"CONNECT {name}:443 HTTP/1.1\r\nHost: {name}:443\r\n\r\n".encode())
            head, _ = read_head(s)
            if " 200 " not in head.split("\r\n")[0] + " ":
                raise RuntimeError(head)
            with context.wrap_socket(s, server_hostname=f"n{i}.hostile.test"):
                pass

    return run_threads(args.sni, one, 32)


def load_websocket(proxy, origin, args):
    with socket.create_connection(("127.0.0.1", proxy.port), timeout=30) as s:
        key = base64.b64encode(os.urandom(16)).decode()
        s.sendall((f"GET http://127.0.0.1:{origin.port}/ws HTTP/1.1\r\nHost: 127.0.0.1:{origin.port}\r\n"
                   f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                   f"Sec-WebSocket-Key: {key}\r\n\r\n").encode())
        head, _ = read_head(s)
        if " 101 " not in head.split("\r\n")[0]:
            raise RuntimeError(head)
        # Masked text frames of two bytes each, in batches.
        frame = bytes([0x81, 0x82, 1, 2, 3, 4, ord("h") ^ 1, ord("i") ^ 2])
        batch = frame * 10000
        for _ in range(args.frames // 10000):
            s.sendall(batch)
        s.sendall(bytes([0x88, 0x80, 0, 0, 0, 0]))
        # The origin answers the close once it has read every frame before it.
        got = b""
        while b"\x88" not in got:
            chunk = s.recv(65536)
            if not chunk:
                raise EOFError("closed before the close frame came back")
            got += chunk
    return 0


def load_downloads(proxy, origin, args):
    def one(i):
        with socket.create_connection(("127.0.0.1", proxy.port), timeout=120) as s:
            s.sendall((f"GET http://127.0.0.1:{origin.port}/large HTTP/1.1\r\nHost: 127.0.0.1:{origin.port}\r\n"
                       f"Connection: close\r\n\r\n").encode())
            head, rest = read_head(s)
            need = content_length(head) - len(rest)
            buffer = bytearray(1 << 20)
            while need > 0:
                n = s.recv_into(buffer)
                if n == 0:
                    raise EOFError("cut short")
                need -= n

    return run_threads(args.downloads, one, args.downloads)


BOMB = gzip.compress(b"\0" * (64 << 20), compresslevel=9)


def load_bombs(proxy, origin, args):
    def one(i):
        with socket.create_connection(("127.0.0.1", proxy.port), timeout=60) as s:
            s.sendall((f"POST http://127.0.0.1:{origin.port}/bomb{i} HTTP/1.1\r\nHost: 127.0.0.1:{origin.port}\r\n"
                       f"Content-Encoding: gzip\r\nContent-Length: {len(BOMB)}\r\n\r\n").encode() + BOMB)
            head, _ = read_head(s)
            if " 200 " not in head.split("\r\n")[0] + " ":
                raise RuntimeError(head)

    return run_threads(args.bombs, one, args.bombs)


# The bounds each load is held to, in MiB over the RSS at the start: during the load (peak) and
# after it has settled. The leaf cache keeps at most 4,096 leaves (about 20 KiB each); a
# connection's WebSocket frames are kept up to a count and byte budget; streamed reports share
# one 256 MiB budget and each connection queues about 1 MiB for writing before it stops reading
# the other side; a decoded body stops at 100 times its wire size. What is let go goes back to
# the system. The probe's 99th percentile is held to 50 ms throughout.
FLOORS = {"sni": (160, 160), "websocket": (64, 32), "downloads": (1024, 64), "bombs": (256, 64)}
PROBE_P99_MS = 50

LOADS = {"sni": load_sni, "websocket": load_websocket, "downloads": load_downloads, "bombs": load_bombs}


def describe(args, part):
    return {"sni": f"{args.sni:,} new TLS server names (CONNECT + handshake, 32 at a time)",
            "websocket": f"{args.frames:,} WebSocket frames of 2 bytes on one connection",
            "downloads": f"{args.downloads} concurrent downloads of {args.download_mb} MB",
            "bombs": f"{args.bombs} concurrent request bombs (64 KB of gzip, 64 MiB decoded)"}[part]


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--proxy", default=str(ROOT / "build" / "bin" / "proxy_host"))
    p.add_argument("--baseline", default=None, help="another proxy_host, measured the same way after it")
    p.add_argument("--parts", default=",".join(PARTS))
    p.add_argument("--modes", default="engine,events",
                   help="engine: proxy_host without a listener; events: with its events file")
    p.add_argument("--loops", type=int, default=0, help="--loops for proxy_host (default: its own)")
    p.add_argument("--sni", type=int, default=20000)
    p.add_argument("--frames", type=int, default=5_000_000)
    p.add_argument("--downloads", type=int, default=500)
    p.add_argument("--download-mb", type=int, default=50)
    p.add_argument("--bombs", type=int, default=16)
    p.add_argument("--settle", type=float, default=10, help="seconds after a load before RSS is read again")
    p.add_argument("--quick", action="store_true", help="a tenth of every load")
    args = p.parse_args()
    if args.quick:
        args.sni, args.frames, args.downloads = args.sni // 10, args.frames // 10, args.downloads // 10
    parts = [x for x in args.parts.split(",") if x]
    programs = [("this", Path(args.proxy))] + ([("baseline", Path(args.baseline))] if args.baseline else [])
    modes = [x for x in args.modes.split(",") if x]
    proxies = [(f"{name} ({mode})", exe, mode == "events") for mode in modes for name, exe in programs]

    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    threading.stack_size(256 * 1024)

    work = Path(tempfile.mkdtemp(prefix="lumiqo-hostile-bench-"))
    origin = OriginProcess(work, args.download_mb << 20)
    rows = []
    try:
        for part in parts:
            log(f"== {describe(args, part)}")
            for name, exe, events in proxies:
                proxy = Proxy(exe, work, name.replace(" (", "-").rstrip(")"), args.loops, events)
                start = proxy.rss_mib()
                watch = Watch(proxy)
                began = time.time()
                failed = LOADS[part](proxy, origin, args)
                took = time.time() - began
                watch.stop()
                time.sleep(args.settle)
                after = proxy.rss_mib()
                rows.append((part, name, start, max(watch.peak, after), after, watch.percentile(0.5),
                             watch.percentile(0.99), len(watch.latencies), watch.failures, took, failed))
                log(f"   {name}: start {start:.0f} MiB, peak {watch.peak:.0f} MiB, after {after:.0f} MiB, "
                    f"probe p99 {watch.percentile(0.99):.1f} ms, {took:.1f} s, {failed} failed")
                proxy.stop()
    finally:
        origin.close()
        shutil.rmtree(work, ignore_errors=True)

    header = ("load", "proxy", "RSS start MiB", "RSS peak MiB", "RSS after MiB", "probe p50 ms", "probe p99 ms",
              "probes", "probe failures", "load s", "load failures")
    print(" | ".join(header))
    print(" | ".join("---" for _ in header))
    for r in rows:
        print(f"{r[0]} | {r[1]} | {r[2]:.0f} | {r[3]:.0f} | {r[4]:.0f} | {r[5]:.2f} | {r[6]:.2f} | {r[7]} | {r[8]} | "
              f"{r[9]:.1f} | {r[10]}")
    print("floors:")
    for part, name, start, peak, after, _, p99, _, probe_failures, _, failed in rows:
        during, settled = FLOORS[part]
        checks = [(f"RSS peak {peak:.0f} MiB <= {start + during:.0f}", peak <= start + during),
                  (f"RSS after {after:.0f} MiB <= {start + settled:.0f}", after <= start + settled),
                  (f"probe p99 {p99:.1f} ms <= {PROBE_P99_MS}", p99 <= PROBE_P99_MS),
                  (f"{probe_failures + failed} failures", probe_failures + failed == 0)]
        missed = [text for text, ok in checks if not ok]
        print(f"  {'ok     ' if not missed else 'NOT met'} {part}, {name}"
              + (": " + "; ".join(missed) if missed else ""))


if __name__ == "__main__":
    main()
