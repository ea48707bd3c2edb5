"""Helpers for end-to-end tests: local origin servers, a proxy_host process, curl and a load of
megabyte exchanges through a proxy."""
import base64
import contextlib
import fcntl
import gzip
import http.client
import http.server
import json
import os
import random
import re
import shutil
import signal
import socket
import socketserver
import subprocess
import tempfile
import threading
import time

PROXY_HOST = os.environ.get("PROXY_HOST", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin", "proxy_host"))


def loop_args():
    """The engine's number of connection loops for this run (LUMIQO_LOOPS), if one is set."""
    loops = os.environ.get("LUMIQO_LOOPS")
    return ["--loops", loops] if loops else []


# Ports. A server a test starts listens on port 0 and the test reads the port it got: from the
# socket, or from the program's own output (proxy_host prints "listening on port N"). Picking a
# port by binding port 0 and closing it again is never done: that port is one of the machine's
# ephemeral ports, which any connection may take as its source port before the server binds it.
# Where a program must be told a fixed port beforehand (the desktop program's settings file), the
# port comes from RESERVED_PORTS, below the ephemeral range, under a lock file per port that the
# C++ tests share (tests/support/test_ports.h); the lock ends with the process that holds it.
RESERVED_PORTS = range(20000, 30000)
PORT_LOCKS = os.path.join(tempfile.gettempdir(), f"lumiqo-test-ports-{os.getuid()}")


def _ephemeral_ports():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(n) for n in f.read().split())
        return range(low, high + 1)
    except (OSError, ValueError):
        return range(32768, 61000)


def _tcp_sockets():
    """(local port, state, inode) of every TCP socket of this network namespace."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    yield int(fields[1].rsplit(":", 1)[1], 16), fields[3], fields[9]
        except OSError:
            pass


def _local_ports_in_use():
    """Every local TCP port some socket holds, in any state."""
    return {port for port, _, _ in _tcp_sockets()}


class ReservedPort:
    """A port of RESERVED_PORTS that no other test on this machine holds and no socket uses, held
    until release() (or until this process ends). For a program that must be given its port
    before it starts; any other server listens on port 0."""

    def __init__(self):
        ephemeral = _ephemeral_ports()
        candidates = [p for p in RESERVED_PORTS if p not in ephemeral]
        if not candidates:
            raise RuntimeError(f"the reserved test ports {RESERVED_PORTS} lie in the ephemeral range {ephemeral}")
        os.makedirs(PORT_LOCKS, mode=0o700, exist_ok=True)
        start = random.randrange(len(candidates))
        for attempt, port in enumerate(candidates[start:] + candidates[:start]):
            if attempt % 64 == 0:
                in_use = _local_ports_in_use()
            if port in in_use:
                continue
            fd = os.open(os.path.join(PORT_LOCKS, f"{port}.lock"), os.O_CREAT | os.O_RDWR, 0o600)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                os.close(fd)
                continue
            if port in _local_ports_in_use():
                os.close(fd)
                continue
            self.port, self._fd = port, fd
            return
        raise RuntimeError("every reserved test port is held")

    def release(self):
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None

    def __enter__(self):
        return self.port

    def __exit__(self, *exc):
        self.release()


def reserved_port(case):
    """A ReservedPort's number, held until the test (or, from setUpClass, its class) ends."""
    held = ReservedPort()
    if isinstance(case, type):
        case.addClassCleanup(held.release)
    else:
        case.addCleanup(held.release)
    return held.port


@contextlib.contextmanager
def closed_port(host="127.0.0.1"):
    """A port that refuses connections while the block runs: a socket bound to it that never
    listens holds it, so no other program can listen there meanwhile."""
    with socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET) as s:
        s.bind((host, 0))
        yield s.getsockname()[1]


def spawn(args, **kwargs):
    """subprocess.Popen for a process a test starts. Besides the cleanup the test registers, the
    process gets SIGTERM should the thread that started it end first (a test process killed on
    its time-out leaves nothing running); start it from the test's own thread."""
    return subprocess.Popen(["setpriv", "--pdeathsig", "TERM", "--", *args], **kwargs)


