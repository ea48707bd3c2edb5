"""The web-page capture from outside: the desktop program on a virtual display, its main server
started at launch, finds a page's address in new clipboard text when the window is left and
re-entered; Enter opens the page, whose own server takes the port over; the page (from
https://localhost) loads its video (from https://127.0.0.1) through it, and the grid shows the
video once with its thumbnail. The origin's test authority is trusted by the proxy engine only
(SSL_CERT_FILE); the browser trusts our root, added by hand to the home's NSS database."""
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

from app_harness import AppCase, have, port_open, wait_for
from harness import TestAuthority, wait_port

HERE = os.path.dirname(os.path.abspath(__file__))
ORIGIN = os.path.join(HERE, "..", "webcap", "origin.py")


@unittest.skipUnless(have("Xvfb", "xdotool", "xclip", "ffmpeg", "certutil", "import"),
                     "needs Xvfb, xdotool, xclip, ffmpeg, certutil, ImageMagick and the built program")
class WebCaptureTest(AppCase):
    def setUp(self):
        self.make_home("lumiqo-webcap-", server={"startup": True, "enableSystemProxy": False})
        self.ca = TestAuthority()
        self.addCleanup(self.ca.cleanup)

    def x(self, *args):
        return self.xdotool(*args).strip()

    def start_origin(self):
        site = os.path.join(self.home, "site")
        os.makedirs(site)
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                        "testsrc=duration=8:size=320x180:rate=10", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
                        os.path.join(site, "clip.mp4")], check=True)
        cert, key = self.ca.issue(["localhost", "127.0.0.1"])
        origin = self.spawn([sys.executable, ORIGIN, site, cert, key], None, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
        port = int(origin.stdout.readline())
        video = f"https://127.0.0.1:{port}/clip.mp4"
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write(f"<!doctype html><html><body><h1>Clip</h1>"
                    f"<video src='{video}?_session_id=1' autoplay muted controls width='320'></video>"
                    f"<script>setTimeout(() => fetch('{video}?_session_id=2', {{mode: 'no-cors'}}), 1500);</script>"
                    f"</body></html>")
        return port

    def launch_main(self, origin_port, actions=None):
        """Starts the program with its main server running; gives (process, env, root certificate)."""
        # Only the main program writes the journal; the env given back starts other windows.
        env = self.display_env(journal=False, SSL_CERT_FILE=self.ca.cert, LIBGL_ALWAYS_SOFTWARE="1",
                               QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu",
                               LUMIQO_ENDPOINT_WEBCAP_HOME=f"https://localhost:{origin_port}/index.html")
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"  # the browser engine refuses root otherwise
        process = self.launch(env=dict(env, LUMIQO_TEST_JOURNAL=self.journal), actions=actions)
        self.wait_line("window")
        self.wait_line("server", running=True)
        wait_port(self.port, timeout=30)
        root = self.root_certificate()
        wait_for(lambda: os.path.exists(root), what="the root certificate")
        return process, env, root

    def collected(self, origin_port):
        def check():
            grids = self.lines("grid")
            return grids and grids[-1]["cells"] and grids[-1]["cells"][0]["thumb"] and grids[-1]
        grid = wait_for(check, timeout=90, what="the video in the grid with its thumbnail")
        self.assertEqual(len(grid["cells"]), 1, grid)
        self.assertTrue(grid["cells"][0]["url"].startswith(f"https://127.0.0.1:{origin_port}/clip.mp4?_session_id="))
        self.assertTrue(os.path.getsize(grid["cells"][0]["thumb"]) > 0)
        return grid

    def end(self, process):
        super().end(process)
        self.assertFalse(port_open(self.port), "the port is closed")

    def test_the_clipboard_opens_the_page_on_the_same_port_and_its_video_is_collected(self):
        origin_port = self.start_origin()
        page = f"https://localhost:{origin_port}/index.html"

        process, env, root = self.launch_main(origin_port)
        # Our root in the home's NSS database, under a nickname of our own.
        self.trust_root("my own root")

        # New clipboard text, then the window is left (another window takes the focus) and re-entered.
        clip = self.spawn(["xclip", "-quiet", "-selection", "clipboard"], self.display.env(), stdin=subprocess.PIPE)
        clip.stdin.write(f"看看这个视频 {page} 复制打开".encode())
        clip.stdin.close()
        main_window = wait_for(lambda: self.x("getwindowfocus"), what="the focused window")
        other = self.launch("multi_window", "7", json.dumps({"name": "TimestampPage"}), env=env)
        wait_for(lambda: self.x("getwindowfocus", "getwindowpid") == str(other.pid), timeout=30,
                 what="the other window's focus")
        time.sleep(1.0)  # Qt takes a focus loss as leaving the application only after a short delay
        self.x("windowfocus", "--sync", main_window)
        offers = wait_for(lambda: self.lines("clipboard"), what="the clipboard offer")
        self.assertEqual(offers, [{"kind": "clipboard", "urls": [page]}])
        other.kill()
        other.wait(timeout=10)

        # Enter picks the first address; the page's server binds the same port once the main one stopped.
        self.x("key", "Return")
        wait_for(lambda: self.lines("page"), timeout=30, what="the page")
        self.assertEqual(self.lines("page")[0], {"kind": "page", "open": True, "url": page})
        wait_for(lambda: len([l for l in self.lines("server") if l["running"]]) == 2, timeout=30,
                 what="the page's server")
        servers = self.lines("server")
        self.assertEqual([(l["running"], l["port"]) for l in servers[-3:]],
                         [(True, self.port), (False, self.port), (True, self.port)])
        curl = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20", "-x",
                               f"http://127.0.0.1:{self.port}", "--cacert", root,
                               f"https://127.0.0.1:{origin_port}/clip.mp4?by=curl"], capture_output=True, text=True)
        self.assertEqual(curl.stdout, "200")

        self.collected(origin_port)
        failures = [l for l in self.lines("toast") if "occupied" in l["text"] or "占用" in l["text"]]
        self.assertEqual(failures, [])

        shot = os.path.join(self.home, "page.png")
        self.screenshot(shot)
        if os.environ.get("LUMIQO_WEBCAP_SHOTS"):
            shutil.copy(shot, os.environ["LUMIQO_WEBCAP_SHOTS"])
        # Several repaints may come and go; none lists the video twice.
        for line in self.lines("grid"):
            self.assertLessEqual(len(line["cells"]), 1, line)

        self.end(process)


    def test_the_button_takes_the_port_over_and_leaving_gives_it_back(self):
        origin_port = self.start_origin()
        process, _, root = self.launch_main(origin_port, self.open_actions())

        def act(action):
            self.act(action, timeout=30)

        def answer():
            done = len(self.lines("answer"))
            act({"invoke": 0, "method": "getProxyInfo"})
            return wait_for(lambda: self.lines("answer")[done:], what="the answer")[0]["value"]

        # The press stops the main server, then the page's server takes the port.
        self.trust_root("my own root")
        act({"do": "webCapture"})
        wait_for(lambda: self.lines("page"), timeout=30, what="the page")
        self.assertEqual(self.lines("page")[0], {"kind": "page", "open": True, "url": None})
        wait_for(lambda: len([l for l in self.lines("server") if l["running"]]) == 2, timeout=30,
                 what="the page's server")
        self.assertEqual([(l["running"], l["port"]) for l in self.lines("server")],
                         [(True, self.port), (False, self.port), (True, self.port)])
        self.assertEqual(answer(), {"host": "127.0.0.1", "port": self.port})
        self.collected(origin_port)
        self.assertEqual([l for l in self.lines("toast") if "occupied" in l["text"] or "占用" in l["text"]], [])

        # Left, the page's server is gone and the main server runs again on the same port, as before.
        act({"do": "webCaptureLeave"})
        self.assertEqual(self.lines("page")[-1]["open"], False)
        wait_for(lambda: len([l for l in self.lines("server") if l["running"]]) == 3, timeout=30,
                 what="the main server again")
        wait_port(self.port, timeout=30)
        self.assertEqual(answer(), {"host": "127.0.0.1", "port": self.port})
        reply = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20", "-x",
                                f"http://127.0.0.1:{self.port}", "--cacert", root,
                                f"https://127.0.0.1:{origin_port}/index.html"], capture_output=True, text=True)
        self.assertEqual(reply.stdout, "200")
        self.assertEqual([l for l in self.lines("toast") if "occupied" in l["text"] or "占用" in l["text"]], [])
        self.end(process)


if __name__ == "__main__":
    unittest.main()
