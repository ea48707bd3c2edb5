"""HTTP/2 through the engine: with the test switch that offers "h2" upstream, an intercepted
connection to an HTTP/2-only origin is carried by the HTTP/2 codec on both legs."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import ProxyHost, TestAuthority, body_bytes, by_event, end_process, listening_port, spawn, wait_port

from test_https import wait_root


class Http2Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which("nghttpd"):
            raise unittest.SkipTest("nghttpd (nghttp2-server) is not installed")
        # Each piece is cleaned up on its own, so a set-up that fails half-way leaves nothing running.
        cls.ca = TestAuthority()
        cls.addClassCleanup(cls.ca.cleanup)
        cert, key = cls.ca.issue(["localhost"])
        cls.docs = tempfile.mkdtemp(prefix="lumiqo-h2-")
        cls.addClassCleanup(shutil.rmtree, cls.docs, True)
        for i in range(6):
            with open(os.path.join(cls.docs, f"file{i}.txt"), "wb") as f:
                f.write((f"stream body {i} " * 2000).encode())
        # One listening socket on port 0 (without --address nghttpd listens on two, with two ports).
        cls.origin = spawn(["nghttpd", "--address=127.0.0.1", f"--htdocs={cls.docs}", "0", key, cert],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.addClassCleanup(end_process, cls.origin)
        cls.port = listening_port(cls.origin)
        cls.proxy = cls.enterClassContext(ProxyHost(env={"SSL_CERT_FILE": cls.ca.cert, "LUMIQO_TEST_OFFER_H2": "1"}))
        cls.root = wait_root(cls.proxy)

    def test_one_exchange_is_decoded_reported_and_answered(self):
        r = self.proxy.curl("--http2", "--cacert", self.root, "-D", "-", f"https://localhost:{self.port}/file0.txt")
        tunnel, _, rest = r.stdout.partition(b"\r\n\r\n")  # curl shows the proxy's CONNECT answer first
        self.assertEqual(tunnel, b"HTTP/1.1 200 Connection established")
        head, _, body = rest.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/2 200"), head)
        self.assertEqual(body, b"stream body 0 " * 2000)
        ev = self.proxy.wait_events(lambda ev: any("file0" in e["url"] for e in by_event(ev, "onResponse")))
        resp = [e for e in by_event(ev, "onResponse") if "file0" in e["url"]][0]
        self.assertEqual(resp["data"]["status"]["code"], 200)
        self.assertEqual(body_bytes(resp["data"]), body)

    def test_concurrent_streams_on_one_connection(self):
        urls = [f"https://localhost:{self.port}/file{i}.txt?n={i}" for i in range(1, 6)]
        args = ["--http2", "--cacert", self.root, "--parallel", "--parallel-max", "5",
                "-w", "%{http_version} %{num_connects}\n"]
        for u in urls:
            args += [u, "-o", "/dev/null"]
        r = self.proxy.curl(*args)
        lines = r.stdout.decode().split()
        self.assertEqual(lines[0::2], ["2"] * 5)
        self.assertEqual(sorted(lines[1::2]), ["0", "0", "0", "0", "1"])  # one connection for all
        ev = self.proxy.wait_events(lambda ev: len([e for e in by_event(ev, "onResponse") if "?n=" in e["url"]]) >= 5)
        by_url = {e["url"]: e for e in by_event(ev, "onResponse") if "?n=" in e["url"]}
        for i, u in enumerate(urls, start=1):
            body = body_bytes(by_url[u]["data"])
            self.assertTrue(body.startswith(f"stream body {i} ".encode()), u)


if __name__ == "__main__":
    unittest.main()
