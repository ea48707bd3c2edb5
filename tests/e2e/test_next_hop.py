"""What the next hop gets: origin-form targets for origins and absolute form for an upstream proxy,
no hop-by-hop fields, connections that end when either side says so, and failures reported with
their https URL and reason."""
import functools
import http.server
import json
import os
import shutil
import socket
import ssl
import tempfile
import threading
import unittest

from harness import HttpsOrigin, ProxyHost, TestAuthority, by_event, reply
from test_https import echo, failures, wait_root
from test_upstream import FakeUpstream, upstream_config


class FileServer:
    """Python's own http.server serving a folder, over plain HTTP or (with a certificate) HTTPS."""

    def __init__(self, folder, cert=None, key=None):
        handler = functools.partial(QuietFiles, directory=folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.server.daemon_threads = True
        if cert:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(cert, key)
            self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class QuietFiles(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass


class RecordingOrigin:
    """A raw origin: records the head of each request it gets and answers with `answer`; with
    `keep_open` it never closes a connection itself."""

    def __init__(self, answer, keep_open=True):
        self.answer = answer
        self.keep_open = keep_open
        self.heads = []  # (request line, [(name, value)...])
        self.arrived = threading.Condition()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.open = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.open.append(conn)
            threading.Thread(target=self._handle, args=(conn,), daemon=True).start()

    def _handle(self, conn):
        data = b""
        try:
            while True:
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    data += chunk
                head, _, data = data.partition(b"\r\n\r\n")
                lines = head.decode("latin-1").split("\r\n")
                with self.arrived:
                    self.heads.append((lines[0], [tuple(p.strip() for p in l.split(":", 1)) for l in lines[1:]]))
                    self.arrived.notify_all()
                conn.sendall(self.answer)
                if not self.keep_open:
                    conn.close()
                    return
        except OSError:
            pass

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def close(self):
        self.sock.close()
        for c in self.open:
            try:
                c.close()
            except OSError:
                pass


def read_to_end(sock):
    """Everything the proxy sends until it closes the connection (the socket's time-out fails)."""
    out = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return out
        out += chunk


def split_answer(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.setdefault(name.strip().lower(), []).append(value.strip())
    return lines[0], headers, body


class OriginFormTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="lumiqo-files-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        cls.content = json.dumps({"small": list(range(50))}).encode()
        with open(os.path.join(cls.folder, "small.json"), "wb") as f:
            f.write(cls.content)
        cls.ca = TestAuthority()
        cls.addClassCleanup(cls.ca.cleanup)
        cert, key = cls.ca.issue(["localhost", "127.0.0.1"])
        cls.files = FileServer(cls.folder)
        cls.addClassCleanup(cls.files.close)
        cls.secure_files = FileServer(cls.folder, cert, key)
        cls.addClassCleanup(cls.secure_files.close)
        cls.proxy = cls.enterClassContext(ProxyHost(env={"SSL_CERT_FILE": cls.ca.cert}))
        cls.root = wait_root(cls.proxy)

    def test_python_file_server_serves_through_the_proxy(self):
        for name, url, extra in [
            ("plain", f"http://127.0.0.1:{self.files.port}/small.json", []),
            ("https", f"https://localhost:{self.secure_files.port}/small.json", ["--cacert", self.root]),
        ]:
            r = self.proxy.curl(*extra, "-w", "\n%{http_code}", url)
            body, _, code = r.stdout.rpartition(b"\n")
            self.assertEqual(code, b"200", name)
            self.assertEqual(body, self.content, name)

    def test_https_url_on_a_plain_connection_goes_over_tls_and_is_reported_once(self):
        url = f"https://localhost:{self.secure_files.port}/small.json?id=plainhttps"
        with socket.create_connection(("127.0.0.1", self.proxy.port), timeout=10) as s:
            s.sendall(f"GET {url} HTTP/1.1\r\nHost: localhost:{self.secure_files.port}\r\n"
                      "Connection: close\r\n\r\n".encode())
            status, _, body = split_answer(read_to_end(s))
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertEqual(body, self.content)
        ev = self.proxy.wait_events(lambda ev: any("id=plainhttps" in e["url"] for e in by_event(ev, "onResponse")))
        self.assertEqual([e["url"] for e in by_event(ev, "onRequest") if "id=plainhttps" in e["url"]], [url])
        self.assertFalse([e for e in failures(ev) if "id=plainhttps" in e["url"]])

    def test_origin_gets_origin_form_one_host_and_no_hop_by_hop_field(self):
        origin = RecordingOrigin(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        try:
            cases = [
                ("curl with hop-by-hop fields",
                 ["-H", "Proxy-Connection: Keep-Alive", "-H", "Connection: keep-alive, X-Hop", "-H", "X-Hop: 1",
                  "-H", "Keep-Alive: timeout=5", "-H", "TE: trailers, gzip", "-H", "Upgrade: h2c",
                  "-H", "Proxy-Authorization: Basic bWU6bWluZQ==", "-H", "X-Kept: yes", origin.url("/rec?id=a")],
                 "GET /rec?id=a HTTP/1.1", f"127.0.0.1:{origin.port}", "trailers"),
                ("OPTIONS of a whole server", ["-X", "OPTIONS", "--request-target", "*", origin.url("")],
                 "OPTIONS * HTTP/1.1", f"127.0.0.1:{origin.port}", None),
            ]
            for name, args, line, host, te in cases:
                before = len(origin.heads)
                self.proxy.curl(*args)
                got_line, headers = origin.heads[before]
                names = [n.lower() for n, _ in headers]
                self.assertEqual(got_line, line, name)
                self.assertEqual([v for n, v in headers if n.lower() == "host"], [host], name)
                for hop in ("proxy-connection", "keep-alive", "x-hop", "upgrade", "proxy-authorization"):
                    self.assertNotIn(hop, names, name)
                self.assertEqual([v for n, v in headers if n.lower() == "te"], [te] if te else [], name)
                connection = [v for n, v in headers if n.lower() == "connection"]
                self.assertEqual(len(connection), 1, name)
                self.assertTrue(connection[0].startswith("keep-alive"), name)
            # Listeners see the URL as the client sent it, hop-by-hop fields included.
            ev = self.proxy.wait_events(lambda ev: any("id=a" in e["url"] for e in by_event(ev, "onRequest")))
            seen = [e for e in by_event(ev, "onRequest") if "id=a" in e["url"]][0]
            self.assertEqual(seen["url"], origin.url("/rec?id=a"))
            self.assertIn("Proxy-Connection", seen["data"]["headers"])

            # An absolute-form request without Host gets one from its URL.
            with socket.create_connection(("127.0.0.1", self.proxy.port), timeout=10) as s:
                s.sendall(f"GET {origin.url('/nohost')} HTTP/1.1\r\n\r\n".encode())
                s.recv(4096)
            got_line, headers = origin.heads[-1]
            self.assertEqual(got_line, "GET /nohost HTTP/1.1")
            self.assertEqual([v for n, v in headers if n.lower() == "host"], [f"127.0.0.1:{origin.port}"])
        finally:
            origin.close()

    def test_websocket_upgrade_keeps_its_upgrade_fields(self):
        origin = RecordingOrigin(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 b"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n")
        try:
            with socket.create_connection(("127.0.0.1", self.proxy.port), timeout=10) as s:
                s.sendall(f"GET {origin.url('/ws')} HTTP/1.1\r\nHost: 127.0.0.1:{origin.port}\r\n"
                          "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n".encode())
                answer = b""
                while b"\r\n\r\n" not in answer:
                    answer += s.recv(4096)
            self.assertTrue(answer.startswith(b"HTTP/1.1 101"), answer)
            got_line, headers = origin.heads[-1]
            self.assertEqual(got_line, "GET /ws HTTP/1.1")
            fields = {n.lower(): v for n, v in headers}
            self.assertEqual(fields["upgrade"], "websocket")
            self.assertEqual(fields["connection"], "Upgrade")
        finally:
            origin.close()


class UpstreamProxyFormTest(unittest.TestCase):
    def test_upstream_proxy_gets_absolute_form_and_its_own_credentials(self):
        origin = RecordingOrigin(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        up = FakeUpstream(credentials="user:pa55")
        try:
            with ProxyHost(upstream_config(up.port, username="user", password="pa55")) as front:
                r = front.curl("-w", "%{http_code}", "-H", "Proxy-Connection: Keep-Alive",
                               "--proxy-user", "client:secret", origin.url("/via?id=up1"))
                self.assertEqual(r.stdout, b"ok200")
                line, headers = up.heads[0]
                self.assertEqual(line, f"GET {origin.url('/via?id=up1')} HTTP/1.1")
                self.assertEqual(headers["proxy-authorization"], "Basic dXNlcjpwYTU1")
                self.assertNotIn("proxy-connection", headers)
        finally:
            up.close()
            origin.close()


class ConnectionLifetimeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.proxy = cls.enterClassContext(ProxyHost())

    def exchange(self, origin_answer, request_head):
        """Sends one request through the proxy to an origin that never closes its connections and
        reads until the proxy closes the client connection."""
        origin = RecordingOrigin(origin_answer)
        try:
            with socket.create_connection(("127.0.0.1", self.proxy.port), timeout=15) as s:
                s.sendall(request_head.replace("ORIGIN", f"127.0.0.1:{origin.port}").encode())
                return split_answer(read_to_end(s))
        finally:
            origin.close()

    def test_either_side_ending_the_connection_ends_it_after_the_body(self):
        keep_alive_answer = b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"
        cases = [
            ("client says close", keep_alive_answer,
             "GET http://ORIGIN/a HTTP/1.1\r\nHost: ORIGIN\r\nConnection: close\r\n\r\n"),
            ("origin says close", b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello",
             "GET http://ORIGIN/b HTTP/1.1\r\nHost: ORIGIN\r\n\r\n"),
            ("HTTP/1.0 origin without keep-alive", b"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello",
             "GET http://ORIGIN/c HTTP/1.1\r\nHost: ORIGIN\r\n\r\n"),
            ("HTTP/1.0 client", keep_alive_answer, "GET http://ORIGIN/d HTTP/1.0\r\nHost: ORIGIN\r\n\r\n"),
        ]
        for name, answer, head in cases:
            status, headers, body = self.exchange(answer, head)
            self.assertIn(" 200 ", status, name)
            self.assertEqual(body, b"hello", name)  # nothing after the body, then the end
            self.assertEqual(headers.get("connection"), ["close"], name)

    def test_http10_client_gets_a_length_not_chunks(self):
        chunked = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"
        status, headers, body = self.exchange(chunked, "GET http://ORIGIN/e HTTP/1.0\r\n\r\n")
        self.assertNotIn("transfer-encoding", headers)
        self.assertEqual(headers.get("content-length"), ["11"])
        self.assertEqual(body, b"hello world")

    def test_keep_alive_stays_when_nobody_ends_it(self):
        origin = RecordingOrigin(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        try:
            with socket.create_connection(("127.0.0.1", self.proxy.port), timeout=15) as s:
                head = f"GET {origin.url('/k')} HTTP/1.1\r\nHost: 127.0.0.1:{origin.port}\r\n\r\n".encode()
                s.sendall(head + head)
                answers = b""
                while answers.count(b"ok") < 2:
                    answers += s.recv(4096)
                self.assertEqual(answers.count(b"Connection: keep-alive"), 2, answers)
        finally:
            origin.close()


class UntrustedOriginTest(unittest.TestCase):
    def test_untrusted_certificate_is_answered_and_reported_once_with_its_reason(self):
        other_ca = TestAuthority()  # an authority the proxy does not trust
        cert, key = other_ca.issue(["localhost", "127.0.0.1"])
        origin = HttpsOrigin({"*": echo}, cert, key)
        try:
            with ProxyHost() as proxy:
                root = wait_root(proxy)
                url = origin.url("/untrusted?id=u1")
                r = proxy.curl("--cacert", root, "-i", "--suppress-connect-headers", url)
                status, headers, body = split_answer(r.stdout)
                self.assertIn(" 502 ", status)
                self.assertIn("error=tls_certificate_error", headers["proxy-status"][0])
                self.assertIn("unable to get local issuer certificate", headers["proxy-status"][0])
                ev = proxy.wait_events(lambda ev: failures(ev))
                fail = failures(ev)
                self.assertEqual(len(fail), 1)
                self.assertEqual(fail[0]["url"], url)
                self.assertEqual(fail[0]["data"]["status"]["code"], -2)
                self.assertEqual(fail[0]["data"]["failureReason"],
                                 "certificate verify failed: unable to get local issuer certificate")
                self.assertEqual([e["url"] for e in by_event(ev, "onRequest")], [url])
        finally:
            origin.close()
            other_ca.cleanup()


if __name__ == "__main__":
    unittest.main()