def end_process(process, timeout=10):
    """SIGTERM, then SIGKILL if it does not end in time; its pipes closed."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)
    for pipe in (process.stdin, process.stdout, process.stderr):
        if pipe:
            pipe.close()


def _socket_inodes(pid):
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    except OSError:
        pass
    return inodes


def listening_port(process, timeout=20.0):
    """The TCP port a child process listens on once it does (read from its own sockets), for
    servers told to listen on port 0 that do not say which port they got."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"{process.args} ended with {process.returncode} before it listened")
        inodes = _socket_inodes(process.pid)
        for port, state, inode in _tcp_sockets():
            if state == "0A" and inode in inodes:  # listening
                return port
        time.sleep(0.02)
    raise TimeoutError(f"{process.args} did not listen within {timeout} s")


def wait_port(port, timeout=10.0, host="127.0.0.1"):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with socket.create_connection((host, port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise TimeoutError(f"port {port} did not open")


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 1024

    def handle_error(self, request, client_address):
        pass  # failed handshakes and resets are part of the tests


class Origin:
    """A local HTTP origin. `routes` maps a path (without query) to a function(handler)."""

    def __init__(self, routes, protocol="HTTP/1.1", bind="127.0.0.1", port=0):
        self.routes = routes
        self.requests = []  # (method, path, headers, body) as the origin saw them
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = protocol

            def log_message(self, *args):
                pass

            def setup(self):
                if hasattr(self.request, "do_handshake"):
                    self.request.settimeout(10)
                    try:
                        self.request.do_handshake()
                    except OSError:
                        self.request.close()
                        raise
                super().setup()

            def _dispatch(self):
                path = self.path.split("?", 1)[0]
                if "://" in path:
                    path = "/" + path.split("://", 1)[1].split("/", 1)[1].split("?", 1)[0] if "/" in path.split("://", 1)[1] else "/"
                length = int(self.headers.get("Content-Length", "0") or 0)
                body = self.rfile.read(length) if length else b""
                if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                    body = _read_chunked(self.rfile)
                self.body = body
                origin.requests.append((self.command, self.path, dict(self.headers), body))
                route = origin.routes.get(path) or origin.routes.get("*")
                if route is None:
                    self.send_error(404)
                    return
                route(self)

            do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = do_PATCH = do_OPTIONS = _dispatch

        self.server = _Server((bind, port), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _read_chunked(rfile):
    out = b""
    while True:
        line = rfile.readline().strip()
        size = int(line.split(b";")[0], 16)
        if size == 0:
            while rfile.readline() not in (b"\r\n", b"\n", b""):
                pass
            return out
        out += rfile.read(size)
        rfile.readline()


def reply(handler, status=200, body=b"", headers=None, head=False):
    handler.send_response(status)
    headers = dict(headers or {})
    if "Content-Length" not in headers and "Transfer-Encoding" not in headers:
        headers["Content-Length"] = str(len(body))
    for k, v in headers.items():
        handler.send_header(k, v)
    handler.end_headers()
    if handler.command != "HEAD" and not head:
        handler.wfile.write(body)


LISTENING = re.compile(rb"^listening on port (\d+)$", re.M)


class ProxyHost:
    """A proxy_host process with its own HOME, settings file and events file. Its settings say
    "port": 0 unless `config` names a port; `port` is the one it listens on, from its own output,
    once start() has returned."""

    def __init__(self, config=None, extra_args=(), env=None):
        self.home = tempfile.mkdtemp(prefix="lumiqo-e2e-")
        self.port = None
        settings = {"port": 0, "enableSystemProxy": False}
        settings.update(config or {})
        os.makedirs(os.path.join(self.home, ".Lumiqo"), exist_ok=True)
        with open(os.path.join(self.home, ".Lumiqo", "localServerConfig"), "w") as f:
            json.dump(settings, f)
        self.events_path = os.path.join(self.home, "events.jsonl")
        self.log_path = os.path.join(self.home, "proxy.log")
        self.extra_args = list(extra_args)
        self.env = dict(os.environ)
        self.env.update(env or {})
        self.proc = None

    def start(self, **popen):
        """Starts the program (`popen`: more arguments for subprocess.Popen) and waits until it
        listens; a program that does not is stopped and the start fails with its output."""
        self.log = open(self.log_path, "wb")
        self.proc = spawn(
            [PROXY_HOST, "--home", self.home, "--events", self.events_path, "--no-system-proxy"] + loop_args()
            + self.extra_args,
            stdout=self.log, stderr=subprocess.STDOUT, env=self.env, **popen)
        try:
            self.port = self.wait_listening()
        except BaseException:
            self.stop()
            raise
        return self

    def wait_listening(self, timeout=30.0):
        """The port of the program's "listening on port N" line, once it has written it."""
        deadline = time.time() + timeout
        while True:
            found = LISTENING.search(self._read_log())
            if found:
                return int(found.group(1))
            if self.proc.poll() is not None:
                raise AssertionError(f"proxy_host ended with {self.proc.returncode} before it listened:\n{self.output()}")
            if time.time() > deadline:
                raise AssertionError(f"proxy_host did not listen within {timeout} s:\n{self.output()}")
            time.sleep(0.02)

    def _read_log(self):
        with open(self.log_path, "rb") as f:
            return f.read()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if getattr(self, "log", None):
            self.log.close()

    def output(self):
        return self._read_log().decode("utf-8", "replace")

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.cleanup()
            raise

    def __exit__(self, *exc):
        self.cleanup()

    @property
    def proxy_url(self):
        return f"http://127.0.0.1:{self.port}"

    def events(self):
        if not os.path.exists(self.events_path):
            return []
        return json_lines(self.events_path)

    def wait_events(self, predicate, timeout=10.0):
        """Waits until predicate(events) is true and returns the events."""
        deadline = time.time() + timeout
        while True:
            ev = self.events()
            if predicate(ev):
                return ev
            if time.time() > deadline:
                raise AssertionError(f"events did not arrive: {json.dumps(ev)[:3000]}")
            time.sleep(0.05)

    def curl(self, *args, timeout=20, proxy=True, check=True, input=None):
        cmd = ["curl", "-sS", "--max-time", str(timeout)]
        if proxy:
            cmd += ["-x", self.proxy_url]
        cmd += list(args)
        r = subprocess.run(cmd, capture_output=True, timeout=timeout + 5, input=input)
        if check and r.returncode != 0:
            raise AssertionError(f"curl failed ({r.returncode}): {r.stderr.decode()}\n--- proxy log:\n{self.output()}")
        return r


MIB = 1 << 20
MEGABYTE_KINDS = ("video/mp4", "image/png", "application/octet-stream")


def serve_megabytes():
    """An origin answering every path with 1 MB, a third each video, image and bytes. The body is
    in lines of 1 KiB, so a viewer shows it without laying out one megabyte-long line."""
    body = (b"x" * 1023 + b"\n") * (MIB // 1024)

    def answer(handler):
        n = int(handler.path.rsplit("/", 1)[-1].split("?")[0] or 0)
        reply(handler, 200, body, {"Content-Type": MEGABYTE_KINDS[n % 3]})

    return Origin({"*": answer})


def feed(proxy_port, urls, clients=8, timeout=30):
    """GETs every address through the proxy on kept-alive connections, `clients` at a time; gives
    the number of 200 answers."""
    todo = list(reversed(urls))
    lock = threading.Lock()
    done = [0]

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
                        connection = http.client.HTTPConnection("127.0.0.1", proxy_port, timeout=timeout)
                    connection.request("GET", url)
                    answer = connection.getresponse()
                    answer.read()
                    if answer.status == 200:
                        with lock:
                            done[0] += 1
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
    return done[0]


def recv_until(sock, marker, limit=1 << 20):
    """What a socket sends until `marker` has come (or the peer closes): a proxy may write a head
    and its body apart."""
    got = b""
    while marker not in got and len(got) < limit:
        chunk = sock.recv(65536)
        if not chunk:
            break
        got += chunk
    return got


def json_lines(path):
    """The whole JSON lines of a file another process appends to. It is read at once, and a last
    line without its newline is left for the next read: the writer may be in the middle of it."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")[:-1]
    return [json.loads(line) for line in lines if line.strip()]


def body_bytes(message_json):
    """The body of a message's JSON form as bytes: one character per byte in "body", or, for a
    large body in the events file, Base64 in "bodyBase64"."""
    coded = message_json.get("bodyBase64")
    if coded is not None:
        return base64.b64decode(coded, validate=True)
    b = message_json.get("body")
    return None if b is None else b.encode("latin-1")


def by_event(events, name):
    return [e for e in events if e["event"] == name]


class TestAuthority:
    """A certificate authority for test origins, made with the openssl command."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="lumiqo-ca-")
        self.cert = os.path.join(self.dir, "ca.crt")
        self.key = os.path.join(self.dir, "ca.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Lumiqo Test CA",
                        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
                        "-keyout", self.key, "-out", self.cert, "-days", "2"], check=True, capture_output=True)
        self.serial = 1

    def issue(self, names):
        """A leaf for the given DNS names and IP addresses; returns (cert path, key path)."""
        self.serial += 1
        base = os.path.join(self.dir, f"leaf{self.serial}")
        sans = ",".join(("IP:" if n.replace(".", "").isdigit() or ":" in n else "DNS:") + n for n in names)
        with open(base + ".ext", "w") as f:
            f.write(f"subjectAltName={sans}\nbasicConstraints=CA:FALSE\n")
        subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={names[0]}",
                        "-keyout", base + ".key", "-out", base + ".csr"], check=True, capture_output=True)
        subprocess.run(["openssl", "x509", "-req", "-in", base + ".csr", "-CA", self.cert, "-CAkey", self.key,
                        "-set_serial", str(self.serial), "-out", base + ".crt", "-days", "2", "-extfile", base + ".ext"],
                       check=True, capture_output=True)
        return base + ".crt", base + ".key"

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class HttpsOrigin(Origin):
    """An HTTPS origin (HTTP/1.1 keep-alive) that records the server name each handshake asked for."""

    def __init__(self, routes, cert, key, bind="127.0.0.1", port=0):
        import ssl
        self.server_names = []
        self.handshakes = 0
        super().__init__(routes, bind=bind, port=port)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)

        def sni(sock, name, _ctx):
            self.server_names.append(name)

        ctx.sni_callback = sni
        origin = self
        plain_get_request = self.server.get_request

        def get_request():
            sock, addr = plain_get_request()
            origin.handshakes += 1
            return ctx.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

        self.server.get_request = get_request
        self.context = ctx

    def url(self, path="/", host="localhost"):
        return f"https://{host}:{self.port}{path}"


