"""The nginx origin and the targets measured side by side: the direct path, Lumiqo's proxy_host
and the peers (mitmdump, http-mitm-proxy, nginx re-encrypting).
"""

import json
import os
import shutil
import subprocess
import time
from pathlib import Path

from processes import (HOST, HTTP_MITM_PROXY_DIR, LARGE_SIZE, ORIGIN_WORKERS, Processes,
    SMALL_SIZE, children, reserved_port, port_open, stop_process)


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
        self.http_port = reserved_port()
        self.https_port = reserved_port()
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
        self.port = reserved_port()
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
        self.ports = {"http": reserved_port(), "https": reserved_port()}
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
