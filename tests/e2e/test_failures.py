"""Failures on a client's connection become reported exchanges with negative statuses."""
import socket
import time
import unittest

from harness import Origin, ProxyHost, by_event, free_port, reply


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
        self.proxy = ProxyHost().start()

    def tearDown(self):
        self.proxy.cleanup()

    def test_refused_port_is_a_socket_failure(self):
        port = free_port()
        r = self.proxy.curl(f"http://127.0.0.1:{port}/x", check=False)
        self.assertNotEqual(r.returncode, 0)
        ev = self.proxy.wait_events(failures)
        fail = failures(ev)[0]
        self.assertEqual(fail["data"]["status"]["code"], -4)
        self.assertIn("refused", fail["data"]["status"]["reasonPhrase"].lower())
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

    def test_upload_over_the_body_limit_as_first_request(self):
        with Origin({"*": lambda h: reply(h, 200, b"ok")}) as o:
            r = self.proxy.curl("--data-binary", "@-", o.url("/up"), input=b"u" * 4_200_000, check=False)
            fail = failures(self.proxy.wait_events(failures))[0]
            self.assertEqual(fail["data"]["status"]["code"], -3)
            self.assertEqual(fail["data"]["status"]["reasonPhrase"], "Body length exceeds 4096000")
            self.assertEqual(o.requests, [])

    def test_connect_to_a_refused_port_reports_with_the_next_bytes(self):
        port = free_port()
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
            self.assertEqual(rest, b"")  # closed without an answer
        fail = failures(self.proxy.wait_events(failures))[0]
        self.assertEqual(fail["data"]["status"]["code"], -4)


if __name__ == "__main__":
    unittest.main()
