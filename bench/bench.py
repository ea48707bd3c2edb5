#!/usr/bin/env python3
"""Runs one workload set, side by side in one run, against the direct path, Lumiqo's proxy_host
and mitmdump, and prints every figure with the ratios Lumiqo/direct and Lumiqo/mitmdump.

Started by scripts/bench.sh, which builds the tools and raises the descriptor limit first.
Everything runs on loopback: a local origin (bench_origin), the proxies, the load generator.
"""

import argparse
import json
import resource
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CLK_TCK = os.sysconf("SC_CLK_TCK")
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024
HOST = "localhost"  # the origin's name: in its certificate, and what the proxies connect to


def log(msg):
    print(msg, flush=True)


def run_checked(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


# ---------------------------------------------------------------- process figures from /proc

def cpu_seconds(pid):
    """User plus system CPU time of a process (all its threads)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # fields[0] is the state (field 3); utime and stime are fields 14 and 15
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def rss_kib(pid):
    return status_kib(pid, "VmRSS")


def peak_rss_kib(pid):
    return status_kib(pid, "VmHWM")


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


class Sampler:
    """Samples a process's RSS and open descriptors every 100 ms while a load runs."""

    def __init__(self, pid):
        self.pid = pid
        self.peak_fds = 0
        self.peak_rss = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, daemon=True)

    def _loop(self):
        while not self._stop.is_set():
            try:
                self.peak_fds = max(self.peak_fds, fd_count(self.pid))
                self.peak_rss = max(self.peak_rss, rss_kib(self.pid))
            except OSError:
                return
            self._stop.wait(0.1)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


# ---------------------------------------------------------------- processes