def proxy_root(proxy):
    """The root certificate a proxy_host made for itself (created on first use)."""
    return os.path.join(proxy.home, ".local", "share", "Lumiqo", "Lumiqo", "Lumiqo.crt")


def settings_dir(proxy):
    return os.path.join(proxy.home, ".Lumiqo")


def support_dir(proxy):
    return os.path.join(proxy.home, ".local", "share", "Lumiqo", "Lumiqo")


def write_rewrite_rules(proxy, rules):
    """rules: list of (type, url, [item dicts]); written as the store itself writes them."""
    entries = []
    os.makedirs(os.path.join(settings_dir(proxy), "rewrite"), exist_ok=True)
    for i, (kind, url, items) in enumerate(rules):
        name = f"Rule{i:012d}Abcd"[:16]
        with open(os.path.join(settings_dir(proxy), "rewrite", name + ".json"), "w") as f:
            json.dump(items, f)
        entries.append({"name": f"rule {i}", "enabled": True, "url": url, "type": kind,
                        "rewritePath": "\\rewrite\\" + name + ".json"})
    with open(os.path.join(settings_dir(proxy), "request_rewrite.json"), "w") as f:
        json.dump({"enabled": True, "rules": entries}, f)


def write_support_file(proxy, name, content):
    os.makedirs(support_dir(proxy), exist_ok=True)
    path = os.path.join(support_dir(proxy), name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(content if isinstance(content, str) else json.dumps(content))


def write_scripts(proxy, scripts):
    """scripts: list of (url pattern, JavaScript text)."""
    entries = []
    for i, (url, text) in enumerate(scripts):
        name = f"Script{i:010d}"[:16]
        write_support_file(proxy, os.path.join("scripts", name + ".js"), text)
        entries.append({"enabled": True, "name": f"script {i}", "url": url,
                        "scriptPath": "\\scripts\\" + name + ".js"})
    write_support_file(proxy, "script.json", {"enabled": True, "list": entries})
