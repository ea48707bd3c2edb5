"""One plain proxy connection carries requests for several origins (pooling clients do that for
http:// URLs): whatever the first origin answers or how large a body is, every request reaches the
origin it names, and answers come back in request order, each whole."""
import base64
import gzip
import hashlib
import os
import unittest

from harness import ProxyHost, by_event, write_scripts
from hostile_peers import ScriptedOrigin, answer, chunked, connect, read_message, request

BIG = 20_000_000
UPLOAD = b"p" * 5_000_000
HELD = b"h" * 5_000_000


WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
A_FRAMES = []


def read_frame(wire):
    """The payload of one short masked frame."""
    first = wire.take(2)
    mask = wire.take(4)
    return bytes(b ^ mask[i % 4] for i, b in enumerate(wire.take(first[1] & 0x7F)))


def origin_a(req, wire):
    path = req.start.split(" ")[1].split("/", 3)[-1].split("?")[0]
    if path == "big":
        return answer(body=b"a" * BIG)
    if path == "gzipchunked":
        # A transfer coding the engine passes on as it came.
        return answer(headers=[("Transfer-Encoding", "gzip, chunked")], body=chunked(gzip.compress(b"zipped by A " * 1000)))
    if path == "up101":
        return b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"
    if path == "ws":
        # A real upgrade: one frame in, its payload back, then A closes.
        accept = base64.b64encode(hashlib.sha1((req.header("Sec-WebSocket-Key") + WS_GUID).encode()).digest())
        wire.sock.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        payload = read_frame(wire)
        A_FRAMES.append(payload)
        wire.sock.sendall(bytes([0x81, len(payload)]) + payload)
        return None
    if path == "held":
        return answer(body=HELD)
    if path == "old":
        return (b"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: %d\r\n\r\n" % len(HELD)) + HELD
    return answer(body=b"from A /" + path.encode())


def origin_b(req, wire):
    path = req.start.split(" ")[1].split("/", 3)[-1]
    if req.body:
        return answer(body=b"B got %d bytes" % len(req.body))
    return answer(body=b"from B /" + path.encode())


class CrossOriginTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.a = ScriptedOrigin(origin_a)
        cls.b = ScriptedOrigin(origin_b)
        cls.proxy = ProxyHost()
        # A stage that holds A's /held answer whole before it goes on.
        write_scripts(cls.proxy, [(f"{cls.a.host}/held",
                                   "async function onResponse(context, request, response) { return response; }\n")])
        cls.proxy.start()

    @classmethod
    def tearDownClass(cls):
        cls.proxy.cleanup()
        cls.a.close()
        cls.b.close()

    def a_saw(self, marker):
        return [p for p in self.a.paths() if marker in p]

    def test_an_upload_after_a_request_to_another_origin_reaches_its_own(self):
        # A pooling client: GET to A, then a 5 MB POST with a cookie to B on the same connection.
        sock, wire = connect(self.proxy.port)
        with sock:
            sock.sendall(request("GET", self.a.url("/first")))
            self.assertEqual(read_message(wire).body, b"from A /first")
            sock.sendall(request("POST", self.b.url("/upload"), [("Cookie", "sid=secret-of-b")], UPLOAD))
            got = read_message(wire)
        self.assertEqual(got.body, b"B got 5000000 bytes")
        uploads = [m for _, m in self.b.requests if m.start.startswith("POST")]
        self.assertEqual(len(uploads), 1)
        self.assertEqual(uploads[0].body, UPLOAD)
        self.assertEqual(uploads[0].values("Cookie"), ["sid=secret-of-b"])
        self.assertEqual(self.a_saw("upload"), [])
        self.assertFalse(any(m.values("Cookie") for _, m in self.a.requests))
        ev = self.proxy.wait_events(lambda ev: any(e["url"].endswith("/upload") for e in by_event(ev, "onResponse")))
        report = [e for e in by_event(ev, "onResponse") if e["url"].endswith("/upload")][0]
        self.assertEqual(report["url"], self.b.url("/upload"))
        self.assertEqual(report["data"]["status"]["code"], 200)

    def test_nothing_the_first_origin_answers_takes_the_connection_over(self):
        # (what the client asks A, the body it gets as A sent it)
        cases = [
            ("gzipchunked", gzip.compress(b"zipped by A " * 1000)),
            ("held", HELD),
        ]
        for path, body in cases:
            with self.subTest(path):
                sock, wire = connect(self.proxy.port)
                with sock:
                    sock.sendall(request("GET", self.a.url("/" + path)))
                    got = read_message(wire)
                    self.assertEqual(got.status, 200)
                    self.assertTrue(got.body == body, len(got.body))
                    sock.sendall(request("GET", self.b.url("/after-" + path)))
                    self.assertEqual(read_message(wire).body, b"from B /after-" + path.encode())
                self.assertEqual(self.a_saw("after-" + path), [])

    def test_a_switch_nobody_asked_for_is_a_failed_exchange(self):
        # A 101 to a request that did not ask for it (or asked for something but a WebSocket)
        # would hand the connection to A for good.
        cases = [
            ("no Upgrade", []),
            ("Upgrade to another protocol", [("Upgrade", "h2c"), ("Connection", "Upgrade")]),
        ]
        for number, (name, headers) in enumerate(cases):
            with self.subTest(name):
                path = f"/up101?case={number}"
                sock, wire = connect(self.proxy.port)
                with sock:
                    sock.sendall(request("GET", self.a.url(path), headers))
                    got = read_message(wire)
                    self.assertEqual(got.status, 502)
                    self.assertIn("error=http_protocol_error", got.header("Proxy-Status"))
                    self.assertEqual(got.header("Connection"), "close")
                    self.assertTrue(wire.closed())
                ev = self.proxy.wait_events(lambda ev: any(e["url"].endswith(path) for e in by_event(ev, "onResponse")))
                report = [e for e in by_event(ev, "onResponse") if e["url"].endswith(path)][0]
                self.assertEqual(report["data"]["status"]["code"], -1)
                self.assertIn("not asked to upgrade", report["data"]["status"]["reasonPhrase"])

    def test_a_real_upgrade_stays_with_its_target(self):
        # After the switch every byte is A's, even one that reads as a request for B, and the
        # client connection ends with A's: it is never handed to another target.
        key = base64.b64encode(os.urandom(16)).decode()
        sock, wire = connect(self.proxy.port)
        with sock:
            sock.sendall(request("GET", self.a.url("/ws"), [("Upgrade", "websocket"), ("Connection", "Upgrade"),
                                                           ("Sec-WebSocket-Version", "13"), ("Sec-WebSocket-Key", key)]))
            self.assertEqual(read_message(wire).status, 101)
            inner = request("GET", self.b.url("/inside-ws"))
            mask = os.urandom(4)
            sock.sendall(bytes([0x81, 0x80 | len(inner)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(inner)))
            self.assertEqual(wire.take(2), bytes([0x81, len(inner)]))
            self.assertEqual(wire.take(len(inner)), inner)
            self.assertTrue(wire.closed(wait=5), "ended with A's side")
        self.assertEqual(A_FRAMES, [inner])
        self.assertEqual([p for p in self.b.paths() if "inside-ws" in p], [])

    def test_an_http10_client_keeps_its_connection_and_its_targets(self):
        sock, wire = connect(self.proxy.port)
        with sock:
            sock.sendall(request("GET", self.a.url("/old"), [("Connection", "keep-alive")], version="HTTP/1.0"))
            got = read_message(wire)
            self.assertTrue(got.body == HELD, len(got.body))
            sock.sendall(request("GET", self.b.url("/after-old"), [("Connection", "keep-alive")], version="HTTP/1.0"))
            self.assertEqual(read_message(wire).body, b"from B /after-old")
        self.assertEqual(self.a_saw("after-old"), [])

    def test_pipelined_requests_to_two_origins_are_answered_in_order_each_whole(self):
        sock, wire = connect(self.proxy.port)
        with sock:
            sock.sendall(request("GET", self.a.url("/big")) + request("GET", self.b.url("/second")))
            first = read_message(wire)
            self.assertEqual(first.status, 200)
            self.assertEqual(len(first.body), BIG)
            self.assertEqual(first.body.count(b"a"), BIG)
            self.assertEqual(read_message(wire).body, b"from B /second")
        self.assertEqual(self.a_saw("second"), [])


if __name__ == "__main__":
    unittest.main()
