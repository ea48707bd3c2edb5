"""Clients that send what the engine must not read as a request: each is told why (400, 431) with
Connection: close and nothing of it reaches an origin; header values with line ends, from a rules
file or a script, never reach the wire."""
import unittest

from harness import ProxyHost, by_event, write_rewrite_rules, write_scripts
from hostile_peers import ScriptedOrigin, answer, chunked, connect, read_message, request


def echo(req, wire):
    return answer(body=b"answer to " + req.start.split(" ")[1].encode())


class MalformedRequestTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.origin = ScriptedOrigin(echo)
        cls.proxy = ProxyHost()
        o = cls.origin.host
        # A header value with a line end, as an edited or imported rules file may hold it.
        write_rewrite_rules(cls.proxy, [
            ("requestUpdate", f"{o}/ruled",
             [{"enabled": True, "type": "addHeader", "values": {"key": "X-Rule", "value": "a\r\nX-Injected: rule"}}]),
            ("responseUpdate", f"{o}/ruled",
             [{"enabled": True, "type": "addHeader", "values": {"key": "X-Rule", "value": "b\nContent-Length: 0"}}]),
        ])
        write_scripts(cls.proxy, [
            (f"{o}/scripted", "async function onRequest(context, request) {\n"
                              "  request.headers['X-Script'] = 'v\\r\\nX-Injected: script';\n  return request;\n}\n"),
        ])
        cls.proxy.start()

    @classmethod
    def tearDownClass(cls):
        cls.proxy.cleanup()
        cls.origin.close()

    def refused(self, raw):
        """Sends `raw` on a new connection: the answer, and whether the proxy closed after it."""
        sock, wire = connect(self.proxy.port)
        with sock:
            sock.sendall(raw)
            got = read_message(wire)
            return got, wire.closed()

    def test_requests_that_cannot_be_read_are_answered_and_the_connection_closed(self):
        url = self.origin.url("/x")
        host = self.origin.host
        before = len(self.origin.requests)

        def head(*lines, target=url):
            return (f"POST {target} HTTP/1.1\r\nHost: {host}\r\n" + "".join(l + "\r\n" for l in lines) + "\r\n").encode()

        many_names = "".join(f"X-N{i}: v\r\n" for i in range(12_000))
        cases = [
            ("conflicting lengths", head("Content-Length: 1", "Content-Length: 2") + b"ab", 400),
            ("negative length", head("Content-Length: -1"), 400),
            ("folded header line", head("X-A: b", " folded"), 400),
            ("NUL in a value", head("X-A: b\0c"), 400),
            ("transfer coding not ending in chunked", head("Transfer-Encoding: gzip"), 400),
            ("unknown transfer coding", head("Transfer-Encoding: br, chunked"), 400),
            ("space in the target", f"GET {url}/a b HTTP/1.1\r\nHost: {host}\r\n\r\n".encode(), 400),
            ("two Host fields", f"GET {url} HTTP/1.1\r\nHost: {host}\r\nHost: elsewhere.test\r\n\r\n".encode(), 400),
            ("a header over the limit", head("X-Big: " + "a" * 110_000), 431),
            ("a request line over the limit", f"GET {url}?{'q' * 110_000} HTTP/1.1\r\n\r\n".encode(), 431),
            ("12,000 header names", f"GET {url} HTTP/1.1\r\nHost: {host}\r\n{many_names}\r\n".encode(), 431),
        ]
        for name, raw, status in cases:
            with self.subTest(name):
                got, closed = self.refused(raw)
                self.assertEqual(got.status, status, got.body)
                self.assertEqual(got.header("Connection"), "close")
                self.assertTrue(got.body, "the answer says why")
                self.assertTrue(closed)
        self.assertEqual(len(self.origin.requests), before, "nothing reached the origin")

    def test_a_request_framed_twice_is_the_last_on_its_connection(self):
        # Transfer-Encoding wins over Content-Length; what follows on the connection (here a
        # request another hop might have read as part of the body) is not read.
        smuggled = request("GET", self.origin.url("/smuggled"))
        raw = (f"POST {self.origin.url('/framed-twice')} HTTP/1.1\r\nHost: {self.origin.host}\r\n"
               f"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n").encode() + chunked(b"hello") + smuggled
        got, closed = self.refused(raw)
        self.assertEqual(got.body, b"answer to /framed-twice")
        self.assertEqual(got.header("Connection"), "close")
        self.assertTrue(closed)
        seen = [m for _, m in self.origin.requests if "framed-twice" in m.start]
        self.assertEqual(len(seen), 1)
        self.assertEqual(seen[0].body, b"hello")
        self.assertFalse(seen[0].header("Content-Length") and seen[0].header("Transfer-Encoding"))
        self.assertNotIn("/smuggled", self.origin.paths())

    def test_header_values_with_line_ends_never_reach_the_wire(self):
        for path in ("/ruled", "/scripted"):
            with self.subTest(path):
                sock, wire = connect(self.proxy.port)
                with sock:
                    sock.sendall(request("GET", self.origin.url(path)))
                    got = read_message(wire)
                    self.assertEqual(got.body, ("answer to " + path).encode())
                    self.assertEqual(got.values("Content-Length"), [str(len(got.body))])
                    # Still in step.
                    sock.sendall(request("GET", self.origin.url(path + "-next")))
                    self.assertEqual(read_message(wire).body, ("answer to " + path + "-next").encode())
                seen = [m for _, m in self.origin.requests if m.start.split(" ")[1].endswith(path)]
                self.assertEqual(len(seen), 1)
                self.assertEqual(seen[0].values("X-Injected"), [])
        # The script's failure is reported as a script's.
        ev = self.proxy.wait_events(lambda ev: any(e["url"].endswith("/scripted") for e in by_event(ev, "onResponse")))
        self.assertIn('Script "script 0" failed', self.proxy.output())


if __name__ == "__main__":
    unittest.main()
