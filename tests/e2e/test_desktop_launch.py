"""The desktop program's Start/Stop control from outside: with "startup" on it listens on the
configured port at launch and points the system proxy (GNOME settings in a keyfile) at itself;
a held port is reported by the failure toast; SIGTERM switches the proxy back, closes the port and
ends with exit code 0."""
import http.server
import os
import shutil
import signal
import socket
import subprocess
import threading
import unittest

from test_desktop import LUMIQO, DisplayCase, wait_for


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


class Origin(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"hello from the origin"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("gsettings") and shutil.which("curl")
                     and os.path.exists(LUMIQO), "needs Xvfb, gsettings, curl and the built program")
class DesktopLaunchTest(DisplayCase):
    def setUp(self):
        self.make_home("lumiqo-launch-", server={"startup": True, "enableSystemProxy": True},
                       ui={"language": "en"})

    def start(self):
        return self.spawn([LUMIQO], self.display_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_startup_listens_switches_the_system_proxy_and_sigterm_undoes_it(self):
        origin = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Origin)
        threading.Thread(target=origin.serve_forever, daemon=True).start()
        self.addCleanup(origin.server_close)
        self.addCleanup(origin.shutdown)
        process = self.start()
        wait_for(lambda: self.lines("server"), timeout=30, what="the server line")
        self.assertEqual(self.lines("server"), [{"kind": "server", "running": True, "port": self.port}])
        # The toast's line may follow the server's a moment later.
        wait_for(lambda: self.lines("toast"), timeout=30, what="the toast line")
        self.assertIn({"kind": "toast", "text": "Started successfully", "ms": 3000}, self.lines("toast"))
        reply = subprocess.run(["curl", "-s", "--max-time", "10", "-x", f"http://127.0.0.1:{self.port}",
                                f"http://127.0.0.1:{origin.server_address[1]}/page"],
                               capture_output=True, text=True)
        self.assertEqual(reply.stdout, "hello from the origin")
        wait_for(lambda: self.proxy_mode() == "'manual'", what="the system proxy switched on")

        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=30), 0)
        self.assertFalse(port_open(self.port))
        self.assertEqual(self.proxy_mode(), "'none'")
        self.assertEqual(self.lines("exit"), [{"kind": "exit", "code": 0}])

    def test_a_held_port_is_named_by_the_failure_toast(self):
        held = socket.socket()
        held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        held.bind(("0.0.0.0", self.port))
        held.listen()
        self.addCleanup(held.close)
        process = self.start()
        text = f"Startup failed, please check the port number {self.port} is occupied。"
        wait_for(lambda: any(t["text"] == text for t in self.lines("toast")), timeout=30, what="the failure toast")
        self.assertEqual(self.lines("server"), [])
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=30), 0)
        self.assertNotEqual(self.proxy_mode(), "'manual'")


if __name__ == "__main__":
    unittest.main()
