"""Requests addressed to one of the machine's own (non-loopback) addresses at the proxy port.

The test runs itself again inside a network namespace of its own with a virtual interface that
holds a documentation address, so nothing leaves the machine."""
import os
import shutil
import subprocess
import sys
import unittest

from harness import Origin, ProxyHost, by_event, reply

OWN = "192.0.2.1"


def inside():
    for cmd in (["ip", "link", "set", "lo", "up"], ["ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"],
                ["ip", "addr", "add", OWN + "/24", "dev", "v0"], ["ip", "link", "set", "v0", "up"],
                ["ip", "link", "set", "v1", "up"]):
        subprocess.run(cmd, check=True)
    with ProxyHost() as p:
        r = p.curl("-i", f"http://{OWN}:{p.port}/hello", proxy=False)
        head, _, body = r.stdout.partition(b"\r\n\r\n")
        assert body == b"pong", r.stdout
        assert b"\r\nos: linux" in head, head
        assert b"\r\nhostname: " in head, head
        r = p.curl(f"http://{OWN}:{p.port}/via-proxy")
        assert r.stdout == b"pong", r.stdout
        # The same address on another port is an ordinary target.
        with Origin({"*": lambda h: reply(h, 200, b"origin")}, bind=OWN) as o:
            r = p.curl(f"http://{OWN}:{o.port}/x")
            assert r.stdout == b"origin", r.stdout
        ev = p.wait_events(lambda ev: by_event(ev, "onResponse"))
        assert all(f":{p.port}/" not in e["url"] for e in ev), ev
    print("inside: ok")


class OwnAddressTest(unittest.TestCase):
    def test_a_request_never_loops_back_into_the_proxy(self):
        with ProxyHost() as p:
            for host in ("0.0.0.0", "[::]", "[::ffff:127.0.0.1]", "[::ffff:0.0.0.0]", "localhost", "127.0.0.2"):
                r = p.curl(f"http://{host}:{p.port}/anything", timeout=5)
                self.assertEqual(r.stdout, b"pong", host)
            # A tunnel to the proxy itself gets the same answer instead of a connection to itself.
            r = p.curl("-p", f"http://0.0.0.0:{p.port}/x", check=False, timeout=5)
            self.assertNotEqual(r.returncode, 28, "a tunnel to the proxy must not hang")
            self.assertFalse(by_event(p.events(), "onRequest"), "answers of the proxy itself are not captured")
            fds = len(os.listdir(f"/proc/{p.proc.pid}/fd"))
            self.assertLess(fds, 40, "no connections to itself are left open")

    def test_pong_on_an_own_address(self):
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("needs root and unshare for a network namespace")
        r = subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(__file__), "--inside"],
                           capture_output=True, timeout=120, env=os.environ)
        self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
        self.assertIn(b"inside: ok", r.stdout)


if __name__ == "__main__":
    if "--inside" in sys.argv:
        inside()
    else:
        unittest.main()
