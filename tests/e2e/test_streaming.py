"""Responses that no stage needs whole go to the client as they arrive and are reported once, with
the body that had come by then; a response that a rule rewrites is still held and changed whole."""
import queue
import socket
import struct
import unittest

from harness import Origin, ProxyHost, body_bytes, by_event, reply, write_rewrite_rules

MIB = 1024 * 1024


class Feed:
    """What a live origin sends next: pieces put by the test, None to end the body, "cut" to drop
    the connection within it. Writes that fail (the proxy let go) end the feed."""

    def __init__(self):
        self.pieces = queue.Queue()

    def put(self, piece):
        self.pieces.put(piece)

    def serve(self, handler, content_type="video/x-flv"):
        handler.send_response(200)
        handler.send_header("Content-Type", content_type)
        handler.send_header("Transfer-Encoding", "chunked")
        handler.end_headers()
        try:
            while True:
                piece = self.pieces.get(timeout=30)
                if piece is None:
                    handler.wfile.write(b"0\r\n\r\n")
                    return
                if piece == "cut":
                    handler.close_connection = True
                    handler.connection.shutdown(socket.SHUT_RDWR)
                    return
                handler.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        except (OSError, queue.Empty):
            handler.close_connection = True


class Client:
    """A raw client connection through the proxy that reads exactly what arrives."""

    def __init__(self, proxy, url):
        self.sock = socket.create_connection(("127.0.0.1", proxy.port), timeout=15)
        self.sock.sendall(f"GET {url} HTTP/1.1\r\nHost: {url.split('/')[2]}\r\n\r\n".encode())
        self.data = b""

    def read_until(self, marker):
        """Reads until `marker` has arrived (the socket's time-out guards against a stall)."""
        while marker not in self.data:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError(f"the connection ended before {marker!r}: {self.data[-200:]!r}")
            self.data += chunk

    def read_to_end(self):
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                return self.data
            self.data += chunk

    def close(self, reset=False):
        if reset:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()


class StreamingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.feeds = {}
        big = bytes(range(256)) * (6 * MIB // 256)
        cls.big = big

        def live(handler):
            marker = handler.path.split("id=", 1)[1]
            cls.feeds[marker].serve(handler)

        def rewritten(handler):
            # Two writes, so that the body arrives in parts; the rule must see all of it.
            handler.send_response(200)
            handler.send_header("Content-Type", "text/plain")
            handler.send_header("Transfer-Encoding", "chunked")
            handler.end_headers()
            for piece in (b"x" * 200000, b"HEAD-TAIL"):
                handler.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                handler.wfile.flush()
            handler.wfile.write(b"0\r\n\r\n")

        cls.origin = cls.enterClassContext(Origin({"/live": live, "/rewritten": rewritten,
                                                   "/big.mp4": lambda h: reply(h, 200, big, {"Content-Type": "video/mp4"})}))
        cls.proxy = ProxyHost()
        cls.addClassCleanup(cls.proxy.cleanup)
        write_rewrite_rules(cls.proxy, [
            ("responseUpdate", f"127.0.0.1:{cls.origin.port}/rewritten",
             [{"enabled": True, "type": "updateBody", "values": {"key": "TAIL", "value": "CHANGED"}}])])
        cls.proxy.start()

    def live(self, marker):
        self.feeds[marker] = Feed()
        return self.feeds[marker], Client(self.proxy, self.origin.url(f"/live?id={marker}"))

    def reports(self, marker, events=None):
        ev = events if events is not None else self.proxy.events()
        mine = lambda e: e["url"].endswith("id=" + marker)
        return [e for e in by_event(ev, "onRequest") if mine(e)], [e for e in by_event(ev, "onResponse") if mine(e)]

    def wait_report(self, marker):
        self.proxy.wait_events(lambda ev: self.reports(marker, ev)[1])
        return self.reports(marker)[1][0]["data"]

    def settle(self, marker):
        """Waits for a later live stream's own one-second report: a report of `marker` that was
        still due (a second one) would have come by then."""
        sentinel = marker + "-after"
        feed, client = self.live(sentinel)
        self.wait_report(sentinel)
        feed.put(None)
        client.close()

    def test_a_live_stream_reaches_the_client_piece_by_piece_and_is_reported_while_it_runs(self):
        feed, client = self.live("live1")
        self.addCleanup(client.close)
        pieces = [b"FLV\x01first", b"second-piece", b"third-piece"]
        for piece in pieces:
            # The origin sends the next piece only once the client has this one.
            feed.put(piece)
            client.read_until(piece)
        head = client.data.split(b"\r\n\r\n", 1)[0]
        self.assertTrue(head.startswith(b"HTTP/1.1 200"), head)
        self.assertIn(b"Transfer-Encoding: chunked", head)

        report = self.wait_report("live1")  # the body never ends: this is the one-second report
        self.assertIs(report.get("partial"), True)
        self.assertEqual(report["headers"]["Content-Type"], ["video/x-flv"])
        self.assertTrue(b"".join(pieces).startswith(body_bytes(report)), body_bytes(report))

        # It goes on after the report, and its end adds no second one.
        feed.put(b"fourth-piece")
        client.read_until(b"fourth-piece")
        feed.put(None)
        client.read_until(b"0\r\n\r\n")
        requests, responses = self.reports("live1")
        self.assertEqual((len(requests), len(responses)), (1, 1))

    def test_a_client_that_leaves_or_resets_within_the_stream_still_gets_one_report(self):
        for reset in (False, True):
            with self.subTest(reset=reset):
                marker = f"gone-{int(reset)}"
                feed, client = self.live(marker)
                feed.put(b"only-piece")
                client.read_until(b"only-piece")
                client.close(reset=reset)
                report = self.wait_report(marker)
                self.assertIs(report.get("partial"), True)
                self.assertTrue(b"only-piece".startswith(body_bytes(report)), body_bytes(report))
                feed.put(b"for nobody")
                self.settle(marker)
                requests, responses = self.reports(marker)
                self.assertEqual((len(requests), len(responses)), (1, 1), responses)
                self.assertEqual(responses[0]["data"]["status"]["code"], 200)

    def test_an_upstream_that_fails_after_the_report_ends_the_client_without_a_second_one(self):
        feed, client = self.live("cut1")
        self.addCleanup(client.close)
        feed.put(b"before-the-cut")
        client.read_until(b"before-the-cut")
        self.wait_report("cut1")
        feed.put("cut")
        data = client.read_to_end()  # the client's connection ends too
        self.assertFalse(data.endswith(b"0\r\n\r\n"), "the body was cut, not ended")
        requests, responses = self.reports("cut1")
        self.assertEqual((len(requests), len(responses)), (1, 1), responses)
        self.assertEqual(responses[0]["data"]["status"]["code"], 200)

    def test_a_large_video_arrives_whole_and_is_reported_under_its_type(self):
        r = self.proxy.curl(self.origin.url("/big.mp4?id=big1"))
        self.assertEqual(len(r.stdout), len(self.big))
        self.assertTrue(r.stdout == self.big, "the body arrived unchanged")
        report = self.wait_report("big1")
        self.assertEqual(report["headers"]["Content-Type"], ["video/mp4"])
        self.assertIs(report.get("partial"), True)
        kept = body_bytes(report)
        self.assertLessEqual(len(kept), 4096000)
        self.assertEqual(kept, self.big[:len(kept)])

    def test_a_response_rule_still_gets_the_whole_body(self):
        r = self.proxy.curl(self.origin.url("/rewritten?id=rw1"))
        self.assertEqual(r.stdout, b"x" * 200000 + b"HEAD-CHANGED")
        report = self.wait_report("rw1")
        self.assertEqual(body_bytes(report), b"x" * 200000 + b"HEAD-CHANGED")
        self.assertNotIn("partial", report)


if __name__ == "__main__":
    unittest.main()
