"""CONNECT tunnels relayed untouched, exempted hosts, and the proxy's own answers."""
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from harness import Origin, ProxyHost, body_bytes, by_event, end_process, listening_port, reply, spawn


class TlsOrigin:
    """`openssl s_server -www` on loopback with a self-signed certificate for localhost."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="lumiqo-tls-")
        self.cert = os.path.join(self.dir, "origin.crt")
        key = os.path.join(self.dir, "origin.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out", self.cert,
                        "-days", "2"], check=True, capture_output=True)
        self.proc = spawn(["openssl", "s_server", "-quiet", "-accept", "0", "-cert", self.cert, "-key", key, "-www"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.port = listening_port(self.proc)
        except BaseException:
            self.close()
            raise

    def close(self):
        end_process(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


class TunnelTest(unittest.TestCase):
    def test_tls_is_relayed_untouched_when_interception_is_off(self):
        origin = TlsOrigin()
        try:
            with ProxyHost({"enableSsl": False}) as p:
                r = p.curl("--cacert", origin.cert, f"https://localhost:{origin.port}/")
                self.assertIn(b"s_server", r.stdout)
                time.sleep(0.3)
                self.assertEqual(p.events(), [])
        finally:
            origin.close()

    def test_exempted_host_is_relayed_and_not_reported(self):
        with Origin({"*": lambda h: reply(h, 200, b"plain")}) as o, \
                ProxyHost({"blacklist": {"list": ["127\\.0\\.0\\.1"], "enabled": True}}) as p:
            r = p.curl(o.url("/quiet"))
            self.assertEqual(r.stdout, b"plain")
            origin = TlsOrigin()
            try:
                r = p.curl("--cacert", origin.cert, f"https://127.0.0.1:{origin.port}/")
                self.assertIn(b"s_server", r.stdout)
            finally:
                origin.close()
            time.sleep(0.3)
            self.assertEqual(p.events(), [])


class BuiltInAnswersTest(unittest.TestCase):
    def test_ssl_serves_the_root_certificate(self):
        with ProxyHost() as p:
            for url, proxied in ((f"http://127.0.0.1:{p.port}/ssl", False), ("http://lumiqo.cert/ssl", True)):
                r = p.curl("-i", url, proxy=proxied)
                head, _, body = r.stdout.partition(b"\r\n\r\n")
                self.assertIn(b"HTTP/1.1 200 OK", head)
                self.assertIn(b"Content-Disposition: inline;filename=LumiqoCA.crt", head)
                self.assertIn(b"-----BEGIN CERTIFICATE-----", body)
            self.assertEqual(p.events(), [])

    def test_pong_for_requests_addressed_to_the_proxy_itself(self):
        with ProxyHost() as p:
            r = p.curl("-i", f"http://127.0.0.1:{p.port}/anything", proxy=False)
            head, _, body = r.stdout.partition(b"\r\n\r\n")
            self.assertEqual(body, b"pong")
            self.assertIn(b"os: linux", head)
            self.assertIn(b"hostname: " + socket.gethostname().encode(), head)
            r = p.curl(f"http://localhost:{p.port}/loop")  # through the proxy, to itself
            self.assertEqual(r.stdout, b"pong")
            self.assertEqual(p.events(), [])


if __name__ == "__main__":
    unittest.main()
