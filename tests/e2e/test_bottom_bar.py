"""The bottom bar from outside: the desktop program on a virtual display checks once at start
whether another version is published, shows its version and the badge, and ends on SIGTERM."""
import http.server
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from test_desktop import LUMIQO, DisplayCase, wait_for
from harness import json_lines


class UpdateServer:
    """A loopback server for the update document that counts the requests."""

    def __init__(self, body):
        self.requests = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.requests.append(self.path)
                data = body.encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/update.json"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@unittest.skipUnless(shutil.which("Xvfb") and os.path.exists(LUMIQO), "needs Xvfb and the built program")
class BottomBarTest(DisplayCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="lumiqo-bottombar-")
        self.journal = os.path.join(self.home, "journal.jsonl")
        self.addCleanup(shutil.rmtree, self.home, True)

    def lines(self, kind):
        return [line for line in json_lines(self.journal) if line["kind"] == kind]

    def run_with(self, body):
        server = UpdateServer(body)
        self.addCleanup(server.close)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and not k.startswith("LUMIQO_ENDPOINT")}
        env.update(HOME=self.home, DISPLAY=self.display.name, LUMIQO_TEST_JOURNAL=self.journal,
                   QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=self.home, LUMIQO_ENDPOINT_UPDATE=server.url)
        process = subprocess.Popen([LUMIQO], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait(timeout=10)))
        wait_for(lambda: self.lines("window"), what="the window")
        wait_for(lambda: self.lines("update"), what="the update check")
        # Nothing more comes: one request, one report.
        time.sleep(1)
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=20), 0)
        self.assertEqual(self.lines("exit"), [{"kind": "exit", "code": 0}])
        return server

    def test_another_version_is_announced_by_the_badge(self):
        server = self.run_with('{"version":"9.9.9.9","updateUrl":"http://127.0.0.1:1/setup.exe","ffmpeg":{}}')
        self.assertEqual(server.requests, ["/update.json"])
        self.assertEqual(self.lines("update"), [{"kind": "update", "result": "update", "user": False}])
        bars = self.lines("bottombar")
        self.assertEqual(list(bars[0].keys()), ["kind", "text", "hasUpdate", "progress"])
        self.assertTrue(bars[0]["text"].startswith("V "))
        self.assertEqual(bars[0]["text"], "V 0.1.0.1")
        self.assertEqual((bars[-1]["hasUpdate"], bars[-1]["progress"]), (True, -1))
        self.assertEqual(self.lines("dialog"), [], "the check at start asks nothing")

    def test_an_answer_that_is_not_json_is_no_update(self):
        server = self.run_with("<html>down for maintenance</html>")
        self.assertEqual(server.requests, ["/update.json"])
        self.assertEqual(self.lines("update"), [{"kind": "update", "result": "none", "user": False}])
        self.assertTrue(all(not line["hasUpdate"] for line in self.lines("bottombar")))
        self.assertEqual(self.lines("bottombar")[0]["text"], "V 0.1.0.1")


if __name__ == "__main__":
    unittest.main()
