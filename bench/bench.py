#!/usr/bin/env python3
"""Runs one set of workloads, side by side in one run, against an nginx origin: directly, through
Lumiqo's proxy_host (with and without its events file), mitmdump, http-mitm-proxy and nginx
re-encrypting as a reverse proxy; then the scale run, the churn run and the system calls per
request of Lumiqo, and prints the floors Lumiqo is judged by.

Started by scripts/bench.sh, which builds the tools, installs the peers and raises the descriptor
limit first. Everything runs on loopback.
"""

import argparse
import json
import os
import resource
import shlex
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
HOST = "localhost"  # the origin's name: in its certificate, and what the proxies connect to
ORIGIN_WORKERS = 2
FLOOR_CORES = 8  # the machine size the throughput floors are meant for
SMALL_SIZE = 1024
LARGE_SIZE = 16 * 1024 * 1024
HTTP_MITM_PROXY_DIR = ROOT / "bench" / "tools" / "http-mitm-proxy"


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


def usable_cores():
    return len(os.sched_getaffinity(0))


# ---------------------------------------------------------------- process figures from /proc

def cpu_seconds(pid):
    """User plus system CPU time of a process (all its threads, exited ones included)."""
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


def machine_busy_seconds():
    """CPU time all processes spent busy on the cores this benchmark may use, summed."""
    mine = os.sched_getaffinity(0)
    busy = 0
    with open("/proc/stat") as f:
        for line in f:
            name, *values = line.split()
            if name.startswith("cpu") and name[3:].isdigit() and int(name[3:]) in mine:
                fields = [int(x) for x in values]
                # user nice system idle iowait irq softirq steal ...
                busy += sum(fields[:3]) + sum(fields[5:8])
    return busy / CLK_TCK


def machine_load(seconds=1.0):
    """Cores the machine keeps busy right now (before anything of the benchmark runs)."""
    busy0 = machine_busy_seconds()
    time.sleep(seconds)
    return (machine_busy_seconds() - busy0) / seconds


def new_file_write_rate(folder, size=256 * 1024 * 1024):
    """MB/s of writing a new file into the page cache (no sync). On a virtual machine whose host
    takes freed memory back, new pages cost a fault in the host first; the events file pays it for
    every page it writes, so its share of the CPU moves with this figure."""
    path = Path(folder) / "page-cache-probe"
    block = b"\0" * (1024 * 1024)
    started = time.perf_counter()
    with open(path, "wb") as f:
        for _ in range(size // len(block)):
            f.write(block)
    seconds = time.perf_counter() - started
    path.unlink()
    return size / seconds / 1e6


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []


class Processes:
    """A process and its children (nginx's master and workers), read as one."""

    def __init__(self, pid):
        self.pid = pid

    def pids(self):
        return [self.pid] + children(self.pid)

    def _sum(self, read):
        total = 0
        for pid in self.pids():
            try:
                total += read(pid)
            except OSError:
                pass  # a child that just went away
        return total

    def cpu(self):
        return self._sum(cpu_seconds)

    def rss(self):
        return self._sum(lambda p: status_kib(p, "VmRSS"))

    def peak_rss(self):
        return self._sum(lambda p: status_kib(p, "VmHWM"))

    def fds(self):
        return self._sum(lambda p: len(os.listdir(f"/proc/{p}/fd")))


class Sampler:
    """Samples the RSS and open descriptors of processes every 100 ms while a load runs."""

    def __init__(self, procs):
        self.procs = procs
        self.peak_fds = 0
        self.peak_rss = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, daemon=True)

    def _loop(self):
        while not self._stop.is_set():
            self.peak_fds = max(self.peak_fds, self.procs.fds())
            self.peak_rss = max(self.peak_rss, self.procs.rss())
            self._stop.wait(0.1)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def stop_process(proc, timeout=10):
    if proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


# ---------------------------------------------------------------- nginx: the origin and a peer

def nginx_exe():
    return shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)


def nginx_config(work, name, workers, servers, upstreams=""):
    """A whole nginx configuration: `servers` and `upstreams` go into its http block."""
    temp = work / f"{name}-temp"
    temp.mkdir(exist_ok=True)
    user = "user root;\n" if os.geteuid() == 0 else ""  # the work folder is private to its owner
    return f"""{user}worker_processes {workers};
daemon off;
pid {work}/{name}.pid;
error_log {work}/{name}.log warn;
worker_rlimit_nofile 65536;
events {{ worker_connections 16384; }}
http {{
  access_log off;
  client_body_temp_path {temp}/body;
  proxy_temp_path {temp}/proxy;
  fastcgi_temp_path {temp}/fastcgi;
  uwsgi_temp_path {temp}/uwsgi;
  scgi_temp_path {temp}/scgi;
  default_type application/octet-stream;
  types {{ }}
  tcp_nodelay on;
  keepalive_timeout 600s;
  keepalive_requests 1000000000;
  ssl_protocols TLSv1.2 TLSv1.3;
  ssl_certificate {work}/origin.crt;
  ssl_certificate_key {work}/origin.key;
{upstreams}{servers}}}
"""


