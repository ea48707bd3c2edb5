"""Upstream proxies: capture on and off, credentials, refusals, and reconnects through them."""
import base64
import json
import socket
import socketserver
import threading
import unittest

from harness import HttpsOrigin, Origin, ProxyHost, TestAuthority, body_bytes, by_event, proxy_root, reply

from test_https import echo, failures, wait_root


class FakeUpstream:
    """A small forward proxy: records each request head, optionally demands Basic credentials,
    tunnels CONNECT and relays absolute-form requests."""

    def __init__(self, credentials=None, refuse_with=None):
        self.heads = []
        self.credentials = credentials
        self.refuse_with = refuse_with
        upstream = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = self.request.recv(65536)
                    if not chunk:
                        return
                    head += chunk
                head, _, rest = head.partition(b"\r\n\r\n")
                lines = head.decode("latin-1").split("\r\n")
                headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:] if ":" in l)}
                upstream.heads.append((lines[0], headers))
                if upstream.refuse_with:
                    self.request.sendall(upstream.refuse_with)
                    return
                if upstream.credentials:
                    want = "Basic " + base64.b64encode(upstream.credentials.encode()).decode()
                    if headers.get("proxy-authorization") != want:
                        self.request.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                             b"Proxy-Authenticate: Basic\r\nContent-Length: 0\r\n\r\n")
                        return
                method, target, _ = lines[0].split(" ", 2)
                if method == "CONNECT":
                    host, port = target.rsplit(":", 1)
                    out = socket.create_connection((host, int(port)))
                    self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                else:
                    hostport = target.split("://", 1)[1].split("/", 1)[0]
                    host, port = hostport.rsplit(":", 1) if ":" in hostport else (hostport, "80")
                    out = socket.create_connection((host, int(port)))
                    out.sendall(head + b"\r\n\r\n" + rest)
                relay(self.request, out)

        class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def relay(a, b):
    def pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join(5)


def upstream_config(port, capture=True, username=None, password=None):
    proxy = {"enabled": True, "capturePacket": capture, "host": "127.0.0.1", "port": port}
    if username is not None:
        proxy["username"] = username
        proxy["password"] = password
    return {"externalProxy": proxy}


class UpstreamProxyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ca = TestAuthority()
        cls.addClassCleanup(cls.ca.cleanup)
        cert, key = cls.ca.issue(["localhost", "127.0.0.1"])
        cls.origin = cls.enterClassContext(HttpsOrigin({"*": echo}, cert, key))
        cls.plain = cls.enterClassContext(Origin({"*": echo}))

    def test_second_engine_as_upstream_with_capture_on_sees_the_exchange_too(self):
        with ProxyHost(env={"SSL_CERT_FILE": self.ca.cert}) as up:
            up_root = wait_root(up)
            with ProxyHost(upstream_config(up.port), env={"SSL_CERT_FILE": up_root}) as front:
                root = wait_root(front)
                r = front.curl("--cacert", root, self.origin.url("/both?id=cap1"))
                self.assertEqual(json.loads(r.stdout)["path"], "/both?id=cap1")
                r = front.curl(self.plain.url("/plain?id=cap2"))
                self.assertIn("id=cap2", json.loads(r.stdout)["path"])
                for p in (front, up):
                    ev = p.wait_events(lambda ev: {"id=cap1", "id=cap2"} <= {
                        m for e in by_event(ev, "onResponse") for m in ("id=cap1", "id=cap2") if m in e["url"]})
                    self.assertTrue(ev)

    def test_capture_off_relays_everything_untouched(self):
        with ProxyHost(env={"SSL_CERT_FILE": self.ca.cert}) as up:
            up_root = wait_root(up)
            with ProxyHost(upstream_config(up.port, capture=False)) as front:
                # The certificate the client sees is the upstream engine's, so nothing was intercepted here.
                r = front.curl("--cacert", up_root, self.origin.url("/relay?id=off1"))
                self.assertEqual(json.loads(r.stdout)["path"], "/relay?id=off1")
                up.wait_events(lambda ev: any("id=off1" in e["url"] for e in by_event(ev, "onResponse")))
                self.assertEqual(front.events(), [])

    def test_credentials_reach_the_upstream_and_never_a_report(self):
        up = FakeUpstream(credentials="user:pa55")
        try:
            with ProxyHost(upstream_config(up.port, username="user", password="pa55"),
                           env={"SSL_CERT_FILE": self.ca.cert}) as p:
                root = wait_root(p)
                r = p.curl("--cacert", root, self.origin.url("/auth?id=auth1"))
                self.assertEqual(json.loads(r.stdout)["path"], "/auth?id=auth1")
                r = p.curl(self.plain.url("/auth?id=auth2"))
                self.assertIn("id=auth2", json.loads(r.stdout)["path"])
                want = "Basic " + base64.b64encode(b"user:pa55").decode()
                self.assertTrue(up.heads)
                self.assertTrue(all(h.get("proxy-authorization") == want for _, h in up.heads), up.heads)
                ev = p.wait_events(lambda ev: len(by_event(ev, "onResponse")) >= 2)
                text = json.dumps(ev)
                self.assertNotIn("pa55", text)
                self.assertNotIn(base64.b64encode(b"user:pa55").decode(), text)
                self.assertNotIn("Proxy-Authorization", text)
                self.assertNotIn("pa55", p.output())
        finally:
            up.close()

    def test_upstream_answering_407_fails_the_exchange(self):
        up = FakeUpstream(refuse_with=b"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n")
        try:
            with ProxyHost(upstream_config(up.port), env={"SSL_CERT_FILE": self.ca.cert}) as p:
                r = p.curl("--cacert", proxy_root(p), self.origin.url("/x?id=407"), check=False)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(b"407", r.stderr)  # curl saw the upstream's answer to the CONNECT
        finally:
            up.close()

    def test_reconnect_through_the_upstream_uses_the_engines_own_connect(self):
        def close_after(handler):
            reply(handler, 200, b"once:" + handler.path.encode(), {"Connection": "close"})
            handler.close_connection = True

        cert, key = self.ca.issue(["localhost"])
        closing = HttpsOrigin({"*": close_after}, cert, key)
        up = FakeUpstream()
        try:
            with ProxyHost(upstream_config(up.port), env={"SSL_CERT_FILE": self.ca.cert}) as p:
                root = wait_root(p)
                r = p.curl("--cacert", root, closing.url("/1?id=re1"), closing.url("/2?id=re2"))
                self.assertEqual(r.stdout.count(b"once:"), 2)
                connects = [line for line, _ in up.heads if line.startswith("CONNECT ")]
                self.assertEqual(connects, [f"CONNECT localhost:{closing.port} HTTP/1.1"] * 2)
                self.assertEqual(closing.server_names, ["localhost", "localhost"])
        finally:
            closing.close()
            up.close()


if __name__ == "__main__":
    unittest.main()
