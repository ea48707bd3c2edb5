"""The desktop program's Start/Stop control from outside: with "startup" on it listens on the
configured port at launch and points the system proxy (GNOME settings in a keyfile) at itself;
a held port is reported by the failure toast; SIGTERM switches the proxy back, closes the port and
ends with exit code 0."""
import signal
import socket
import subprocess
import unittest

from app_harness import AppCase, have, port_open, wait_for
from harness import Origin, reply


@unittest.skipUnless(have("Xvfb", "gsettings", "curl"), "needs Xvfb, gsettings, curl and the built program")
class DesktopLaunchTest(AppCase):
    def setUp(self):
        self.make_home("lumiqo-launch-", server={"startup": True, "enableSystemProxy": True},
                       ui={"language": "en"})

    def test_startup_listens_switches_the_system_proxy_and_sigterm_undoes_it(self):
        origin = Origin({"*": lambda handler: reply(handler, 200, b"hello from the origin")})
        self.addCleanup(origin.close)
        process = self.launch()
        wait_for(lambda: self.lines("server"), timeout=30, what="the server line")
        self.assertEqual(self.lines("server"), [{"kind": "server", "running": True, "port": self.port}])
        # The toast's line may follow the server's a moment later.
        wait_for(lambda: self.lines("toast"), timeout=30, what="the toast line")
        self.assertIn({"kind": "toast", "text": "Started successfully", "ms": 3000}, self.lines("toast"))
        fetched = subprocess.run(["curl", "-s", "--max-time", "10", "-x", f"http://127.0.0.1:{self.port}",
                                  origin.url("/page")], capture_output=True, text=True)
        self.assertEqual(fetched.stdout, "hello from the origin")
        wait_for(lambda: self.proxy_mode() == "'manual'", what="the system proxy switched on")

        self.end(process)
        self.assertFalse(port_open(self.port))
        self.assertEqual(self.proxy_mode(), "'none'")

    def test_a_held_port_is_named_by_the_failure_toast(self):
        held = socket.socket()
        held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        held.bind(("0.0.0.0", self.port))
        held.listen()
        self.addCleanup(held.close)
        process = self.launch()
        text = f"Startup failed, please check the port number {self.port} is occupied."
        wait_for(lambda: any(t["text"] == text for t in self.lines("toast")), timeout=30, what="the failure toast")
        self.assertEqual(self.lines("server"), [])
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=30), 0)
        self.assertNotEqual(self.proxy_mode(), "'manual'")


if __name__ == "__main__":
    unittest.main()