class NginxProcess:
    """nginx started in the foreground with a configuration of its own in the work folder."""

    def __init__(self, work, name):
        self.work = work
        self.name = name
        self.proc = None

    def launch(self, config, ports):
        conf = self.work / f"{self.name}.conf"
        conf.write_text(config)
        self.proc = subprocess.Popen([nginx_exe(), "-p", str(self.work), "-c", str(conf), "-e",
                                      str(self.work / f"{self.name}.log")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        deadline = time.time() + 20
        while not all(port_open(p) for p in ports) or len(children(self.proc.pid)) == 0:
            if self.proc.poll() is not None or time.time() > deadline:
                self.stop()
                text = (self.work / f"{self.name}.log").read_text(errors="replace")
                raise RuntimeError(f"nginx ({self.name}) did not start:\n{text[-2000:]}")
            time.sleep(0.05)

    def stop(self):
        if self.proc:
            stop_process(self.proc)
            self.proc = None


class Origin(NginxProcess):
    """The origin: nginx with its workers serving /small and /large over HTTP and HTTPS."""

    def __init__(self, work, ca):
        super().__init__(work, "origin")
        self.ca = ca
        self.http_port = free_port()
        self.https_port = free_port()
        www = work / "www"
        www.mkdir()
        (www / "small").write_bytes(os.urandom(SMALL_SIZE))
        (www / "large").write_bytes(os.urandom(LARGE_SIZE))
        servers = f"""  open_file_cache max=16 inactive=600s;
  sendfile on;
  server {{
    listen 127.0.0.1:{self.http_port} reuseport backlog=4096;
    listen 127.0.0.1:{self.https_port} ssl reuseport backlog=4096;
    root {www};
    location / {{ }}
  }}
"""
        self.launch(nginx_config(work, "origin", ORIGIN_WORKERS, servers),
                    [self.http_port, self.https_port])
        self.procs = Processes(self.proc.pid)

    def port(self, scheme):
        return self.https_port if scheme == "https" else self.http_port

    def url(self, scheme, path):
        return f"{scheme}://{HOST}:{self.port(scheme)}{path}"


# ---------------------------------------------------------------- targets

class Target:
    """Where the load generator sends its requests. A proxy is started afresh for each
    measurement so that its CPU time and peak RSS are that measurement's own."""

    name = "?"
    procs = None  # the target's processes while it runs; None for the direct path

    def available(self):
        """None when it can run, else the reason it is skipped."""
        return None

    def start(self):
        return self

    def stop(self):
        pass

    def loader_args(self, scheme):
        """What bench_load needs to reach the origin through this target."""
        raise NotImplementedError


class Direct(Target):
    name = "direct"

    def __init__(self, origin):
        self.origin = origin

    def loader_args(self, scheme):
        return ["--cafile", self.origin.ca]


class ForwardProxy(Target):
    """An intercepting forward proxy: CONNECT for https, absolute-form requests for http; the
    load generator trusts the proxy's own authority only."""

    def __init__(self, work):
        self.work = work
        self.proc = None
        self.port = None

    def command(self):
        raise NotImplementedError

    def environment(self):
        return dict(os.environ)

    def cafile(self):
        raise NotImplementedError

    def prepare(self):
        pass

    def ready(self):
        return port_open(self.port) and self.cafile().exists()

    def start(self):
        self.port = free_port()
        self.prepare()
        self.log_path = self.work / f"{self.name}.log"
        with open(self.log_path, "w") as log_file:
            self.proc = subprocess.Popen(self.command(), stdout=log_file, stderr=subprocess.STDOUT,
                                         stdin=subprocess.DEVNULL, env=self.environment(),
                                         cwd=self.work)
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
        self.procs = Processes(self.proc.pid)
        return self

    def log_tail(self):
        try:
            return "\n".join(self.log_path.read_text(errors="replace").splitlines()[-10:])
        except OSError:
            return ""

    def stop(self):
        if self.proc:
            stop_process(self.proc)
            self.proc = None
            self.procs = None

    def loader_args(self, scheme):
        return ["--proxy", f"127.0.0.1:{self.port}", "--cafile", self.cafile()]


class Lumiqo(ForwardProxy):
    def __init__(self, work, exe, upstream_ca, events, extra_args, kind="lumiqo"):
        super().__init__(work)
        self.name = f"{kind}-events" if events else f"{kind}-no-events"
        self.exe = Path(exe)
        self.home = work / "lumiqo-home"  # shared by both: one root authority
        self.upstream_ca = upstream_ca
        self.events = events
        self.extra_args = extra_args
        self.events_path = work / f"{self.name}.jsonl"
        self.counter = None  # the allocation counter preloaded into it (allocations part)

    def available(self):
        return None if self.exe.is_file() else f"{self.exe} not built yet"

    def prepare(self):
        settings = self.home / ".Lumiqo"
        settings.mkdir(parents=True, exist_ok=True)
        (settings / "localServerConfig").write_text(
            json.dumps({"port": self.port, "enableSsl": True}) + "\n")
        self.events_path.unlink(missing_ok=True)

    def command(self):
        cmd = [str(self.exe), "--home", str(self.home), "--no-system-proxy"]
        if self.events:
            cmd += ["--events", str(self.events_path)]
        return cmd + self.extra_args

    def environment(self):
        env = dict(os.environ)
        env["HOME"] = str(self.home)
        env.pop("USERPROFILE", None)
        env["XDG_DATA_HOME"] = str(self.home / ".local" / "share")
        # The engine checks upstream certificates against the system's roots; the origin's test
        # authority takes their place through OpenSSL's SSL_CERT_FILE.
        env["SSL_CERT_FILE"] = str(self.upstream_ca)
        if self.counter:
            env["LD_PRELOAD"] = str(self.counter.library)
            env["LUMIQO_ALLOC_COUNT_DIR"] = str(self.counter.folder)
        return env

    def cafile(self):
        return self.home / ".local" / "share" / "Lumiqo" / "Lumiqo" / "Lumiqo.crt"

    def ready(self):
        try:
            text = self.log_path.read_text(errors="replace")
        except OSError:
            return False
        return "listening on port" in text and super().ready()

    def stop(self):
        super().stop()
        self.events_path.unlink(missing_ok=True)  # it grows by hundreds of MB a run


class Mitmdump(ForwardProxy):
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


class HttpMitmProxy(ForwardProxy):
    """Node's http-mitm-proxy through bench/tools/http-mitm-proxy/runner.js."""

    name = "http-mitm-proxy"

    def __init__(self, work, upstream_ca):
        super().__init__(work)
        self.ca_dir = work / "http-mitm-proxy-ca"
        self.upstream_ca = upstream_ca
        self.node = shutil.which("node")

    def available(self):
        if not self.node:
            return "node not installed"
        if not (HTTP_MITM_PROXY_DIR / "node_modules" / "http-mitm-proxy").is_dir():
            return f"not installed in {HTTP_MITM_PROXY_DIR} (scripts/bench.sh runs npm ci there)"
        return None

    def command(self):
        return [self.node, str(HTTP_MITM_PROXY_DIR / "runner.js"), "--port", str(self.port),
                "--ca-dir", str(self.ca_dir), "--upstream-ca", str(self.upstream_ca)]

    def cafile(self):
        return self.ca_dir / "certs" / "ca.pem"

    def prepare(self):
        # It writes a host's certificate and key to separate files, and connections that arrive
        # together can leave a pair that does not match; a later start would read that pair and
        # fail every handshake. Each start keeps its authority but makes its host leaves afresh.
        for folder, keep in (("certs", {"ca.pem"}), ("keys", {"ca.private.key", "ca.public.key"})):
            for leaf in (self.ca_dir / folder).glob("*"):
                if leaf.name not in keep:
                    leaf.unlink()

    def ready(self):
        try:
            said = "listening on" in self.log_path.read_text(errors="replace")
        except OSError:
            return False
        return said and super().ready()


class NginxReencrypt(Target):
    """nginx with one worker as a reverse proxy that decrypts and encrypts again towards the
    origin, checking its certificate: the practical ceiling for such a hop. The load generator
    talks to it as to the origin (same host name and certificate, no CONNECT)."""

    name = "nginx-reencrypt"

    def __init__(self, work, origin):
        self.work = work
        self.origin = origin
        self.nginx = NginxProcess(work, "nginx-reencrypt")

    def available(self):
        return None if nginx_exe() else "nginx not installed (Debian package nginx-light)"

    def start(self):
        self.ports = {"http": free_port(), "https": free_port()}
        o = self.origin
        upstreams = f"""  upstream origin_http {{
    server 127.0.0.1:{o.http_port};
    keepalive 1024;
    keepalive_requests 1000000000;
    keepalive_timeout 600s;
  }}
  upstream origin_https {{
    server 127.0.0.1:{o.https_port};
    keepalive 1024;
    keepalive_requests 1000000000;
    keepalive_timeout 600s;
  }}
"""
        common = """      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host $http_host;
      proxy_buffer_size 16k;
      proxy_buffers 16 64k;
      proxy_busy_buffers_size 256k;
      proxy_max_temp_file_size 0;
"""
        servers = f"""  server {{
    listen 127.0.0.1:{self.ports["https"]} ssl reuseport backlog=4096;
    location / {{
      proxy_pass https://origin_https;
{common}      proxy_ssl_verify on;
      proxy_ssl_verify_depth 2;
      proxy_ssl_trusted_certificate {o.ca};
      proxy_ssl_server_name on;
      proxy_ssl_name {HOST};
      proxy_ssl_session_reuse on;
    }}
  }}
  server {{
    listen 127.0.0.1:{self.ports["http"]} reuseport backlog=4096;
    location / {{
      proxy_pass http://origin_http;
{common}    }}
  }}
"""
        self.nginx.launch(nginx_config(self.work, "nginx-reencrypt", 1, servers, upstreams),
                          list(self.ports.values()))
        self.procs = Processes(self.nginx.proc.pid)
        return self

    def stop(self):
        self.nginx.stop()
        self.procs = None

    def loader_args(self, scheme):
        return ["--connect-to", f"127.0.0.1:{self.ports[scheme]}", "--cafile", self.origin.ca]


# ---------------------------------------------------------------- load generator

class Load:
    """One bench_load process. Reads the CPU time of the target, the origin and itself over the
    measured window, which bench_load announces as it opens and closes."""

    def __init__(self, cmd, parts):
        self.parts = parts  # name -> Processes
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True)
        self.parts["loader"] = Processes(self.proc.pid)
        self.out = []
        self.marks = {}

    def _mark(self, name):
        cpu = {}
        for part, procs in self.parts.items():
            try:
                cpu[part] = procs.cpu()
            except OSError:
                cpu[part] = None
        cpu["machine"] = machine_busy_seconds()
        self.marks[name] = (time.monotonic(), cpu)

    def lines(self):
        """Yields the lines bench_load prints, taking the window's marks on the way."""
        for line in self.proc.stdout:
            self.out.append(line)
            text = line.strip()
            if text == "window open":
                self._mark("open")
            elif text == "window closed":
                self._mark("closed")
            yield text

    def count(self):
        """Requests completed so far (asks bench_load with SIGUSR1)."""
        self.proc.send_signal(signal.SIGUSR1)
        for text in self.lines():
            if text.startswith("count requests="):
                return int(text.split("=")[1])
        raise RuntimeError("bench_load ended before it counted:\n" + "".join(self.out))

    def finish(self):
        for _ in self.lines():
            pass
        code = self.proc.wait()
        out = "".join(self.out)
        if code != 0:
            raise RuntimeError(f"bench_load failed ({code}):\n{out}")
        res = next((json.loads(line[len("result "):]) for line in self.out
                    if line.startswith("result ")), None)
        if res is None:
            raise RuntimeError("bench_load printed no result:\n" + out)
        if "open" in self.marks and "closed" in self.marks:
            (t0, c0), (t1, c1) = self.marks["open"], self.marks["closed"]
            res["window"] = t1 - t0
            res["cpu"] = {p: (c1[p] - c0[p] if c0[p] is not None and c1[p] is not None else None)
                          for p in c0}
            # everything else the machine ran meanwhile: other users of the cores are noise
            ours = sum(res["cpu"].get(p) or 0 for p in ("proxy", "origin", "loader"))
            res["cpu"]["others"] = max(0.0, res["cpu"].pop("machine") - ours)
        else:
            res["window"], res["cpu"] = None, {}
        return res

    def stop(self):
        stop_process(self.proc)


class Loader:
    def __init__(self, build, threads, timeout, origin, quiet_wait):
        self.exe = str(build / "bench_load")
        self.threads = threads
        self.timeout = timeout
        self.origin = origin
        self.quiet_wait = quiet_wait

    def wait_for_quiet(self):
        """On a shared machine: waits up to quiet_wait seconds for other work to calm down."""
        deadline = time.time() + self.quiet_wait
        while time.time() < deadline and machine_load(0.5) >= 0.5:
            pass

    def start(self, target, scheme, path, mode, connections, extra=()):
        self.wait_for_quiet()
        cmd = [self.exe, "--url", self.origin.url(scheme, path), "--mode", mode,
               "--connections", str(connections), "--threads", str(self.threads),
               "--timeout", str(self.timeout)]
        cmd += [str(x) for x in target.loader_args(scheme)] + [str(x) for x in extra]
        parts = {"origin": self.origin.procs}
        if target.procs:
            parts["proxy"] = target.procs
        return Load(cmd, parts)

    def run(self, target, scheme, path, mode, connections, extra=()):
        return self.start(target, scheme, path, mode, connections, extra).finish()


def measure(loader, target, scheme, path, mode, connections, extra):
    """One workload against a freshly started target. Adds the target's peak and starting RSS."""
    target.start()
    try:
        rss0 = target.procs.rss() if target.procs else None
        res = loader.run(target, scheme, path, mode, connections, extra)
        res["peakRss"] = target.procs.peak_rss() if target.procs else None
        res["rss0"] = rss0
    finally:
        target.stop()
    return res


def per_request_us(res, part="proxy"):
    cpu = res["cpu"].get(part)
    return cpu * 1e6 / res["requests"] if cpu is not None and res["requests"] else None


def per_mb_ms(res, part="proxy"):
    cpu = res["cpu"].get(part)
    mb = res["bytes"] / 1e6
    return cpu * 1e3 / mb if cpu is not None and mb else None


def cores(res, part):
    cpu = res["cpu"].get(part)
    return cpu / res["window"] if cpu is not None and res["window"] else None


def throughput(res, mode):
    return res["mbps"] if mode == "download" else res["rps"]


def first_error(res, target):
    if not res["errors"]:
        return ""
    text = f", {res['errors']} errors (first: {res['firstError']})"
    if target.procs and "certificate verify failed" in res.get("firstError", ""):
        text += (f"; the client was shown a certificate that {target.name}'s authority did not "
                 f"issue: TLS not intercepted?")
    return text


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
    """Aligned columns: numbers to the right, text to the left."""
    widths = [len(h) for h in headers]
    text_rows = [[fmt(c) for c in r] for r in rows]
    for r in text_rows:
        for i, c in enumerate(r):
            widths[i] = max(widths[i], len(c))
    # a column of text (names, verdicts, notes) is aligned left, its header too
    left = [any(isinstance(r[i], str) and r[i] not in ("", "-") for r in rows)
            for i in range(len(headers))]

    def line(cells):
        return "  ".join(c.ljust(widths[i]) if left[i] else c.rjust(widths[i])
                         for i, c in enumerate(cells)).rstrip()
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


# ---------------------------------------------------------------- the side-by-side workloads

WORKLOADS = [
    # name, scheme, path, mode, connections
    ("https-keepalive-20", "https", "/small", "keepalive", 20),
    ("https-keepalive-100", "https", "/small", "keepalive", 100),
    ("https-newconn-20", "https", "/small", "newconn", 20),
    ("https-download-1", "https", "/large", "download", 1),
    ("https-download-4", "https", "/large", "download", 4),
    ("http-keepalive-20", "http", "/small", "keepalive", 20),
    ("http-newconn-20", "http", "/small", "newconn", 20),
    ("http-download-4", "http", "/large", "download", 4),
]


def compare_run(args, loader, targets, report, rig):
    """Every workload against every target. Returns {workload: {target: result}}."""
    headers = ["workload", "target", "req/s", "MB/s", "p50 ms", "p99 ms", "errors", "x direct",
               "proxy us/req", "proxy ms/MB", "proxy cores", "peak RSS MiB", "origin cores",
               "loader cores", "other cores"]
    rows, results = [], {}
    for wname, scheme, path, mode, connections in WORKLOADS:
        if args.workloads and not any(wname.startswith(w) for w in args.workloads):
            continue
        duration = args.download_duration if mode == "download" else args.duration
        extra = ["--duration", duration, "--warmup", args.warmup]
        results[wname] = {}
        for target in targets:
            try:
                res = measure(loader, target, scheme, path, mode, connections, extra)
            except RuntimeError as e:
                log(f"  {wname} {target.name}: failed: {e}")
                continue
            results[wname][target.name] = res
            rig.add(res)
            log(f"  {wname:19} {target.name:16} {res['rps']:10,.0f} req/s {res['mbps']:8,.1f} MB/s"
                f"  p50 {res['p50Ms']:.3f} ms{first_error(res, target)}")
        direct = results[wname].get("direct")
        if rows:
            rows.append([""] * len(headers))
        for target in targets:
            res = results[wname].get(target.name)
            if res is None:
                rows.append([wname, target.name] + [None] * (len(headers) - 2))
                continue
            done = res["requests"] > 0  # no latency for a run without a completed request
            rows.append([wname, target.name, res["rps"], res["mbps"],
                         res["p50Ms"] if done else None, res["p99Ms"] if done else None,
                         res["errors"],
                         ratio(throughput(res, mode), throughput(direct, mode)) if direct else None,
                         per_request_us(res), per_mb_ms(res), cores(res, "proxy"),
                         res["peakRss"] / 1024 if res["peakRss"] else None,
                         cores(res, "origin"), cores(res, "loader"), cores(res, "others")])
    report.add(f"\n== Side by side: {args.duration} s measured ({args.download_duration} s for "
               f"the downloads) after {args.warmup} s warm-up; bodies 1 KiB and 16 MiB; "
               f"the number in a workload's name is its connections\n" + table(headers, rows))
    return results


# ---------------------------------------------------------------- scale

def idle_point(loader, target, n, hold):
    """Opens n connections through a fresh target, each with one request, holds them and reads
    the target's resident memory and descriptors while they are open, `hold` seconds after the
    last one was set up (an idle client is idle once that long has passed)."""
    target.start()
    try:
        rss0, fds0 = target.procs.rss(), target.procs.fds()
        load = loader.start(target, "https", "/small", "idle", n, ["--hold", 300])
        ready = None
        deadline = time.time() + 300
        for text in load.lines():
            if text.startswith("ready "):
                ready = dict(item.split("=") for item in text.split()[1:])
                break
            if time.time() > deadline:
                break
        if ready is None:
            load.stop()
            log(f"  idle {target.name} {n}: connections not set up:\n" + "".join(load.out))
            return None
        time.sleep(hold)
        rss1, fds1 = target.procs.rss(), target.procs.fds()
        load.stop()
        ok = int(ready["ok"])
        if ok == 0:
            log(f"  idle {target.name} {n}: no connection was set up:\n" + "".join(load.out))
        return {"ready": f"{ok}/{n}", "perConn": (rss1 - rss0) / ok if ok else None,
                "fds": fds1 - fds0}
    finally:
        target.stop()


def scale_run(args, loader, targets, report, rig):
    """HTTPS keep-alive at each connection count. Returns {(target, n): idle KiB/connection}."""
    levels = [int(x) for x in args.scale_levels.split(",") if x]
    headers = ["target", "connections", "idle: ready", "idle: RSS KiB/conn", "idle: fds",
               "active: req/s", "active: p99 ms", "active: RSS KiB/conn", "active: errors",
               "proxy cores", "origin cores", "loader cores", "other cores"]
    rows, idle_per_conn = [], {}
    for target in targets:
        if rows:
            rows.append([""] * len(headers))
        for n in levels:
            idle = idle_point(loader, target, n, args.idle_hold) if not isinstance(target, Direct) else None
            if idle and idle["perConn"] is not None:
                idle_per_conn[(target.name, n)] = idle["perConn"]
            try:
                res = measure(loader, target, "https", "/small", "keepalive", n,
                              ["--duration", args.scale_duration, "--warmup", args.warmup])
                rig.add(res)
            except RuntimeError as e:
                log(f"  scale {target.name} {n}: failed: {e}")
                res = None
            row = [target.name, n]
            row += [idle["ready"], idle["perConn"], idle["fds"]] if idle else [None] * 3
            if res:
                done = res["requests"] > 0
                grown = (res["peakRss"] - res["rss0"]) / n if res["peakRss"] and done else None
                row += [res["rps"], res["p99Ms"] if done else None, grown, res["errors"],
                        cores(res, "proxy"), cores(res, "origin"), cores(res, "loader"),
                        cores(res, "others")]
            else:
                row += [None] * 8
            rows.append(row)
            log(f"  scale {target.name:16} {n:5}: "
                + (f"idle {fmt(idle['perConn'])} KiB/conn, " if idle else "")
                + (f"active {res['rps']:,.0f} req/s" if res else "active failed"))
    report.add(f"\n== Scale: HTTPS keep-alive, 1 KiB bodies, {args.scale_duration} s measured "
               f"per level; idle = one request per connection, then held open {args.idle_hold:g} s; active RSS = "
               f"(peak RSS - RSS at start) / connections\n" + table(headers, rows))
    return idle_per_conn


# ---------------------------------------------------------------- churn

def rss_limit(rss0):
    return rss0 * 1.10 + 4096


def churn_run(args, loader, targets, report):
    headers = ["target", "scheme", "connections", "seconds", "errors", "fds start", "fds peak",
               "fds end", "RSS start MiB", "RSS peak MiB", "RSS end MiB", "back to start"]
    rows = []
    for target in targets:
        if target.name not in args.churn_targets:
            continue
        for scheme in ("https", "http"):
            target.start()
            try:
                procs = target.procs
                # Warm-up at the same concurrency: caches, lazily made state and the memory
                # for that many connections at once exist before the baseline is taken, so
                # what remains afterwards is growth, not the first high-water mark.
                warm = max(500, args.churn_connections // 10)
                loader.run(target, scheme, "/small", "newconn", args.churn_concurrency,
                           ["--requests", warm, "--duration", args.churn_limit])
                time.sleep(1)
                fds0, rss0 = procs.fds(), procs.rss()
                with Sampler(procs) as sampler:
                    res = loader.run(target, scheme, "/small", "newconn", args.churn_concurrency,
                                     ["--requests", args.churn_connections,
                                      "--duration", args.churn_limit])
                # give closed connections time to be noticed and freed
                deadline = time.time() + args.settle
                while True:
                    fds1, rss1 = procs.fds(), procs.rss()
                    if (fds1 <= fds0 and rss1 <= rss_limit(rss0)) or time.time() > deadline:
                        break
                    time.sleep(0.25)
                back = fds1 <= fds0 and rss1 <= rss_limit(rss0)
                verdict = "no traffic" if res["requests"] == 0 else "yes" if back else "NO"
                rows.append([target.name, scheme, res["requests"], res["seconds"], res["errors"],
                             fds0, sampler.peak_fds, fds1, rss0 / 1024, sampler.peak_rss / 1024,
                             rss1 / 1024, verdict])
                log(f"  churn {target.name:16} {scheme:5}: {res['requests']} connections, fds "
                    f"{fds0} -> {fds1}, RSS {rss0 / 1024:.1f} -> {rss1 / 1024:.1f} MiB")
            except RuntimeError as e:
                log(f"  churn {target.name} {scheme}: failed: {e}")
            finally:
                target.stop()
    report.add("\n== Churn: short connections one after another (new connection per request); "
               "'back to start' = descriptors at or below the start and RSS within "
               "10% + 4 MiB of it\n" + table(headers, rows))


# ---------------------------------------------------------------- system calls per request

def perf_usable():
    if not shutil.which("perf"):
        return False
    probe = subprocess.run(["perf", "stat", "-x,", "-e", "syscalls:sys_enter_getpid", "--",
                            "true"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return probe.returncode == 0 and "sys_enter_getpid" in probe.stderr


def trace_syscalls(pid, load, seconds, tool, work):
    """Counts the system calls of a process (all its threads) for `seconds` while `load` runs
    through it. Returns ({name: count}, requests completed meanwhile)."""
    out = work / "syscalls.txt"
    if tool == "perf":
        # Counting starts disabled and is switched on and off through perf's control fifos, so
        # that the slow set-up of some 360 tracepoints per thread is not part of the window.
        ctl, ack = work / "perf-ctl", work / "perf-ack"
        for fifo in (ctl, ack):
            fifo.unlink(missing_ok=True)
            os.mkfifo(fifo)
        perf = subprocess.Popen(["perf", "stat", "-x,", "-o", str(out), "-e", "syscalls:sys_enter_*",
                                 "-p", str(pid), "-D", "-1", "--control", f"fifo:{ctl},{ack}"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(ctl, "w") as control, open(ack) as answer:
            def say(command):
                control.write(command + "\n")
                control.flush()
                answer.readline()
            say("enable")
            before = load.count()
            time.sleep(seconds)
            after = load.count()
            say("disable")
        perf.send_signal(signal.SIGINT)
        perf.wait(60)
        counts = {}
        for line in out.read_text().splitlines():
            fields = line.split(",")
            if len(fields) > 2 and fields[2].startswith("syscalls:sys_enter_"):
                if fields[0].isdigit() and int(fields[0]) > 0:
                    counts[fields[2][len("syscalls:sys_enter_"):]] = int(fields[0])
        return counts, after - before
    before = load.count()
    proc = subprocess.Popen(["strace", "-c", "-f", "-q", "-o", str(out), "-p", str(pid)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    proc.send_signal(signal.SIGINT)
    proc.wait(60)
    after = load.count()
    counts = {}
    for line in out.read_text().splitlines():
        fields = line.split()
        # % time, seconds, usecs/call, calls, [errors,] syscall
        if len(fields) >= 5 and fields[3].isdigit() and fields[-1] != "total":
            counts[fields[-1]] = int(fields[3])
    return counts, after - before


def syscalls_run(args, loader, targets, report, work):
    tool = "perf" if args.syscall_tool in ("auto", "perf") and perf_usable() else "strace"
    if args.syscall_tool == "perf" and tool != "perf":
        log("syscalls: perf's syscall tracepoints are not usable here; using strace")
    if tool == "strace" and not shutil.which("strace"):
        log("syscalls: skipped: neither perf's syscall tracepoints nor strace are available")
        return
    per_target = {}
    for target in targets:
        if not isinstance(target, Lumiqo):
            continue
        target.start()
        try:
            window = args.syscall_window
            # long enough for any set-up of the tracer; stopped once counted
            load = loader.start(target, "https", "/small", "keepalive", args.syscall_connections,
                                ["--duration", window + 120, "--warmup", args.warmup])
            for text in load.lines():
                if text == "window open":
                    break
            counts, requests = trace_syscalls(target.proc.pid, load, window, tool, work)
            load.stop()
        except (RuntimeError, subprocess.SubprocessError, OSError) as e:
            log(f"  syscalls {target.name}: failed: {e}")
            continue
        finally:
            target.stop()
        per_target[target.name] = (counts, requests)
        log(f"  syscalls {target.name:16}: {sum(counts.values()):,} calls for {requests:,} "
            f"requests")
    if not per_target:
        return
    names = list(per_target)
    kinds = {}
    for counts, _ in per_target.values():
        for kind, n in counts.items():
            kinds[kind] = kinds.get(kind, 0) + n
    order = sorted(kinds, key=lambda k: -kinds[k])
    rows = []
    for kind in order:
        row = [kind]
        for name in names:
            counts, requests = per_target[name]
            row.append(counts[kind] / requests if kind in counts and requests else None)
        rows.append(row)
    rows.append([""] * (len(names) + 1))
    rows.append(["all"] + [sum(c.values()) / r if r else None for c, r in per_target.values()])
    rows.append(["requests traced"] + [r for _, r in per_target.values()])
    report.add(f"\n== System calls per request: HTTPS keep-alive, {args.syscall_connections} "
               f"connections, {args.syscall_window} s counted with {tool} (all threads of "
               f"proxy_host)\n" + table(["system call"] + names, rows))


# ---------------------------------------------------------------- allocations per request

class AllocationCounter:
    """The counting library (bench/tools/alloc_count.c) preloaded into proxy_host, read through
    its two named pipes."""

    def __init__(self, library, folder):
        self.library = library
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)
        for name in ("ask", "answer"):
            (folder / name).unlink(missing_ok=True)
            os.mkfifo(folder / name)

    def read(self):
        """(all allocations, aligned ones) so far."""
        with open(self.folder / "ask", "w") as ask:
            ask.write("?")
        with open(self.folder / "answer") as answer:
            fields = dict(f.split("=") for f in answer.readline().split())
        return int(fields["allocations"]), int(fields["aligned"])


def allocations_run(args, loader, targets, report, work, build):
    library = Path(args.alloc_counter) if args.alloc_counter else \
        build.parent / "lib" / "libbench_alloc_count.so"
    if not library.is_file():
        log(f"allocations: skipped: {library} not built yet")
        return
    rows = []
    for target in targets:
        if not isinstance(target, Lumiqo):
            continue
        target.counter = AllocationCounter(library, work / f"alloc-{target.name}")
        target.start()
        load = None
        try:
            # Counted from the warmed-up window's start until the fixed number of requests is
            # through; connection set-up stays outside.
            load = loader.start(target, "https", "/small", "keepalive", args.alloc_connections,
                                ["--duration", 600, "--warmup", args.warmup])
            for text in load.lines():
                if text == "window open":
                    break
            a0, g0 = target.counter.read()
            r0 = r = load.count()
            while r - r0 < args.alloc_requests:
                time.sleep(0.05)
                r = load.count()
            a1, g1 = target.counter.read()
            n = r - r0
        except (RuntimeError, subprocess.SubprocessError, OSError, KeyError, ValueError) as e:
            log(f"  allocations {target.name}: failed: {e}")
            continue
        finally:
            if load:
                load.stop()
            target.stop()
            target.counter = None
        rows.append([target.name, n, (a1 - a0) / n, (g1 - g0) / n])
        log(f"  allocations {target.name:16}: {(a1 - a0) / n:.1f} per request over {n:,}")
    if rows:
        report.add(f"\n== Allocations per request: HTTPS keep-alive, {args.alloc_connections} "
                   f"connections, at least {args.alloc_requests:,} requests after {args.warmup} s "
                   f"warm-up "
                   f"(all threads of proxy_host; 'asio blocks' = aligned allocations: coroutine "
                   f"frames and asynchronous operations not found in asio's per-thread cache)\n"
                   + table(["target", "requests counted", "allocations per request",
                            "of them asio blocks"], rows))


# ---------------------------------------------------------------- the rig's share

class Rig:
    """CPU time of the origin and the load generator over all measured windows."""

    def __init__(self, loader_threads):
        self.loader_threads = loader_threads
        self.cpu = {"proxy": 0.0, "origin": 0.0, "loader": 0.0, "others": 0.0}
        self.peak = {"origin": 0.0, "loader": 0.0, "others": 0.0}
        self.seconds = 0.0

    def add(self, res):
        if not res["window"]:
            return
        self.seconds += res["window"]
        for part in self.cpu:
            self.cpu[part] += res["cpu"].get(part) or 0
        for part in self.peak:
            self.peak[part] = max(self.peak[part], cores(res, part) or 0)

    def busy(self, res):
        """What may have limited a measurement besides the proxy, or '': the load generator or
        the origin near all their threads, other processes, or the machine's cores all busy."""
        if not res or not res["window"]:
            return ""
        notes = []
        for part, limit in (("loader", self.loader_threads), ("origin", ORIGIN_WORKERS)):
            if (cores(res, part) or 0) >= 0.9 * limit:
                notes.append(f"{part} {cores(res, part):.1f}/{limit} cores")
        if (cores(res, "others") or 0) >= 0.5:
            notes.append(f"others {cores(res, 'others'):.1f} cores")
        used = sum(cores(res, p) or 0 for p in ("proxy", "origin", "loader", "others"))
        if used >= 0.9 * usable_cores():
            notes.append(f"all {used:.1f}/{usable_cores()} cores busy")
        return ", ".join(notes)

    def summary(self, report):
        rows = [[part, self.cpu[part], self.cpu[part] / self.seconds if self.seconds else None,
                 self.peak.get(part)] for part in ("proxy", "origin", "loader", "others")]
        report.add(f"\n== The rig: CPU seconds over all {self.seconds:.0f} s of measured windows "
                   f"(side by side and scale; origin = nginx, {ORIGIN_WORKERS} workers; loader = "
                   f"bench_load, {self.loader_threads} threads; others = the rest of the machine; "
                   f"nothing pinned)\n"
                   + table(["part", "CPU s", "mean cores", "peak cores"], rows))


# ---------------------------------------------------------------- floors

def floors(compare, idle_per_conn, report, rig):
    """Lumiqo's figures against the floors it is judged by, each with its measured value."""
    compare = compare or {}
    cores_ok = usable_cores() >= FLOOR_CORES
    lum = "lumiqo-events"

    def res(workload, target):
        return compare.get(workload, {}).get(target)

    def fig(workload, target, key):
        r = res(workload, target)
        if r is None:
            return None
        if key == "us/req":
            return per_request_us(r)
        return r[key]

    checks = []

    def check(what, value, ok, needs_cores, workload=None, others=()):
        if value is None:
            verdict = "not measured"
        elif needs_cores and not cores_ok:
            verdict = f"not judged ({usable_cores()} cores, meant for {FLOOR_CORES})"
        else:
            verdict = "yes" if ok(value) else "NO"
        notes = [f"{t}: {rig.busy(res(workload, t))}" for t in (lum,) + tuple(others)
                 if workload and rig.busy(res(workload, t))]
        checks.append([what, value, verdict, "; ".join(notes)])

    for n in (20, 100):
        w = f"https-keepalive-{n}"
        for other, floor in (("direct", 0.5), ("mitmdump", 40), ("http-mitm-proxy", 5)):
            r = ratio(fig(w, lum, "rps"), fig(w, other, "rps"))
            check(f"HTTPS keep-alive {n} conns req/s >= {floor} x {other}", r,
                  lambda v, f=floor: v >= f, True, w, (other,))
    for n in (20, 100):
        w = f"https-keepalive-{n}"
        r = ratio(fig(w, lum, "us/req"), fig(w, "nginx-reencrypt", "us/req"))
        check(f"HTTPS keep-alive {n} conns proxy CPU/req <= 1.3 x nginx-reencrypt", r,
              lambda v: v <= 1.3, False, w, ("nginx-reencrypt",))
    for n in (20, 100):
        w = f"https-keepalive-{n}"
        on, off = fig(w, lum, "us/req"), fig(w, "lumiqo-no-events", "us/req")
        share = (on - off) / on * 100 if on and off is not None else None
        check(f"HTTPS keep-alive {n} conns: events' share of CPU/req <= 20 %", share,
              lambda v: v <= 20, False)
    w = "https-newconn-20"
    check("HTTPS new connection per request req/s >= 0.5 x direct",
          ratio(fig(w, lum, "rps"), fig(w, "direct", "rps")), lambda v: v >= 0.5, True, w,
          ("direct",))
    for n in (1, 4):
        w = f"https-download-{n}"
        check(f"HTTPS 16 MiB download {n} conns MB/s >= 0.75 x direct",
              ratio(fig(w, lum, "mbps"), fig(w, "direct", "mbps")), lambda v: v >= 0.75, True, w,
              ("direct",))
    per_conn = (idle_per_conn or {}).get((lum, 1000))
    check("RSS per idle intercepted connection at 1000 <= 32 KiB", per_conn, lambda v: v <= 32,
          False)
    report.add(f"\n== Floors for Lumiqo with its events file (ratios, % or KiB; judged, never "
               f"asserted; throughput floors are meant for {FLOOR_CORES} cores, this machine "
               f"has {usable_cores()})\n" + table(["floor", "measured", "met", "rig note"], checks))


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


def version_of(cmd):
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           timeout=20)
        return p.stdout.strip().splitlines()[0] if p.stdout.strip() else "?"
    except (OSError, subprocess.SubprocessError):
        return "?"


def versions():
    parts = []
    if nginx_exe():
        parts.append(version_of([nginx_exe(), "-v"]).replace("nginx version: ", ""))
    if shutil.which("mitmdump"):
        parts.append("mitmdump " + version_of(["mitmdump", "--version"]).split()[-1])
    package = HTTP_MITM_PROXY_DIR / "node_modules" / "http-mitm-proxy" / "package.json"
    if package.exists() and shutil.which("node"):
        parts.append(f"http-mitm-proxy {json.loads(package.read_text())['version']} on node "
                     + version_of(["node", "--version"]))
    parts.append(" ".join(version_of(["openssl", "version"]).split()[:2]))
    commit = version_of(["git", "-C", str(ROOT), "describe", "--always", "--dirty"])
    return f"lumiqo {commit}; " + "; ".join(parts)


TARGETS = ["direct", "lumiqo-events", "lumiqo-no-events", "mitmdump", "http-mitm-proxy",
           "nginx-reencrypt"]
# With --baseline: another proxy_host measured beside this one (an earlier build, say).
BASELINE_TARGETS = ["baseline-events", "baseline-no-events"]
PARTS = ["compare", "scale", "churn", "syscalls", "allocations"]


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=str(ROOT / "build-release" / "bin"),
                   help="folder of the programs (default: build-release/bin)")
    p.add_argument("--lumiqo", default=None, help="proxy_host program (default: BUILD/proxy_host)")
    p.add_argument("--baseline", default=None,
                   help="another proxy_host, measured beside this one as the targets "
                        + " and ".join(BASELINE_TARGETS) + " (added to --targets)")
    p.add_argument("--lumiqo-args", default="",
                   help="further arguments for proxy_host, one string (e.g. \"--loops 8\")")
    p.add_argument("--targets", default=",".join(TARGETS),
                   help="comma list, default all: " + ",".join(TARGETS))
    p.add_argument("--workloads", default="",
                   help="comma list of names or prefixes (https-keepalive), default all: "
                        + ",".join(w[0] for w in WORKLOADS))
    p.add_argument("--parts", default=",".join(PARTS),
                   help="comma list of the parts to run, default all: " + ",".join(PARTS))
    for part in PARTS:
        p.add_argument(f"--no-{part}", action="store_true", help=f"leave out the {part} part")
    p.add_argument("--duration", type=float, default=5, help="seconds measured per workload")
    p.add_argument("--download-duration", type=float, default=8,
                   help="seconds measured per download workload")
    p.add_argument("--warmup", type=float, default=1, help="seconds before measuring")
    p.add_argument("--loader-threads", type=int, default=4,
                   help="threads of the load generator, the same for every target (default 4)")
    p.add_argument("--timeout", type=float, default=30,
                   help="seconds without progress before a connection counts as failed")
    p.add_argument("--scale-levels", default="1,10,100,1000")
    p.add_argument("--scale-duration", type=float, default=3)
    p.add_argument("--idle-hold", type=float, default=12,
                   help="seconds the idle connections are held before the memory is read (default 12: "
                        "past Lumiqo's idleUpstreamTimeout of 10 s, when an idle client keeps its own "
                        "TLS session only)")
    p.add_argument("--churn-targets", default="lumiqo-events",
                   help="targets of the churn run (comma list)")
    p.add_argument("--churn-connections", type=int, default=10000)
    p.add_argument("--churn-concurrency", type=int, default=32)
    p.add_argument("--churn-limit", type=float, default=120,
                   help="seconds a churn run may take at most")
    p.add_argument("--settle", type=float, default=10,
                   help="seconds allowed after a churn run for descriptors and RSS to return")
    p.add_argument("--syscall-window", type=float, default=5,
                   help="seconds over which system calls are counted")
    p.add_argument("--syscall-connections", type=int, default=20)
    p.add_argument("--alloc-requests", type=int, default=200000,
                   help="keep-alive requests over which allocations are counted (default 200000)")
    p.add_argument("--alloc-connections", type=int, default=20)
    p.add_argument("--alloc-counter", default=None,
                   help="the counting library to preload (default: BUILD/../lib/"
                        "libbench_alloc_count.so)")
    p.add_argument("--syscall-tool", choices=["auto", "perf", "strace"], default="auto",
                   help="perf's syscall tracepoints (auto: when usable) or strace -c -f")
    p.add_argument("--quiet-wait", type=float, default=0,
                   help="before each measurement wait up to this many seconds for other work on "
                        "the machine to use less than half a core (default 0: do not wait)")
    p.add_argument("--quick", action="store_true",
                   help="short run: 2 s per workload, scale up to 100, 2000 churn connections")
    p.add_argument("--report", default=None, help="also write the tables to this file")
    p.add_argument("--keep", action="store_true", help="keep the work folder (logs, certificates)")
    if "--quick" in sys.argv[1:]:
        # shorter defaults; options given explicitly still win
        p.set_defaults(duration=2, warmup=0.5, download_duration=3, scale_levels="1,10,100",
                       scale_duration=2, churn_connections=2000, syscall_window=2,
                       alloc_requests=50000)
    args = p.parse_args()
    args.workloads = [w for w in args.workloads.split(",") if w]
    for w in args.workloads:
        if not any(name.startswith(w) for name, *_ in WORKLOADS):
            p.error(f"unknown workload {w}")
    args.targets = [t for t in args.targets.split(",") if t]
    if args.baseline:
        args.targets += [t for t in BASELINE_TARGETS if t not in args.targets]
    args.churn_targets = [t for t in args.churn_targets.split(",") if t]
    known = TARGETS + (BASELINE_TARGETS if args.baseline else [])
    for t in args.targets + args.churn_targets:
        if t not in known:
            p.error(f"unknown target {t}" + (" (without --baseline)" if t in BASELINE_TARGETS else ""))
    args.parts = [x for x in args.parts.split(",") if x and not getattr(args, f"no_{x}", False)]
    for x in args.parts:
        if x not in PARTS:
            p.error(f"unknown part {x}")
    args.lumiqo_args = shlex.split(args.lumiqo_args)
    return args


def raise_fd_limit(want=65536):
    """1000 connections through a proxy need about 3000 descriptors among the processes."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    target = want if hard == resource.RLIM_INFINITY else min(want, hard)
    if soft != resource.RLIM_INFINITY and soft < target:
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def make_targets(args, work, origin, build):
    made = {
        "direct": lambda: Direct(origin),
        "lumiqo-events": lambda: Lumiqo(work, args.lumiqo or build / "proxy_host", origin.ca,
                                        True, args.lumiqo_args),
        "lumiqo-no-events": lambda: Lumiqo(work, args.lumiqo or build / "proxy_host", origin.ca,
                                           False, args.lumiqo_args),
        "baseline-events": lambda: Lumiqo(work, args.baseline, origin.ca, True, args.lumiqo_args,
                                          "baseline"),
        "baseline-no-events": lambda: Lumiqo(work, args.baseline, origin.ca, False, args.lumiqo_args,
                                             "baseline"),
        "mitmdump": lambda: Mitmdump(work, origin.ca),
        "http-mitm-proxy": lambda: HttpMitmProxy(work, origin.ca),
        "nginx-reencrypt": lambda: NginxReencrypt(work, origin),
    }
    targets = []
    for name in args.targets:
        target = made[name]()
        why = target.available()
        if why:
            log(f"{name}: skipped: {why}")
        else:
            targets.append(target)
    return targets


def main():
    args = parse_args()
    limit = raise_fd_limit()
    if limit != resource.RLIM_INFINITY and limit < 4096:
        log(f"warning: only {limit} file descriptors allowed; the 1000-connection runs may fail")
    build = Path(args.build).resolve()
    if not (build / "bench_load").is_file():
        sys.exit(f"{build / 'bench_load'} is missing: run scripts/bench.sh (it builds it)")
    if not nginx_exe():
        sys.exit("nginx is missing (Debian package nginx-light): run scripts/bench.sh")
    work = Path(tempfile.mkdtemp(prefix="lumiqo-bench-"))
    origin = None
    targets = []
    started = time.time()
    try:
        ca = make_test_authority(work)
        origin = Origin(work, ca)
        loader = Loader(build, args.loader_threads, args.timeout, origin, args.quiet_wait)
        targets = make_targets(args, work, origin, build)
        report = Report()
        rig = Rig(args.loader_threads)
        report.add(f"{usable_cores()} cores; origin nginx with {ORIGIN_WORKERS} workers "
                   f"(http {origin.http_port}, https {origin.https_port}); load generator "
                   f"{args.loader_threads} threads; nothing pinned; {versions()}")
        log(f"work folder {work}")
        report.add(f"writing a new file (the events file's path): {new_file_write_rate(work):,.0f} MB/s")
        others = machine_load()
        if others >= 0.5:
            log(f"warning: other processes keep {others:.1f} cores busy; the figures will be noisy")
        compare = idle_per_conn = None
        if "compare" in args.parts:
            compare = compare_run(args, loader, targets, report, rig)
        if "scale" in args.parts:
            idle_per_conn = scale_run(args, loader, targets, report, rig)
        if "churn" in args.parts:
            churn_run(args, loader, targets, report)
        if "syscalls" in args.parts:
            syscalls_run(args, loader, targets, report, work)
        if "allocations" in args.parts:
            allocations_run(args, loader, targets, report, work, build)
        if rig.seconds:
            rig.summary(report)
        if compare or idle_per_conn:
            floors(compare, idle_per_conn, report, rig)
        log(f"\nrun took {(time.time() - started) / 60:.1f} minutes")
        if args.report:
            report.write(args.report)
    finally:
        for target in targets:
            target.stop()
        if origin:
            origin.stop()
        if args.keep:
            log(f"work folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
