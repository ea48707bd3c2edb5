"""Origins that frame their answers badly or send what nobody asked for: the engine frames what the
client gets itself, so an origin's extra bytes never answer a later request and a client never
reads a body by the wrong framing."""
import time
import unittest

from harness import ProxyHost, by_event
from hostile_peers import ScriptedOrigin, answer, chunked, connect, read_message, request

BIG = b"B" * 5_000_000


def path_of(req):
    return "/" + req.start.split(" ")[1].split("/", 3)[-1]


def origin(req, wire):
    path = path_of(req)
    if path.endswith("-next"):
        return answer(body=("answer to " + path).encode())
    if path == "/second-answer":
        return answer(body=b"asked") + answer(body=b"evil!")
    if path == "/after-length":
        return answer(body=b"asked") + b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nlater"
    if path == "/later-bytes":
        # The extra answer comes a little after the asked one, before the next request.
        wire.sock.sendall(answer(body=b"asked"))
        time.sleep(0.2)
        return answer(body=b"evil!")
    if path in ("/both-lengths", "/both-lengths-big"):
        body = BIG if path.endswith("big") else b"hello world"
        return b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(body)
    if path in ("/connection-names-framing", "/connection-names-framing-big"):
        body = BIG if path.endswith("big") else b"hello world"
        return (b"HTTP/1.1 200 OK\r\nConnection: Transfer-Encoding, Content-Length\r\n"
                b"Transfer-Encoding: chunked\r\n\r\n" + chunked(body))
    if path in UNFRAMABLE:
        return UNFRAMABLE[path]
    return answer(body=("answer to " + path).encode())


# Answers the engine cannot frame (or read at all).
UNFRAMABLE = {
    "/length-not-a-number": b"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nxyz",
    "/two-lengths": b"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxy",
    "/bad-chunk-size": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nxy\r\n0\r\n\r\n",
    "/bad-status-line": b"HTTP/1.1 abc OK\r\nContent-Length: 0\r\n\r\n",
    "/header-without-colon": b"HTTP/1.1 200 OK\r\nno colon here\r\nContent-Length: 0\r\n\r\n",
}


class HostileOriginTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.origin = ScriptedOrigin(origin)
        cls.proxy = ProxyHost().start()

    @classmethod
    def tearDownClass(cls):
        cls.proxy.cleanup()
        cls.origin.close()

    def test_bytes_nobody_asked_for_answer_no_later_request(self):
        for path in ("/second-answer", "/after-length", "/later-bytes"):
            with self.subTest(path):
                sock, wire = connect(self.proxy.port)
                with sock:
                    sock.sendall(request("GET", self.origin.url(path)))
                    self.assertEqual(read_message(wire).body, b"asked")
                    time.sleep(0.4)
                    sock.sendall(request("GET", self.origin.url(path + "-next")))
                    self.assertEqual(read_message(wire).body, ("answer to " + path + "-next").encode())

    def test_the_client_reads_the_body_by_the_framing_it_came_in(self):
        # A Content-Length beside Transfer-Encoding is dropped; a Connection list naming the framing
        # fields removes neither. Small answers are held whole, large ones stream.
        for path in ("/both-lengths", "/both-lengths-big", "/connection-names-framing",
                     "/connection-names-framing-big"):
            with self.subTest(path):
                sock, wire = connect(self.proxy.port)
                with sock:
                    sock.sendall(request("GET", self.origin.url(path)))
                    got = read_message(wire)
                    body = BIG if path.endswith("big") else b"hello world"
                    self.assertTrue(got.body == body, got.body[:100])
                    self.assertFalse(got.header("Transfer-Encoding") and got.header("Content-Length"), got.headers)
                    # The connection is still in step: the next answer is the next request's.
                    sock.sendall(request("GET", self.origin.url(path + "-next")))
                    self.assertEqual(read_message(wire).body, ("answer to " + path + "-next").encode())

    def test_an_answer_that_cannot_be_framed_is_a_502_with_its_reason(self):
        for path in UNFRAMABLE:
            with self.subTest(path):
                sock, wire = connect(self.proxy.port)
                with sock:
                    sock.sendall(request("GET", self.origin.url(path)))
                    got = read_message(wire)
                self.assertEqual(got.status, 502)
                self.assertIn("error=http_protocol_error", got.header("Proxy-Status"))
                ev = self.proxy.wait_events(lambda ev: any(e["url"].endswith(path) for e in by_event(ev, "onResponse")))
                report = [e for e in by_event(ev, "onResponse") if e["url"].endswith(path)][0]
                self.assertEqual(report["data"]["status"]["code"], -1, report["data"]["status"])


if __name__ == "__main__":
    unittest.main()
