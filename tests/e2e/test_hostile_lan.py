"""Clients that are not this user's own programs: a device of the local network (a client in a
network namespace of the test's own, behind a veth pair) gets its traffic to an outside origin and
the root certificate, but none of this machine's loopback services and not /config; a program of
another local user is refused outright. Needs root (skipped with the reason otherwise)."""
import json
import os
import shutil
import subprocess
import sys
import unittest

from harness import ProxyHost, by_event
from hostile_peers import ScriptedOrigin, answer

# Sends each request of a JSON list (latin-1 texts) on a connection of its own and prints, as JSON,
# each answer's bytes (up to 64 KiB) and whether the proxy closed after it.
CLIENT = r"""
import json, socket, sys
host, port = sys.argv[1], int(sys.argv[2])
out = []
for raw in json.load(sys.stdin):
    s = socket.create_connection((host, port), timeout=10)
    s.sendall(raw.encode("latin-1"))
    got = b""
    try:
        while len(got) < 65536:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
    except (socket.timeout, ConnectionResetError):
        pass
    s.close()
    out.append(got.decode("latin-1"))
print(json.dumps(out))
"""

# An origin that answers every request with "outside origin" and prints its port first.
ORIGIN = r"""
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "14")
        self.end_headers()
        self.wfile.write(b"outside origin")
    def log_message(self, *a):
        pass
server = http.server.HTTPServer((sys.argv[1], 0), H)
print(server.server_address[1], flush=True)
server.serve_forever()
"""


def run(*cmd, check=True):
    return subprocess.run(cmd, capture_output=True, text=True, check=check)


def status_of(raw):
    return int(raw.split(" ", 2)[1]) if raw.startswith("HTTP/") else None


def request(target, host=None, method="GET"):
    host = host or target.split("://", 1)[-1].split("/", 1)[0]
    return f"{method} {target} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n"


class LanClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("making a network namespace needs root")
        if not shutil.which("ip") or run("ip", "netns", "list", check=False).returncode != 0:
            raise unittest.SkipTest("`ip netns` is not available")
        tag = os.getpid() % 100000
        cls.client_ns, cls.origin_ns = f"lqc{tag}", f"lqo{tag}"
        net = f"10.{200 + tag % 50}.{(tag // 50) % 250}"
        cls.host_side, cls.client_addr = f"{net}.1", f"{net}.2"
        cls.origin_host_side, cls.origin_addr = f"{net}.5", f"{net}.6"
        # Public addresses (a documentation range) on the client's link as well.
        block = (tag % 64) * 4
        cls.public_host_side, cls.public_client = f"198.51.100.{block + 1}", f"198.51.100.{block + 2}"
        cls.links = []
        try:
            for ns, here, there, mine, theirs in ((cls.client_ns, f"lqc{tag}h", f"lqc{tag}n", cls.host_side, cls.client_addr),
                                                  (cls.origin_ns, f"lqo{tag}h", f"lqo{tag}n", cls.origin_host_side,
                                                   cls.origin_addr)):
                run("ip", "netns", "add", ns)
                run("ip", "link", "add", here, "type", "veth", "peer", "name", there)
                cls.links.append(here)
                run("ip", "link", "set", there, "netns", ns)
                run("ip", "addr", "add", f"{mine}/30", "dev", here)
                run("ip", "link", "set", here, "up")
                run("ip", "-n", ns, "addr", "add", f"{theirs}/30", "dev", there)
                run("ip", "-n", ns, "link", "set", there, "up")
                run("ip", "-n", ns, "link", "set", "lo", "up")
            run("ip", "addr", "add", f"{cls.public_host_side}/30", "dev", f"lqc{tag}h")
            run("ip", "-n", cls.client_ns, "addr", "add", f"{cls.public_client}/30", "dev", f"lqc{tag}n")
        except subprocess.CalledProcessError as e:
            cls.tearDownClass()
            raise unittest.SkipTest(f"the namespaces could not be made: {e.stderr.strip()}")
        cls.outside = subprocess.Popen(["ip", "netns", "exec", cls.origin_ns, sys.executable, "-c", ORIGIN, cls.origin_addr],
                                       stdout=subprocess.PIPE, text=True)
        cls.outside_port = int(cls.outside.stdout.readline())
        # A service of this machine that only listens on loopback.
        cls.loopback = ScriptedOrigin(lambda req, wire: answer(body=b"loopback secret"))
        cls.proxy = ProxyHost().start()

    @classmethod
    def tearDownClass(cls):
        for name in ("proxy", "loopback"):
            if hasattr(cls, name):
                getattr(cls, name).close() if name == "loopback" else cls.proxy.cleanup()
        if hasattr(cls, "outside"):
            cls.outside.kill()
            cls.outside.wait()
        for link in cls.links:
            run("ip", "link", "del", link, check=False)
        for ns in (cls.client_ns, cls.origin_ns):
            run("ip", "netns", "del", ns, check=False)

    def from_lan(self, requests, to=None, proxy=None):
        """Sends from the client's namespace to the proxy at `to` (its LAN address by default)."""
        r = subprocess.run(["ip", "netns", "exec", self.client_ns, sys.executable, "-c", CLIENT, to or self.host_side,
                            str((proxy or self.proxy).port)], input=json.dumps(requests), capture_output=True,
                           text=True, timeout=60, check=True)
        return json.loads(r.stdout)

    def test_public_clients_only_when_allowed_and_config_only_when_allowed(self):
        page = request(f"http://{self.origin_addr}:{self.outside_port}/page")
        self.assertEqual(self.from_lan([page], to=self.public_host_side), [""], "closed without an answer")
        self.assertIn(f"public address {self.public_client} refused", self.proxy.output())
        with ProxyHost(config={"allowPublicClients": True, "lanConfigAccess": True}) as open_proxy:
            got = self.from_lan([page], to=self.public_host_side, proxy=open_proxy)
            self.assertTrue(got[0].endswith("outside origin"), got[0][:300])
            got = self.from_lan([request(f"http://{self.host_side}:{open_proxy.port}/config")], proxy=open_proxy)
            self.assertEqual(status_of(got[0]), 200, got[0][:300])
            self.assertIn("requestRewrites", got[0])

    def test_a_lan_device_reaches_the_outside_but_not_this_machine(self):
        lp = self.loopback.port
        pp = self.proxy.port
        forbidden = [
            request(f"http://127.0.0.1:{lp}/secret"),
            request(f"http://localhost:{lp}/secret"),
            request(f"http://[::1]:{lp}/secret"),
            request(f"http://[::ffff:127.0.0.1]:{lp}/secret"),
            request(f"http://0.0.0.0:{lp}/secret"),
            request(f"http://2130706433:{lp}/secret"),
            request(f"http://127.1:{lp}/secret"),
            request(f"127.0.0.1:{lp}", method="CONNECT"),
            request(f"localhost:{lp}", method="CONNECT"),
        ]
        config = [request(f"http://{self.host_side}:{pp}/config"), request(f"http://127.0.0.1:{pp}/config")]
        served = [request(f"http://{self.origin_addr}:{self.outside_port}/page"), request("http://lumiqo.cert/ssl")]
        answers = self.from_lan(forbidden + config + served)
        for raw, got in zip(forbidden, answers):
            with self.subTest(raw.split("\r\n")[0]):
                self.assertEqual(status_of(got), 403, got[:300])
                self.assertIn("error=destination_ip_prohibited", got)
        for raw, got in zip(config, answers[len(forbidden):]):
            with self.subTest(raw.split("\r\n")[0]):
                self.assertEqual(status_of(got), 403, got[:300])
                self.assertNotIn("requestRewrites", got)
        page, cert = answers[len(forbidden) + len(config):]
        self.assertEqual(status_of(page), 200, page[:300])
        self.assertTrue(page.endswith("outside origin"))
        self.assertEqual(status_of(cert), 200, cert[:300])
        self.assertIn("BEGIN CERTIFICATE", cert)
        self.assertEqual(self.loopback.requests, [])
        # The refused requests are in the user's capture, with their reason.
        ev = self.proxy.wait_events(lambda ev: any("secret" in e["url"] for e in by_event(ev, "onResponse")))
        refused = [e for e in by_event(ev, "onResponse") if "secret" in e["url"]]
        self.assertIn("Forbidden target", refused[0]["data"]["status"]["reasonPhrase"])
        # This machine's own programs still read the settings.
        local = self.proxy.curl(f"http://127.0.0.1:{pp}/config", proxy=False)
        self.assertIn(b"requestRewrites", local.stdout)

    def test_a_program_of_another_user_is_refused(self):
        lp = self.loopback.port

        def as_nobody():
            os.setgid(65534)
            os.setuid(65534)

        requests = [request(f"http://127.0.0.1:{lp}/of-another-user"), request(f"http://127.0.0.1:{self.proxy.port}/config")]
        # (Debian's own Python: one another user may run.)
        r = subprocess.run(["/usr/bin/python3", "-c", CLIENT, "127.0.0.1", str(self.proxy.port)], input=json.dumps(requests),
                           capture_output=True, text=True, timeout=60, check=True, preexec_fn=as_nobody)
        for got in json.loads(r.stdout):
            self.assertEqual(status_of(got), 403, got[:300])
            self.assertNotIn("requestRewrites", got)
        self.assertEqual(self.loopback.requests, [])
        self.assertFalse(any("of-another-user" in e.get("url", "") for e in self.proxy.events()))
        self.assertEqual(self.proxy.output().count("another local user (65534)"), 1, "logged once")


if __name__ == "__main__":
    unittest.main()
