"""HTTPS interception: the client's TLS is terminated with a leaf for the host, the real server's
certificate is verified, and the decrypted exchange is reported."""
import json
import os
import socket
import ssl
import subprocess
import threading
import time
import unittest

from harness import HttpsOrigin, Origin, ProxyHost, TestAuthority, body_bytes, by_event, proxy_root, reply


def echo(handler):
    reply(handler, 200, json.dumps({"path": handler.path, "host": handler.headers.get("Host"),
                                    "body": handler.body.decode("latin-1")}).encode(),
          {"Content-Type": "application/json"})


def failures(ev):
    return [e for e in by_event(ev, "onResponse") if e["data"]["status"]["code"] < 0]


def wait_root(proxy):
    """Makes the proxy create its authority (the "/ssl" answer does) and returns its path."""
    proxy.curl(f"http://127.0.0.1:{proxy.port}/ssl", "-o", "/dev/null", proxy=False)
    return proxy_root(proxy)


class HttpsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ca = TestAuthority()
        cls.addClassCleanup(cls.ca.cleanup)
        cert, key = cls.ca.issue(["localhost", "127.0.0.1"])
        cls.origin = cls.enterClassContext(HttpsOrigin({"*": echo}, cert, key))
        wrong_cert, wrong_key = cls.ca.issue(["elsewhere.test"])
        cls.wrong = cls.enterClassContext(HttpsOrigin({"*": echo}, wrong_cert, wrong_key))
        cls.proxy = cls.enterClassContext(ProxyHost(env={"SSL_CERT_FILE": cls.ca.cert}))
        cls.root = wait_root(cls.proxy)

    def exchange(self, marker):
        ev = self.proxy.wait_events(lambda ev: any(marker in e["url"] for e in by_event(ev, "onResponse")))
        return ([e for e in by_event(ev, "onRequest") if marker in e["url"]],
                [e for e in by_event(ev, "onResponse") if marker in e["url"]])

    def test_decrypted_exchange_is_reported_and_keep_alive_holds(self):
        r = self.proxy.curl("--cacert", self.root, "-w", "\n%{num_connects}\n",
                            "--data-binary", "secret body", self.origin.url("/a?id=tls1"),
                            self.origin.url("/b?id=tls2"))
        lines = r.stdout.split(b"\n")
        self.assertEqual(json.loads(lines[0])["body"], "secret body")
        self.assertEqual([l for l in lines if l.strip().isdigit()], [b"1", b"0"])
        reqs, resps = self.exchange("id=tls1")
        self.assertEqual(reqs[0]["url"], self.origin.url("/a?id=tls1"))
        self.assertEqual(body_bytes(reqs[0]["data"]), b"secret body")
        self.assertEqual(json.loads(body_bytes(resps[0]["data"]))["path"], "/a?id=tls1")
        self.exchange("id=tls2")

    def test_ip_target_gets_an_ip_leaf_and_sends_no_server_name(self):
        before = len(self.origin.server_names)
        r = self.proxy.curl("--cacert", self.root, self.origin.url("/ip?id=ip1", host="127.0.0.1"))
        self.assertEqual(json.loads(r.stdout)["path"], "/ip?id=ip1")
        self.assertEqual(self.origin.server_names[before:], [None])
        self.exchange("id=ip1")

    def test_untrusted_or_misnamed_origin_fails_with_a_tls_report(self):
        r = self.proxy.curl("--cacert", self.root, "-i", "--suppress-connect-headers", self.wrong.url("/w?id=wrong1"))
        # The client's own handshake goes on, so that it learns why: 502 with a Proxy-Status.
        self.assertTrue(r.stdout.startswith(b"HTTP/1.1 502 "), r.stdout)
        self.assertIn(b"error=tls_certificate_error", r.stdout)
        ev = self.proxy.wait_events(lambda ev: any(f":{self.wrong.port}" in e["url"] for e in failures(ev)))
        fail = [e for e in failures(ev) if f":{self.wrong.port}" in e["url"]][0]
        self.assertEqual(fail["url"], self.wrong.url("/w?id=wrong1"))
        self.assertEqual(fail["data"]["status"]["code"], -2)
        self.assertIn("certificate verify failed", fail["data"]["failureReason"])
        self.assertEqual(fail["data"]["status"]["reasonPhrase"], "SSL handshake failed, please check the certificate")

    def test_client_that_rejects_the_leaf_is_reported(self):
        r = self.proxy.curl(self.origin.url("/r?id=reject1"), check=False)  # curl does not trust our root
        self.assertEqual(r.returncode, 60)
        ev = self.proxy.wait_events(lambda ev: any("localhost" in e["url"] and e["data"]["status"]["code"] == -2
                                                   for e in failures(ev)))
        self.assertTrue(ev)

    def test_client_hello_in_two_writes_with_and_without_connect(self):
        for use_connect in (True, False):
            ctx = ssl.create_default_context(cafile=self.root)
            incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
            tls = ctx.wrap_bio(incoming, outgoing, server_hostname="localhost")
            sock = socket.create_connection(("127.0.0.1", self.proxy.port), timeout=10)
            if use_connect:
                sock.sendall(f"CONNECT localhost:{self.origin.port} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode())
                answer = b""
                while b"\r\n\r\n" not in answer:
                    answer += sock.recv(1)
            try:
                tls.do_handshake()
            except ssl.SSLWantReadError:
                pass
            hello = outgoing.read()
            # Three pieces: the record header alone, then the middle, then the rest.
            for piece in (hello[:5], hello[5:len(hello) // 2], hello[len(hello) // 2:]):
                sock.sendall(piece)
                time.sleep(0.05)
            while True:
                try:
                    tls.do_handshake()
                    break
                except ssl.SSLWantReadError:
                    data = outgoing.read()
                    if data:
                        sock.sendall(data)
                    chunk = sock.recv(65536)
                    if not chunk:
                        self.fail("proxy closed during the handshake")
                    incoming.write(chunk)
            sock.sendall(outgoing.read())
            port = self.origin.port if use_connect else 443
            tls.write(f"GET /split?id=split{int(use_connect)} HTTP/1.1\r\nHost: localhost:{port}\r\n"
                      "Connection: close\r\n\r\n".encode())
            sock.sendall(outgoing.read())
            if use_connect:
                got = b""
                while b"split1" not in got:
                    chunk = sock.recv(65536)
                    if not chunk:
                        break
                    incoming.write(chunk)
                    # One read gives one record's text: the head and the body may come in two.
                    while True:
                        try:
                            text = tls.read(65536)
                        except (ssl.SSLWantReadError, ssl.SSLZeroReturnError):
                            break
                        if not text:
                            break
                        got += text
                self.assertIn(b"split1", got)
                self.exchange("id=split1")
            else:
                # Without a CONNECT the name from the ClientHello on port 443 is the target; nothing
                # listens there, so the exchange is a reported socket failure for localhost.
                ev = self.proxy.wait_events(lambda ev: any("localhost/split" in e["url"] for e in failures(ev)))
                fail = [e for e in failures(ev) if "localhost/split" in e["url"]][0]
                self.assertEqual(fail["url"], "https://localhost/split?id=split0")
                self.assertEqual(fail["data"]["status"]["code"], -4)
            sock.close()

    def test_tls_without_a_server_name_and_without_a_target_fails(self):
        r = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{self.proxy.port}", "-noservername"],
                           input=b"", capture_output=True, timeout=20)
        ev = self.proxy.wait_events(lambda ev: any(e["data"]["status"]["code"] == -2 and "127.0.0.1" in e["url"]
                                                   for e in failures(ev)))
        self.assertTrue(ev)

    def test_upstream_that_closes_inside_a_tunnel_is_reopened(self):
        def close_after(handler):
            reply(handler, 200, b"once:" + handler.path.encode(), {"Connection": "close"})
            handler.close_connection = True

        cert, key = self.ca.issue(["localhost"])
        closing = HttpsOrigin({"*": close_after}, cert, key)
        try:
            r = self.proxy.curl("--cacert", self.root, "-w", "\n%{num_connects}\n",
                                closing.url("/1?id=reopen1"), closing.url("/2?id=reopen2"))
            self.assertEqual(r.stdout.count(b"once:"), 2)
            self.assertEqual(closing.handshakes, 2)
            self.assertEqual(closing.server_names, ["localhost", "localhost"])
        finally:
            closing.close()

    def test_wss_frames_are_recorded_both_ways(self):
        import asyncio

        import websockets

        cert, key = self.ca.issue(["localhost"])
        server_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server_ctx.load_cert_chain(cert, key)
        ready, stop = threading.Event(), []
        port_box = []

        def serve():
            loop = asyncio.new_event_loop()
            asyncio.set_event_loop(loop)

            async def echo_ws(ws, path=None):
                async for message in ws:
                    await ws.send("secure:" + message)

            async def main():
                server = await websockets.serve(echo_ws, "127.0.0.1", 0, ssl=server_ctx)
                port_box.append(server.sockets[0].getsockname()[1])
                stop.append((loop, server))
                ready.set()
                await server.wait_closed()

            loop.run_until_complete(main())

        threading.Thread(target=serve, daemon=True).start()
        ready.wait(10)
        port = port_box[0]
        try:
            async def talk():
                sock = socket.create_connection(("127.0.0.1", self.proxy.port), timeout=10)
                sock.sendall(f"CONNECT localhost:{port} HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n".encode())
                answer = b""
                while b"\r\n\r\n" not in answer:
                    answer += sock.recv(1)
                client_ctx = ssl.create_default_context(cafile=self.root)
                async with websockets.connect(f"wss://localhost:{port}/chat", sock=sock, ssl=client_ctx,
                                              server_hostname="localhost") as ws:
                    await ws.send("over tls")
                    return await ws.recv()

            self.assertEqual(asyncio.run(talk()), "secure:over tls")
            ev = self.proxy.wait_events(lambda ev: len([e for e in by_event(ev, "onMessage")
                                                        if f":{port}" in e["url"]]) >= 2)
            frames = [(e["data"]["_class"], e["frame"]["payload"]) for e in by_event(ev, "onMessage")
                      if f":{port}" in e["url"] and e["frame"]["opcode"] == 1]
            self.assertIn(("HttpRequest", "over tls"), frames)
            self.assertIn(("HttpResponse", "secure:over tls"), frames)
            upgrade = [e for e in by_event(ev, "onResponse") if f":{port}" in e["url"]]
            self.assertTrue(upgrade[0]["url"].startswith("wss://"))
        finally:
            loop, server = stop[0]
            loop.call_soon_threadsafe(server.close)


class DirectTlsOnTheProxyPortTest(unittest.TestCase):
    """TLS opened on the proxy port itself: the ClientHello's name on port 443 is the target."""

    def test_intercepted_with_port_443_semantics(self):
        if os.geteuid() != 0:
            self.skipTest("binding port 443 needs root")
        ca = TestAuthority()
        cert, key = ca.issue(["localhost"])
        try:
            origin = HttpsOrigin({"*": echo}, cert, key, port=443)
        except OSError:
            ca.cleanup()
            self.skipTest("port 443 is in use")
        try:
            with ProxyHost(env={"SSL_CERT_FILE": ca.cert}) as p:
                root = wait_root(p)
                r = p.curl("--cacert", root, "--connect-to", f"localhost:443:127.0.0.1:{p.port}",
                           "https://localhost/direct?id=direct1", proxy=False)
                self.assertEqual(json.loads(r.stdout)["path"], "/direct?id=direct1")
                ev = p.wait_events(lambda ev: by_event(ev, "onResponse"))
                self.assertEqual(by_event(ev, "onRequest")[0]["url"], "https://localhost/direct?id=direct1")
        finally:
            origin.close()
            ca.cleanup()


class IdleUpstreamTest(unittest.TestCase):
    """An intercepted client that stays idle loses its connection to the origin (one TLS session
    held instead of two); when it speaks again, the proxy connects again, resuming the session
    where the origin allows it."""

    @classmethod
    def setUpClass(cls):
        cls.ca = TestAuthority()
        cls.cert, cls.key = cls.ca.issue(["localhost", "127.0.0.1"])
        cls.proxy = ProxyHost(config={"idleUpstreamTimeout": 1}, env={"SSL_CERT_FILE": cls.ca.cert}).start()
        cls.root = wait_root(cls.proxy)

    @classmethod
    def tearDownClass(cls):
        cls.proxy.cleanup()
        cls.ca.cleanup()

    def origin(self, tickets):
        """An origin that records, per request, its handler and whether the session was resumed."""
        seen = []

        def record(handler):
            seen.append((handler.path, handler, handler.request.session_reused))
            reply(handler, 200, b"answer to " + handler.path.encode(), {"Content-Type": "text/plain"})

        origin = HttpsOrigin({"*": record}, self.cert, self.key)
        if not tickets:
            origin.context.num_tickets = 0  # nothing to resume with
            origin.context.options |= ssl.OP_NO_TICKET
        self.addCleanup(origin.close)
        return origin, seen

    def test_an_idle_client_speaking_again_gets_a_new_upstream(self):
        for name, tickets, resumed in (("resuming origin", True, True), ("origin refusing resumption", False, False)):
            with self.subTest(name):
                origin, seen = self.origin(tickets)
                raw = socket.create_connection(("127.0.0.1", self.proxy.port), timeout=10)
                self.addCleanup(raw.close)
                raw.sendall(f"CONNECT localhost:{origin.port} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode())
                answer = b""
                while b"\r\n\r\n" not in answer:
                    answer += raw.recv(1)
                tls = ssl.create_default_context(cafile=self.root).wrap_socket(raw, server_hostname="localhost")

                def ask(path):
                    tls.sendall(f"GET {path} HTTP/1.1\r\nHost: localhost:{origin.port}\r\n\r\n".encode())
                    got = b""
                    while b"answer to " + path.encode() not in got:
                        chunk = tls.recv(65536)
                        self.assertTrue(chunk, f"the proxy closed the client's connection before {path} was answered")
                        got += chunk
                    return got

                self.assertIn(b"200 OK", ask("/first"))
                first = seen[0][1]
                # The proxy lets the origin's connection go once the client has been idle.
                deadline = time.time() + 10
                while not first.wfile.closed and time.time() < deadline:
                    time.sleep(0.05)
                self.assertTrue(first.wfile.closed, "the upstream of the idle client is still open")
                self.assertIn(b"200 OK", ask("/again"))
                path, again, reused = seen[-1]
                self.assertEqual(path, "/again")
                self.assertIsNot(again.request, first.request, "the second request came on a new connection")
                self.assertEqual(reused, resumed)
                tls.close()


if __name__ == "__main__":
    unittest.main()
