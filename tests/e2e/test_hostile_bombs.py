"""Compression bombs from origins and clients: the peer on the other side gets the bytes as they
came (a content or transfer coding is passed on, never blown up), and the report holds the
decoded body only up to 100 times the wire size (4 MiB at least), marked truncated; the events
file holds at most 4,096,000 body bytes of it."""
import gzip
import unittest
import zlib

from harness import ProxyHost, body_bytes, by_event, write_scripts
from hostile_peers import ScriptedOrigin, answer, chunked, connect, read_message, request

# 64 MiB of zeros in about 64 KB.
BOMB = gzip.compress(b"\0" * (64 << 20), compresslevel=9)
# 50 MiB in about 50 KB, as a transfer coding.
TE_BOMB = gzip.compress(b"\0" * (50 << 20), compresslevel=9)


def origin(req, wire):
    path = "/" + req.start.split(" ")[1].split("/", 3)[-1]
    if path in ("/bomb", "/held-bomb"):
        return answer(body=BOMB, headers=[("Content-Encoding", "gzip"), ("Content-Type", "text/plain")])
    if path == "/te-bomb":
        return answer(headers=[("Transfer-Encoding", "gzip, chunked"), ("Content-Type", "text/plain")],
                      body=chunked(TE_BOMB))
    if path == "/deflate":
        return answer(headers=[("Transfer-Encoding", "deflate, chunked")], body=chunked(zlib.compress(b"inflated " * 100)))
    return answer(body=b"got %d bytes" % len(req.body))


def report_of(proxy, path):
    ev = proxy.wait_events(lambda ev: any(e["url"].endswith(path) for e in by_event(ev, "onResponse")), timeout=30)
    return [e for e in by_event(ev, "onResponse") if e["url"].endswith(path)][0]


class BombTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.origin = ScriptedOrigin(origin)
        cls.proxy = ProxyHost()
        # A stage that holds one of the answers whole.
        write_scripts(cls.proxy, [(f"{cls.origin.host}/held-bomb",
                                   "async function onResponse(context, request, response) { return response; }\n")])
        cls.proxy.start()

    @classmethod
    def tearDownClass(cls):
        cls.proxy.cleanup()
        cls.origin.close()

    def fetch(self, path):
        sock, wire = connect(self.proxy.port)
        with sock:
            sock.sendall(request("GET", self.origin.url(path)))
            return read_message(wire)

    def test_a_content_coding_bomb_goes_on_as_it_came_and_is_reported_truncated(self):
        for path in ("/bomb", "/held-bomb"):
            with self.subTest(path):
                got = self.fetch(path)
                self.assertEqual(got.header("Content-Encoding"), "gzip")
                self.assertTrue(got.body == BOMB, len(got.body))
                event = report_of(self.proxy, path)
                self.assertTrue(event["data"].get("truncated"), list(event["data"]))
                self.assertTrue(event.get("bodyCut"))
                self.assertEqual(body_bytes(event["data"]), b"\0" * 4_096_000)

    def test_a_transfer_coding_goes_on_as_it_came(self):
        got = self.fetch("/te-bomb")
        self.assertEqual(got.header("Transfer-Encoding"), "gzip, chunked")
        self.assertIsNone(got.header("Content-Length"))
        self.assertTrue(got.body == TE_BOMB, len(got.body))
        self.assertTrue(report_of(self.proxy, "/te-bomb")["data"].get("truncated"))
        # One that decodes within its cap is reported decoded, and still goes on coded.
        got = self.fetch("/deflate")
        self.assertEqual(got.header("Transfer-Encoding"), "deflate, chunked")
        self.assertEqual(zlib.decompress(got.body), b"inflated " * 100)
        event = report_of(self.proxy, "/deflate")
        self.assertEqual(body_bytes(event["data"]), b"inflated " * 100)
        self.assertNotIn("truncated", event["data"])

    def test_a_request_bomb_reaches_the_origin_as_it_came(self):
        sock, wire = connect(self.proxy.port)
        with sock:
            sock.sendall(request("POST", self.origin.url("/upload-bomb"), [("Content-Encoding", "gzip")], BOMB))
            self.assertEqual(read_message(wire).body, b"got %d bytes" % len(BOMB))
        sent = [m for _, m in self.origin.requests if "upload-bomb" in m.start][0]
        self.assertTrue(sent.body == BOMB)
        ev = self.proxy.wait_events(lambda ev: any(e["url"].endswith("/upload-bomb") for e in by_event(ev, "onRequest")))
        report = [e for e in by_event(ev, "onRequest") if e["url"].endswith("/upload-bomb")][0]
        self.assertTrue(report["data"].get("truncated"))

    def test_long_lines_keep_their_place_in_the_events_file(self):
        # The events file builds the lines of large bodies on its own thread: they still come in
        # the order of the calls, between the short lines made before and after them. Pipelined,
        # the long line of a request and the short ones of the answers before it come close
        # together.
        large = bytes(range(256)) * 4096  # 1 MiB, every byte value
        count = 24
        sock, wire = connect(self.proxy.port)
        with sock:
            sock.sendall(b"".join(request("POST", self.origin.url(f"/order-{i}"), [], large) for i in range(count)))
            for _ in range(count):
                read_message(wire)
        mine = lambda e: "/order-" in e["url"]
        ev = self.proxy.wait_events(lambda ev: len([e for e in by_event(ev, "onResponse") if mine(e)]) == count)
        order = [(e["event"], int(e["url"].rsplit("-", 1)[1])) for e in ev if mine(e) and e["event"] != "onMessage"]
        # The requests in order, the answers in order, each exchange's request before its answer.
        for kind in ("onRequest", "onResponse"):
            self.assertEqual([i for k, i in order if k == kind], list(range(count)), order)
        for i in range(count):
            self.assertLess(order.index(("onRequest", i)), order.index(("onResponse", i)), order)
        posted = [e for e in by_event(ev, "onRequest") if e["url"].endswith("/order-0")][0]
        self.assertEqual(body_bytes(posted["data"]), large)


if __name__ == "__main__":
    unittest.main()
