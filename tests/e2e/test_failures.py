"""Failures on a client's connection become reported exchanges with negative statuses."""
import socket
import time
import unittest

from harness import Origin, ProxyHost, by_event, closed_port, reply, write_scripts


def failures(ev):
    return [e for e in by_event(ev, "onResponse") if e["data"]["status"]["code"] < 0]


def raw_exchange(port, data, timeout=10):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        out = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                out += chunk
        except (ConnectionResetError, socket.timeout):
            pass
        return out


class FailureReportTest(unittest.TestCase):
    def setUp(self):
        self.proxy = self.enterContext(ProxyHost())

    def test_refused_port_is_a_socket_failure(self):
        port = self.enterContext(closed_port())
        r = self.proxy.curl("-i", f"http://127.0.0.1:{port}/x")
        # The client is told why: 502 with a Proxy-Status that names the failure.
        self.assertTrue(r.stdout.startswith(b"HTTP/1.1 502 "), r.stdout)
        self.assertIn(b"error=connection_refused", r.stdout)
        ev = self.proxy.wait_events(failures)
        fail = failures(ev)[0]
        self.assertEqual(fail["data"]["status"]["code"], -4)
        self.assertIn("refused", fail["data"]["status"]["reasonPhrase"].lower())
        self.assertIn("refused", fail["data"]["failureReason"].lower())
        self.assertIn(f"127.0.0.1:{port}/x", fail["url"])
        req = [e for e in by_event(ev, "onRequest") if e["url"] == fail["url"]]
        self.assertTrue(req)

    def test_unknown_method_is_reported(self):
        raw_exchange(self.proxy.port, b"BREW http://127.0.0.1:1/pot HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n")
        fail = failures(self.proxy.wait_events(failures))[0]
        self.assertEqual(fail["data"]["status"]["code"], -1)
        self.assertEqual(fail["data"]["headers"]["Content-Type"], ["text/plain"])

    def test_header_block_over_the_limit(self):
        huge = b"X-Big: " + b"a" * 110_000 + b"\r\n"
        raw_exchange(self.proxy.port, b"GET http://127.0.0.1:1/ HTTP/1.1\r\nHost: x\r\n" + huge + b"\r\n")
        fail = failures(self.proxy.wait_events(failures))[0]
        self.assertEqual(fail["data"]["status"]["code"], -1)
        self.assertIn("header too long", fail["data"]["status"]["reasonPhrase"])

    def test_upload_over_the_body_limit_goes_on_to_the_origin_whole(self):
        # No stage holds this request, so its body goes on as it arrives; the report keeps the
        # first part of it and says so.
        with Origin({"*": lambda h: reply(h, 200, b"ok")}) as o:
            r = self.proxy.curl("--data-binary", "@-", o.url("/up"), input=b"u" * 4_200_000)
            self.assertEqual(r.stdout, b"ok")
            self.assertEqual(len(o.requests), 1)
            self.assertEqual(o.requests[0][3], b"u" * 4_200_000)
            ev = self.proxy.wait_events(lambda ev: by_event(ev, "onResponse"))
            self.assertFalse(failures(ev))
            sent = [e for e in by_event(ev, "onRequest") if e["url"].endswith("/up")]
            self.assertTrue(sent[0]["data"].get("partial"), sent[0]["data"].keys())

    def test_upload_over_the_body_limit_held_by_a_script_is_refused(self):
        # A script must see the whole request before it goes on, so one over the limit is answered
        # 413 and reported, and the origin sees nothing of it.
        self.proxy.cleanup()
        with Origin({"*": lambda h: reply(h, 200, b"ok")}) as o:
            self.proxy = ProxyHost()
            write_scripts(self.proxy, [(f"127.0.0.1:{o.port}/up", "async function onRequest(context, request) { return request; }\n")])
            self.proxy.start()
            r = self.proxy.curl("-i", "--data-binary", "@-", o.url("/up"), input=b"u" * 4_200_000, check=False)
            self.assertTrue(r.stdout.startswith(b"HTTP/1.1 413 "), r.stdout[:200])
            fail = failures(self.proxy.wait_events(failures))[0]
            self.assertEqual(fail["data"]["status"]["code"], -3)
            self.assertEqual(fail["data"]["status"]["reasonPhrase"], "Body length exceeds 4096000")
            self.assertEqual(o.requests, [])

    def test_connect_to_a_refused_port_reports_with_the_next_bytes(self):
        port = self.enterContext(closed_port())
        with socket.create_connection(("127.0.0.1", self.proxy.port), timeout=10) as s:
            s.sendall(f"CONNECT 127.0.0.1:{port} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
            answer = s.recv(4096)
            self.assertTrue(answer.startswith(b"HTTP/1.1 200 Connection established\r\n"), answer)
            time.sleep(0.2)
            self.assertFalse(failures(self.proxy.events()))  # nothing until the client sends more
            s.sendall(b"GET /inside HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            rest = b""
            try:
                while True:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    rest += chunk
            except (ConnectionResetError, socket.timeout):
                pass
            # Answered with the reason, then closed.
            self.assertTrue(rest.startswith(b"HTTP/1.1 502 "), rest)
            self.assertIn(b"Proxy-Status: Lumiqo; error=connection_refused", rest)
        ev = self.proxy.wait_events(failures)
        fail = failures(ev)
        self.assertEqual(len(fail), 1)
        self.assertEqual(fail[0]["data"]["status"]["code"], -4)


class RawOrigin:
    """An origin that answers each connection's first request with `answer` bytes and then either
    closes, or (with `stream`) sends a chunk every 20 ms until the connection goes away."""

    def __init__(self, answer=b"", stream=False):
        import threading
        self.answer = answer
        self.stream = stream
        self.closed_at = []  # when the proxy let go of a streaming connection
        self.streaming = threading.Event()  # set once a connection's answer is on its way
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        import threading
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._handle, args=(conn,), daemon=True).start()

    def _handle(self, conn):
        with conn:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                data += chunk
            conn.sendall(self.answer)
            self.streaming.set()
            if not self.stream:
                return
            try:
                while True:
                    conn.sendall(b"400\r\n" + b"v" * 1024 + b"\r\n")
                    time.sleep(0.02)
            except OSError:
                self.closed_at.append(time.time())

    def close(self):
        self.sock.close()


class UpstreamEndsEarlyTest(unittest.TestCase):
    """An upstream that goes away before its answer is complete fails that exchange, as a reset does."""

    def test_answers_cut_short_are_reported_as_failures(self):
        # name: (answer, whether its head reached the client before the upstream went away)
        cases = {
            "closed before any answer": (b"", False),
            "body shorter than its length": (b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", True),
            "headers cut off": (b"HTTP/1.1 200 OK\r\nContent-Le", False),
            "HTTP/0.9 answer": (b"hello without a status line", False),
            "chunked body cut off": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", True),
        }
        for name, (answer, head_sent) in cases.items():
            with self.subTest(name), ProxyHost() as proxy:
                origin = RawOrigin(answer)
                try:
                    url = f"http://127.0.0.1:{origin.port}/cut"
                    r = proxy.curl("-i", url, check=False, timeout=10)
                    if head_sent:
                        # The answer is cut where the upstream cut it: the client sees it end early.
                        self.assertNotEqual(r.returncode, 0, r.stdout)
                        self.assertNotIn(b"502", r.stdout)
                    else:
                        # No answer went out yet: the client is told why there is none.
                        self.assertTrue(r.stdout.startswith(b"HTTP/1.1 502 "), r.stdout)
                        self.assertIn(b"Proxy-Status: Lumiqo; error=", r.stdout)
                    fail = failures(proxy.wait_events(failures))[0]
                    self.assertLess(fail["data"]["status"]["code"], 0)
                    self.assertEqual(fail["url"], url)
                    answered = [e["url"] for e in by_event(proxy.events(), "onResponse")]
                    requested = [e["url"] for e in by_event(proxy.events(), "onRequest")]
                    self.assertTrue(set(requested) <= set(answered), "no request is left without a response")
                finally:
                    origin.close()

    def test_a_complete_close_delimited_answer_is_no_failure(self):
        with ProxyHost() as proxy:
            origin = RawOrigin(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it")
            try:
                r = proxy.curl(f"http://127.0.0.1:{origin.port}/whole")
                self.assertEqual(r.stdout, b"all of it")
                time.sleep(0.3)
                self.assertFalse(failures(proxy.events()))
            finally:
                origin.close()


class ClientGoneTest(unittest.TestCase):
    """When the client's connection ends, the upstream connection of its unfinished exchange ends too."""

    def check(self, proxy, through_tunnel):
        origin = RawOrigin(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", stream=True)
        try:
            target = f"127.0.0.1:{origin.port}"
            with socket.create_connection(("127.0.0.1", proxy.port), timeout=10) as s:
                if through_tunnel:
                    s.sendall(f"CONNECT {target} HTTP/1.1\r\nHost: {target}\r\n\r\n".encode())
                    self.assertIn(b"200", s.recv(4096))
                    s.sendall(f"GET /stream HTTP/1.1\r\nHost: {target}\r\n\r\n".encode())
                else:
                    s.sendall(f"GET http://{target}/stream HTTP/1.1\r\nHost: {target}\r\n\r\n".encode())
                self.assertTrue(origin.streaming.wait(10), "the request reached the origin")
                gone = time.time()
            deadline = time.time() + 8
            while not origin.closed_at and time.time() < deadline:
                time.sleep(0.05)
            self.assertTrue(origin.closed_at, "the upstream connection was left downloading")
            self.assertLess(origin.closed_at[0] - gone, 3)
        finally:
            origin.close()

    def test_decoded_exchange(self):
        with ProxyHost() as proxy:
            self.check(proxy, through_tunnel=False)

    def test_raw_relay(self):
        # An exempted target is relayed raw after its CONNECT.
        with ProxyHost(config={"blacklist": {"list": ["127\\.0\\.0\\.1"], "enabled": True}}) as proxy:
            self.check(proxy, through_tunnel=True)


if __name__ == "__main__":
    unittest.main()