def stop_process(proc, timeout=10):
    if proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Origin:
    def __init__(self, build, work, threads):
        self.proc = subprocess.Popen(
            [str(build / "bench_origin"), "--host", "127.0.0.1", "--cert", str(work / "origin.crt"),
             "--key", str(work / "origin.key"), "--threads", str(threads)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline().split()
        if not line or line[0] != "ready":
            raise RuntimeError("bench_origin did not start: " + " ".join(line))
        fields = dict(item.split("=") for item in line[1:])
        self.http_port = int(fields["http"])
        self.https_port = int(fields["https"])

    def url(self, scheme, path):
        port = self.https_port if scheme == "https" else self.http_port
        return f"{scheme}://{HOST}:{port}{path}"

    def stop(self):
        stop_process(self.proc)


class Proxy:
    """A proxy under test, started afresh for each measurement so that its figures are its own."""

    name = "?"

    def __init__(self, work):
        self.work = work
        self.proc = None
        self.port = None
        self.log_path = None

    def available(self):
        """None when it can run, else the reason it is skipped."""
        return None

    def command(self):
        raise NotImplementedError

    def environment(self):
        return dict(os.environ)

    def cafile(self):
        raise NotImplementedError

    def ready(self):
        return port_open(self.port)

    def start(self):
        self.port = free_port()
        self.prepare()
        self.log_path = self.work / f"{self.name}.log"
        log_file = open(self.log_path, "w")
        self.proc = subprocess.Popen(self.command(), stdout=log_file, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, env=self.environment(),
                                     cwd=self.work)
        log_file.close()
        deadline = time.time() + 60
        while not self.ready():
            if self.proc.poll() is not None:
                raise RuntimeError(f"{self.name} exited with {self.proc.returncode}; "
                                   f"see {self.log_path}:\n{self.log_tail()}")
            if time.time() > deadline:
                self.stop()
                raise RuntimeError(f"{self.name} did not become ready; see {self.log_path}")
            time.sleep(0.05)
        # let start-up work (certificate authority, caches) settle before the baseline
        time.sleep(0.3)
        return self

    def prepare(self):
        pass

    def log_tail(self):
        try:
            return "\n".join(self.log_path.read_text(errors="replace").splitlines()[-10:])
        except OSError:
            return ""

    def stop(self):
        if self.proc:
            stop_process(self.proc)
            self.proc = None

    @property
    def pid(self):
        return self.proc.pid


class Mitmdump(Proxy):
    name = "mitmdump"

    def __init__(self, work, upstream_ca):
        super().__init__(work)
        self.confdir = work / "mitmdump-conf"
        self.upstream_ca = upstream_ca
        self.exe = shutil.which("mitmdump")

    def available(self):
        return None if self.exe else "mitmdump not installed (Debian package mitmproxy)"

    def command(self):
        return [self.exe, "-q", "--listen-host", "127.0.0.1", "--listen-port", str(self.port),
                "--set", f"confdir={self.confdir}",
                "--set", f"ssl_verify_upstream_trusted_ca={self.upstream_ca}"]

    def cafile(self):
        return self.confdir / "mitmproxy-ca-cert.pem"

    def ready(self):
        return port_open(self.port) and self.cafile().exists()


class Lumiqo(Proxy):
    name = "lumiqo"

    def __init__(self, work, exe, upstream_ca, events):
        super().__init__(work)
        self.exe = Path(exe)
        self.home = work / "lumiqo-home"
        self.upstream_ca = upstream_ca
        self.events = events

    def available(self):
        if not self.exe.is_file():
            return f"{self.exe} not built yet"
        return None

    def prepare(self):
        settings = self.home / ".Lumiqo"
        settings.mkdir(parents=True, exist_ok=True)
        (settings / "localServerConfig").write_text(
            json.dumps({"port": self.port, "enableSsl": True}) + "\n")
        self.events_path = self.work / "lumiqo-events.log"
        if self.events_path.exists():
            self.events_path.unlink()

    def command(self):
        cmd = [str(self.exe), "--home", str(self.home), "--no-system-proxy"]
        if self.events:
            cmd += ["--events", str(self.events_path)]
        return cmd

    def environment(self):
        env = dict(os.environ)
        env["HOME"] = str(self.home)
        env.pop("USERPROFILE", None)
        env["XDG_DATA_HOME"] = str(self.home / ".local" / "share")
        # The engine checks upstream certificates against the system's roots; the origin's test
        # authority joins them through OpenSSL's SSL_CERT_FILE.
        env["SSL_CERT_FILE"] = str(self.upstream_ca)
        return env

    def cafile(self):
        return self.home / ".local" / "share" / "Lumiqo" / "Lumiqo" / "Lumiqo.crt"

    def ready(self):
        try:
            text = self.log_path.read_text(errors="replace")
        except OSError:
            return False
        return "listening on port" in text and port_open(self.port) and self.cafile().exists()

    def stop(self):
        super().stop()
        if getattr(self, "events_path", None) and self.events_path.exists():
            self.events_path.unlink()


# ---------------------------------------------------------------- load generator

class Loader:
    def __init__(self, build, threads, timeout):
        self.exe = str(build / "bench_load")
        self.threads = threads
        self.timeout = timeout

    def args(self, url, mode, connections, proxy, cafile, extra=()):
        cmd = [self.exe, "--url", url, "--mode", mode, "--connections", str(connections),
               "--threads", str(self.threads), "--timeout", str(self.timeout)]
        if proxy:
            cmd += ["--proxy", f"127.0.0.1:{proxy.port}"]
        if url.startswith("https:"):
            cmd += ["--cafile", str(cafile)]
        return cmd + [str(x) for x in extra]

    @staticmethod
    def parse(out):
        for line in out.splitlines():
            if line.startswith("result "):
                return json.loads(line[len("result "):])
        raise RuntimeError("bench_load printed no result:\n" + out)

    def run(self, url, mode, connections, proxy, cafile, extra=()):
        proc = subprocess.run(self.args(url, mode, connections, proxy, cafile, extra),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if proc.returncode != 0:
            raise RuntimeError(f"bench_load failed ({proc.returncode}):\n{proc.stdout}")
        return self.parse(proc.stdout)


# ---------------------------------------------------------------- formatting

def fmt(value, digits=None):
    if value is None:
        return "-"
    if isinstance(value, str):
        return value
    if isinstance(value, int) and not isinstance(value, bool):
        return f"{value:,}"
    if digits is None:
        a = abs(value)
        digits = 0 if a >= 1000 else 1 if a >= 100 else 2 if a >= 1 else 3
    return f"{value:,.{digits}f}"


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def table(headers, rows):
    widths = [len(h) for h in headers]
    text_rows = [[fmt(c) for c in r] for r in rows]
    for r in text_rows:
        for i, c in enumerate(r):
            widths[i] = max(widths[i], len(c))
    def line(cells):
        return "  ".join(c.ljust(widths[0]) if i == 0 else c.rjust(widths[i])
                         for i, c in enumerate(cells))
    out = [line(headers), line(["-" * w for w in widths])]
    out += [line(r) if any(r) else "" for r in text_rows]
    return "\n".join(out)


class Report:
    """Collects the printed tables so they can also be written to a file."""

    def __init__(self):
        self.parts = []

    def add(self, text):
        self.parts.append(text)
        log(text)

    def write(self, path):
        Path(path).write_text("\n".join(self.parts) + "\n")


# ---------------------------------------------------------------- the runs

WORKLOADS = [
    # name, scheme, path, mode, which connection count
    ("https-keepalive", "https", "/small", "keepalive", "connections"),
    ("https-newconn", "https", "/small", "newconn", "connections"),
    ("https-download", "https", "/large", "download", "download_connections"),
    ("http-keepalive", "http", "/small", "keepalive", "connections"),
    ("http-newconn", "http", "/small", "newconn", "connections"),
    ("http-download", "http", "/large", "download", "download_connections"),
]


def measure(loader, origin, proxy, scheme, path, mode, connections, extra):
    """One workload against one target; with a proxy, a fresh proxy process."""
    url = origin.url(scheme, path)
    if proxy is None:
        res = loader.run(url, mode, connections, None, origin.ca, extra)
        return res, None
    proxy.start()
    try:
        pid = proxy.pid
        cpu0 = cpu_seconds(pid)
        rss0 = rss_kib(pid)
        res = loader.run(url, mode, connections, proxy, proxy.cafile(), extra)
        figures = {"cpu": cpu_seconds(pid) - cpu0, "peakRss": peak_rss_kib(pid), "rss0": rss0}
    finally:
        proxy.stop()
    return res, figures


def hint(res, proxy):
    if proxy is not None and "certificate verify failed" in res.get("firstError", ""):
        return (f"; the client was shown a certificate that {proxy.name}'s authority did not "
                f"issue: TLS not intercepted?")
    return ""


def main_comparison(args, loader, origin, targets, report):
    names = [t for t, _ in targets]
    headers = ["workload / figure"] + names + ["lumiqo/direct", "lumiqo/mitmdump"]
    rows = []
    raw = {}
    for wname, scheme, path, mode, count_key in WORKLOADS:
        if args.workloads and wname not in args.workloads:
            continue
        connections = getattr(args, count_key)
        duration = args.download_duration if mode == "download" else args.duration
        extra = ["--duration", duration, "--warmup", args.warmup]
        results = {}
        for tname, proxy in targets:
            if isinstance(proxy, str):  # skipped: the reason was printed at the start
                results[tname] = None
                continue
            try:
                res, figs = measure(loader, origin, proxy, scheme, path, mode, connections, extra)
            except RuntimeError as e:
                log(f"  {wname} {tname}: failed: {e}")
                results[tname] = None
                continue
            results[tname] = (res, figs)
            errs = (f", {res['errors']} errors (first: {res['firstError']}){hint(res, proxy)}"
                    if res["errors"] else "")
            log(f"  {wname:16} {tname:9} {res['rps']:12,.1f} req/s {res['mbps']:9,.1f} MB/s"
                f"  p50 {res['p50Ms']:.3f} ms{errs}")
        raw[wname] = results

        def fig(t, key):
            r = results.get(t)
            if not r:
                return None
            res, figs = r
            if key in ("p50Ms", "p90Ms", "p99Ms") and not res["requests"]:
                return None  # no request completed: no latency to show
            if key in res:
                return res[key]
            if figs is None:
                return None
            if key == "cpu":
                return figs["cpu"]
            if key == "cpuPer1k":
                return figs["cpu"] * 1e6 / res["requests"] if res["requests"] else None
            if key == "cpuPerMB":
                mb = res["bytes"] / 1e6
                return figs["cpu"] * 1e3 / mb if mb else None
            if key == "peakRss":
                return figs["peakRss"] / 1024
            return None

        cpu_figure = ("proxy CPU ms/MB", "cpuPerMB") if mode == "download" else (
            "proxy CPU ms/1k req", "cpuPer1k")
        figures = [("req/s", "rps"), ("MB/s", "mbps"), ("p50 ms", "p50Ms"), ("p90 ms", "p90Ms"),
                   ("p99 ms", "p99Ms"), ("errors", "errors"), ("proxy CPU s", "cpu"), cpu_figure,
                   ("proxy peak RSS MiB", "peakRss")]
        if rows:
            rows.append([""] * len(headers))
        for label, key in figures:
            values = [fig(t, key) for t in names]
            lum = fig("lumiqo", key)
            rows.append([f"{wname} {label}"] + values
                        + [ratio(lum, fig("direct", key)), ratio(lum, fig("mitmdump", key))])
    title = (f"== Side by side: {args.connections} connections, {args.duration} s measured "
             f"({args.download_connections} connections and {args.download_duration} s for the "
             f"downloads) after {args.warmup} s warm-up; bodies 1 KiB and 16 MiB")
    report.add("\n" + title + "\n" + table(headers, rows))
    return raw


def scale_run(args, loader, origin, targets, report):
    levels = [int(x) for x in args.scale_levels.split(",") if x]
    url = origin.url("https", "/small")
    headers = ["target", "connections", "idle: ready", "idle: RSS KiB/conn", "idle: fds",
               "active: req/s", "active: p99 ms", "active: RSS KiB/conn", "active: errors"]
    rows = []
    idle_per_conn = {}
    for tname, proxy in targets:
        if isinstance(proxy, str):
            continue
        for n in levels:
            idle = idle_point(loader, url, n, proxy, origin) if proxy else None
            if idle and idle["perConn"] is not None:
                idle_per_conn[(tname, n)] = idle["perConn"]
            try:
                res, figs = measure(loader, origin, proxy, "https", "/small", "keepalive", n,
                                    ["--duration", args.scale_duration, "--warmup", args.warmup])
            except RuntimeError as e:
                log(f"  scale {tname} {n}: failed: {e}")
                res, figs = None, None
            per_conn = (figs["peakRss"] - figs["rss0"]) / n if figs and res["requests"] else None
            row = [tname, n]
            row += [idle["ready"], idle["perConn"], idle["fds"]] if idle else [None] * 3
            row += ([res["rps"], res["p99Ms"] if res["requests"] else None, per_conn,
                     res["errors"]] if res else [None] * 4)
            rows.append(row)
            log(f"  scale {tname:9} {n:5}: "
                + (f"idle {fmt(idle['perConn'])} KiB/conn, " if idle else "")
                + (f"active {res['rps']:,.0f} req/s" if res else "active failed"))
    report.add("\n== Scale: HTTPS keep-alive, 1 KiB bodies; idle = one request per connection, "
               "then held open\n" + table(headers, rows))
    return idle_per_conn


def floors(compare, idle_per_conn, report):
    """The issue's floors for Lumiqo, each with its measured ratio or value."""
    def fig(workload, target, key):
        r = (compare or {}).get(workload, {}).get(target)
        return r[0][key] if r else None

    checks = []
    for workload, key, what, other, floor in (
            ("https-keepalive", "rps", "HTTPS keep-alive req/s", "mitmdump", 20),
            ("https-keepalive", "rps", "HTTPS keep-alive req/s", "direct", 0.5),
            ("https-newconn", "rps", "HTTPS new connection per request req/s", "mitmdump", 10),
            ("https-download", "mbps", "HTTPS 16 MiB download MB/s", "direct", 0.5)):
        r = ratio(fig(workload, "lumiqo", key), fig(workload, other, key))
        checks.append([f"{what} >= {floor} x {other}", r,
                       "not measured" if r is None else "yes" if r >= floor else "NO"])
    per_conn = idle_per_conn.get(("lumiqo", 1000)) if idle_per_conn else None
    checks.append(["RSS per idle connection at 1000 connections <= 64 KiB", per_conn,
                   "not measured" if per_conn is None else "yes" if per_conn <= 64 else "NO"])
    report.add("\n== Floors for Lumiqo (ratios, or KiB)\n"
               + table(["floor", "measured", "met"], checks))


def idle_point(loader, url, n, proxy, origin):
    """Opens n connections through a fresh proxy, each with one request, holds them and reads the
    proxy's resident memory and descriptors while they are open."""
    proxy.start()
    try:
        pid = proxy.pid
        rss0 = rss_kib(pid)
        fds0 = fd_count(pid)
        cmd = loader.args(url, "idle", n, proxy, proxy.cafile(), ["--hold", 300])
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        out = []
        ready = None
        deadline = time.time() + 300
        for line in proc.stdout:
            out.append(line)
            if line.startswith("ready "):
                ready = dict(item.split("=") for item in line.split()[1:])
                break
            if time.time() > deadline:
                break
        if ready is None:
            stop_process(proc)
            log(f"  idle {proxy.name} {n}: connections not set up:\n" + "".join(out))
            return None
        time.sleep(0.5)
        rss1 = rss_kib(pid)
        fds1 = fd_count(pid)
        stop_process(proc)
        ok = int(ready["ok"])
        if ok == 0:
            log(f"  idle {proxy.name} {n}: no connection was set up:\n" + proc.stdout.read())
        return {"ready": f"{ok}/{n}", "perConn": (rss1 - rss0) / ok if ok else None,
                "fds": fds1 - fds0}
    finally:
        proxy.stop()


def churn_run(args, loader, origin, targets, report):
    headers = ["target", "scheme", "connections", "seconds", "errors", "fds start", "fds peak",
               "fds end", "RSS start MiB", "RSS peak MiB", "RSS end MiB", "back to start"]
    rows = []
    for tname, proxy in targets:
        if proxy is None or isinstance(proxy, str):
            continue
        for scheme in ("https", "http"):
            url = origin.url(scheme, "/small")
            proxy.start()
            try:
                pid = proxy.pid
                # Warm-up at the same concurrency: caches, lazily made state and the memory
                # for that many connections at once exist before the baseline is taken, so
                # what remains afterwards is growth, not the first high-water mark.
                warm = max(500, args.churn_connections // 10)
                loader.run(url, "newconn", args.churn_concurrency, proxy, proxy.cafile(),
                           ["--requests", warm, "--duration", args.churn_limit])
                time.sleep(1)
                fds0, rss0 = fd_count(pid), rss_kib(pid)
                with Sampler(pid) as sampler:
                    res = loader.run(url, "newconn", args.churn_concurrency, proxy, proxy.cafile(),
                                     ["--requests", args.churn_connections,
                                      "--duration", args.churn_limit])
                # give closed connections time to be noticed and freed
                deadline = time.time() + args.settle
                while True:
                    fds1, rss1 = fd_count(pid), rss_kib(pid)
                    if (fds1 <= fds0 and rss1 <= rss_limit(rss0)) or time.time() > deadline:
                        break
                    time.sleep(0.25)
                back = fds1 <= fds0 and rss1 <= rss_limit(rss0)
                verdict = "no traffic" if res["requests"] == 0 else "yes" if back else "NO"
                rows.append([tname, scheme, res["requests"], res["seconds"], res["errors"], fds0,
                             sampler.peak_fds, fds1, rss0 / 1024, sampler.peak_rss / 1024,
                             rss1 / 1024, verdict])
                log(f"  churn {tname:9} {scheme:5}: {res['requests']} connections, fds {fds0} -> "
                    f"{fds1}, RSS {rss0 / 1024:.1f} -> {rss1 / 1024:.1f} MiB")
            except RuntimeError as e:
                log(f"  churn {tname} {scheme}: failed: {e}")
            finally:
                proxy.stop()
    report.add("\n== Churn: short connections one after another (new connection per request); "
               "'back to start' = descriptors at or below the start and RSS within "
               "10% + 4 MiB of it\n" + table(headers, rows))


def rss_limit(rss0):
    return rss0 * 1.10 + 4096


# ---------------------------------------------------------------- set-up

def make_test_authority(work):
    """A test authority and the origin's certificate signed by it, made with the openssl command."""
    ca_key, ca_crt = work / "ca.key", work / "ca.crt"
    run_checked(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-nodes", "-keyout", str(ca_key), "-out", str(ca_crt), "-days", "2",
                 "-subj", "/CN=Lumiqo Bench Test Authority",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    ext = work / "origin.ext"
    ext.write_text("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n"
                   "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=serverAuth\n")
    run_checked(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", str(work / "origin.key"), "-out", str(work / "origin.csr"),
                 "-subj", "/CN=localhost"])
    run_checked(["openssl", "x509", "-req", "-in", str(work / "origin.csr"), "-CA", str(ca_crt),
                 "-CAkey", str(ca_key), "-CAcreateserial", "-days", "2",
                 "-out", str(work / "origin.crt"), "-extfile", str(ext)])
    return ca_crt


def other_proxies():
    """Other intercepting proxies that could be run the same way, when their Debian packages are
    present. None has a runner yet; they are named so a run says what it did not compare."""
    found = []
    for exe, what in (("squid", "squid (TLS interception needs the squid-openssl build)"),
                      ("privoxy", "privoxy (TLS interception needs its https-inspection set-up)")):
        if shutil.which(exe):
            found.append(what)
    return found


def parse_args():
    cpus = os.cpu_count() or 2
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=str(ROOT / "build" / "bin"), help="folder of the programs")
    p.add_argument("--lumiqo", default=None, help="proxy_host program (default: BUILD/proxy_host)")
    p.add_argument("--no-events", action="store_true",
                   help="run proxy_host without its events file listener")
    p.add_argument("--targets", default="direct,lumiqo,mitmdump",
                   help="comma list of direct, lumiqo, mitmdump")
    p.add_argument("--workloads", default="",
                   help="comma list, default all: " + ",".join(w[0] for w in WORKLOADS))
    p.add_argument("--duration", type=float, default=5, help="seconds measured per workload")
    p.add_argument("--download-duration", type=float, default=10,
                   help="seconds measured per download workload")
    p.add_argument("--warmup", type=float, default=1, help="seconds before measuring")
    p.add_argument("--connections", type=int, default=32, help="connections for small requests")
    p.add_argument("--download-connections", type=int, default=4,
                   help="connections for the 16 MiB downloads")
    p.add_argument("--loader-threads", type=int, default=max(2, min(4, cpus // 2)),
                   help="threads of the load generator")
    p.add_argument("--origin-threads", type=int, default=max(1, min(4, cpus // 4)),
                   help="threads of the origin server")
    p.add_argument("--timeout", type=float, default=30,
                   help="seconds without progress before a connection counts as failed")
    p.add_argument("--scale-levels", default="1,10,100,1000")
    p.add_argument("--scale-duration", type=float, default=3)
    p.add_argument("--churn-connections", type=int, default=10000)
    p.add_argument("--churn-concurrency", type=int, default=32)
    p.add_argument("--churn-limit", type=float, default=120,
                   help="seconds a churn run may take at most")
    p.add_argument("--settle", type=float, default=10,
                   help="seconds allowed after a churn run for descriptors and RSS to return")
    p.add_argument("--no-compare", action="store_true", help="skip the side-by-side workloads")
    p.add_argument("--no-scale", action="store_true", help="skip the scale run")
    p.add_argument("--no-churn", action="store_true", help="skip the churn run")
    p.add_argument("--quick", action="store_true",
                   help="short run: 2 s per workload, scale up to 100, 2000 churn connections")
    p.add_argument("--report", default=None, help="also write the tables to this file")
    p.add_argument("--keep", action="store_true", help="keep the work folder (logs, certificates)")
    if "--quick" in sys.argv[1:]:
        # shorter defaults; options given explicitly still win
        p.set_defaults(duration=2, warmup=0.5, download_duration=4, scale_levels="1,10,100",
                       scale_duration=2, churn_connections=2000)
    args = p.parse_args()
    args.workloads = [w for w in args.workloads.split(",") if w]
    known = {w[0] for w in WORKLOADS}
    for w in args.workloads:
        if w not in known:
            p.error(f"unknown workload {w}")
    args.targets = [t for t in args.targets.split(",") if t]
    for t in args.targets:
        if t not in ("direct", "lumiqo", "mitmdump"):
            p.error(f"unknown target {t}")
    return args


def raise_fd_limit(want=16384):
    """1000 connections through a proxy need about 3000 descriptors among the processes."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    target = want if hard == resource.RLIM_INFINITY else min(want, hard)
    if soft != resource.RLIM_INFINITY and soft < target:
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def main():
    args = parse_args()
    limit = raise_fd_limit()
    if limit != resource.RLIM_INFINITY and limit < 4096:
        log(f"warning: only {limit} file descriptors allowed; the 1000-connection runs may fail")
    build = Path(args.build)
    for tool in ("bench_origin", "bench_load"):
        if not (build / tool).is_file():
            sys.exit(f"{build / tool} is missing: run scripts/build.sh first")
    work = Path(tempfile.mkdtemp(prefix="lumiqo-bench-"))
    origin = None
    targets = []
    try:
        ca = make_test_authority(work)
        origin = Origin(build, work, args.origin_threads)
        origin.ca = ca
        loader = Loader(build, args.loader_threads, args.timeout)

        targets = []
        for t in args.targets:
            if t == "direct":
                targets.append(("direct", None))
                continue
            if t == "lumiqo":
                proxy = Lumiqo(work, args.lumiqo or build / "proxy_host", ca, not args.no_events)
            else:
                proxy = Mitmdump(work, ca)
            why = proxy.available()
            if why:
                log(f"{t}: skipped: {why}")
                targets.append((t, why))
            else:
                targets.append((t, proxy))
        others = other_proxies()
        if others:
            log("installed but not run (no runner for them yet): " + ", ".join(others))

        log(f"origin: http {origin.http_port}, https {origin.https_port}, {args.origin_threads} "
            f"threads; load generator: {args.loader_threads} threads; {os.cpu_count()} CPUs; "
            f"work folder {work}")
        report = Report()
        compare = idle_per_conn = None
        if not args.no_compare:
            compare = main_comparison(args, loader, origin, targets, report)
        if not args.no_scale:
            idle_per_conn = scale_run(args, loader, origin, targets, report)
        if not args.no_churn:
            churn_run(args, loader, origin, targets, report)
        floors(compare, idle_per_conn, report)
        if args.report:
            report.write(args.report)
    finally:
        for _, proxy in targets:
            if proxy is not None and not isinstance(proxy, str):
                proxy.stop()
        if origin:
            origin.stop()
        if args.keep:
            log(f"work folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
