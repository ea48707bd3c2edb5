"""Peers that take their time: a client that never finishes its request head, one that sends
nothing, an idle keep-alive connection, a tunnel, an origin that never answers, and more idle
clients than the proxy has descriptors. Every one is bounded by a time-out of the configuration
(set short here) and reported as a failure where an exchange was under way."""
import resource
import socket
import threading
import time
import unittest

from harness import ProxyHost, by_event
from hostile_peers import ScriptedOrigin, answer, connect, read_message, request

TIMEOUTS = {"requestHeadTimeout": 1, "idleClientTimeout": 2, "originResponseTimeout": 1}


def slow(req, wire):
    path = req.start.split(" ")[1]
    if path.endswith("/never"):
        time.sleep(6)
        return None
    return answer(body=b"answer to " + path.split("/", 3)[-1].encode())


class EchoServer:
    """Echoes every byte back, on a loopback port of its own."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._echo, args=(conn,), daemon=True).start()

    @staticmethod
    def _echo(conn):
        with conn:
            while True:
                try:
                    data = conn.recv(65536)
                except OSError:
                    return
                if not data:
                    return
                conn.sendall(data)

    def close(self):
        self.sock.close()


class TimeoutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.origin = ScriptedOrigin(slow)
        cls.echo = EchoServer()
        # Tunnels to "localhost" are relayed untouched.
        config = dict(TIMEOUTS, blacklist={"list": ["^localhost$"], "enabled": True})
        cls.proxy = ProxyHost(config=config).start()

    @classmethod
    def tearDownClass(cls):
        cls.proxy.cleanup()
        cls.origin.close()
        cls.echo.close()

    def test_a_head_that_never_ends_is_answered_408(self):
        sock, wire = connect(self.proxy.port)
        with sock:
            sock.sendall(f"GET {self.origin.url('/slowloris')} HTTP/1.1\r\nHost: {self.origin.host}\r\n".encode())
            started = time.time()
            # A header line every 300 ms: the head is timed from its first byte, not its last.
            sock.settimeout(0.3)
            got = b""
            while time.time() - started < 8 and not got:
                try:
                    sock.sendall(b"X-Slow: 1\r\n")
                    got = sock.recv(65536)
                except socket.timeout:
                    continue
                except OSError:
                    break
            sock.settimeout(10)
            wire.buf = got
            answered = read_message(wire)
            self.assertEqual(answered.status, 408)
            self.assertEqual(answered.header("Connection"), "close")
            self.assertLess(time.time() - started, 5)
        self.assertNotIn("/slowloris", " ".join(self.origin.paths()))
        ev = self.proxy.wait_events(lambda ev: any("not complete" in e["data"]["status"]["reasonPhrase"]
                                                   for e in by_event(ev, "onResponse")))
        report = [e for e in by_event(ev, "onResponse") if "not complete" in e["data"]["status"]["reasonPhrase"]][0]
        self.assertEqual(report["data"]["status"]["code"], -4)
        self.assertEqual(report["data"]["status"]["reasonPhrase"], "Request head not complete within 1 s")

    def test_silent_and_idle_connections_are_closed_busy_ones_kept(self):
        silent, silent_wire = connect(self.proxy.port)
        idle, idle_wire = connect(self.proxy.port)
        busy, busy_wire = connect(self.proxy.port)
        with silent, idle, busy:
            idle.sendall(request("GET", self.origin.url("/once")))
            self.assertEqual(read_message(idle_wire).body, b"answer to once")
            # A request every half second keeps a connection in use well past the idle time.
            for i in range(8):
                busy.sendall(request("GET", self.origin.url(f"/busy{i}")))
                self.assertEqual(read_message(busy_wire).body, f"answer to busy{i}".encode())
                time.sleep(0.5)
            self.assertTrue(silent_wire.closed(wait=0.1), "nothing sent: closed after the head's time")
            self.assertTrue(idle_wire.closed(wait=2), "idle after its answer: closed after the idle time")
            self.assertTrue(busy_wire.closed(wait=5), "closed once idle too")

    def test_a_tunnel_is_busy_while_bytes_move(self):
        sock, wire = connect(self.proxy.port)
        with sock:
            sock.sendall(f"CONNECT localhost:{self.echo.port} HTTP/1.1\r\nHost: localhost:{self.echo.port}\r\n\r\n".encode())
            self.assertEqual(read_message(wire, bodyless=True).status, 200)
            for i in range(8):
                sock.sendall(b"ping %d\n" % i)
                self.assertEqual(wire.take(7), b"ping %d\n" % i)
                time.sleep(0.5)
            self.assertTrue(wire.closed(wait=5), "closed once nothing moves")

    def test_an_origin_that_never_answers_is_a_504_and_a_failure(self):
        sock, wire = connect(self.proxy.port)
        with sock:
            started = time.time()
            sock.sendall(request("GET", self.origin.url("/never")))
            got = read_message(wire)
            self.assertLess(time.time() - started, 5)
        self.assertEqual(got.status, 504)
        self.assertIn("error=http_response_timeout", got.header("Proxy-Status"))
        ev = self.proxy.wait_events(lambda ev: any(e["url"].endswith("/never") for e in by_event(ev, "onResponse")))
        report = [e for e in by_event(ev, "onResponse") if e["url"].endswith("/never")][0]
        self.assertEqual(report["data"]["status"]["code"], -4)
        self.assertEqual(report["data"]["status"]["reasonPhrase"], "No answer from the origin within 1 s")


class DescriptorShortageTest(unittest.TestCase):
    def test_new_clients_are_served_when_idle_ones_hold_every_descriptor(self):
        origin = ScriptedOrigin(slow)
        proxy = ProxyHost().start()
        # Once it runs, the proxy has few descriptors to spare.
        resource.prlimit(proxy.proc.pid, resource.RLIMIT_NOFILE, (64, 64))
        clients = []
        try:
            # Each client keeps its connection (and the proxy one upstream) open after its answer:
            # well beyond what 64 descriptors hold.
            for i in range(60):
                sock, wire = connect(proxy.port, timeout=10)
                clients.append((sock, wire))
                sock.sendall(request("GET", origin.url(f"/client{i}")))
                self.assertEqual(read_message(wire).body, f"answer to client{i}".encode(), i)
            self.assertTrue(clients[0][1].closed(wait=0.5), "the oldest idle connection made room")
        finally:
            for sock, _ in clients:
                sock.close()
            proxy.cleanup()
            origin.close()

    def test_connections_upstream_are_made_when_idle_ones_hold_every_descriptor(self):
        # Each exchange takes two descriptors, the client's and the upstream one: with one more or
        # one less to spare, it is the upstream connection that finds none left.
        origin = ScriptedOrigin(slow)
        self.addCleanup(origin.close)
        for limit in (65, 66):
            with self.subTest(limit=limit):
                proxy = ProxyHost().start()
                self.addCleanup(proxy.cleanup)
                resource.prlimit(proxy.proc.pid, resource.RLIMIT_NOFILE, (limit, limit))
                for i in range(40):
                    sock, wire = connect(proxy.port, timeout=10)
                    self.addCleanup(sock.close)
                    sock.sendall(request("GET", origin.url(f"/client{i}")))
                    self.assertEqual(read_message(wire).body, f"answer to client{i}".encode(), i)


if __name__ == "__main__":
    unittest.main()
