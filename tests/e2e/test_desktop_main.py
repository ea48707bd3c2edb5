"""The main window from outside: the desktop program on a virtual display with a throw-away home
(GNOME proxy settings in a keyfile), curl through its proxy to a loopback origin, and test
actions that press what a user would press. The journal tells what the window shows."""
import base64
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import zlib

from harness import Origin, free_port, reply, wait_port
from test_desktop import LUMIQO, Display, wait_for


def tiny_png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + b"\xff\x00\x00" * 8 for _ in range(8))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


SVG = (b'<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">'
       b'<rect width="16" height="16" fill="#0a0"/></svg>')


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


def rc_key(key):
    """A pairing "rc" value: Base64 of a text whose first run between two "@" is `key`."""
    return base64.b64encode(f"v1@{key}@tail".encode()).decode()


class MainWindowCase(unittest.TestCase):
    language = "en"

    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="lumiqo-main-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.journal = os.path.join(self.home, "journal.jsonl")
        self.actions = os.path.join(self.home, "actions.jsonl")
        open(self.actions, "w").close()
        self.port = free_port()
        self.sent_actions = 0
        os.makedirs(os.path.join(self.home, ".Lumiqo"))
        self.saves = os.path.join(self.home, "saves")
        os.makedirs(self.saves)
        with open(os.path.join(self.home, ".Lumiqo", "UiConfig"), "w") as f:
            json.dump({"language": self.language, "imageFileSavingPath": self.saves}, f)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith("XDG_") and not k.startswith("LUMIQO_ENDPOINT")}
        self.env.update(HOME=self.home, DISPLAY=self.display.name, LUMIQO_TEST_JOURNAL=self.journal,
                        LUMIQO_TEST_ACTIONS=self.actions, LUMIQO_TEST_FAKE_TRAY="1", QT_QPA_PLATFORM="xcb",
                        XDG_RUNTIME_DIR=self.home, GSETTINGS_BACKEND="keyfile", LANG="C.UTF-8")

    def write_config(self, startup=True, system_proxy=False):
        with open(os.path.join(self.home, ".Lumiqo", "localServerConfig"), "w") as f:
            json.dump({"port": self.port, "startup": startup, "enableSystemProxy": system_proxy}, f)

    def start(self):
        process = subprocess.Popen([LUMIQO], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop():
            if process.poll() is None:
                process.kill()
                process.wait(timeout=10)
        self.addCleanup(stop)
        wait_for(lambda: self.lines("window"), timeout=30, what="the window")
        return process

    def lines(self, kind):
        if not os.path.exists(self.journal):
            return []
        with open(self.journal, encoding="utf-8") as f:
            return [line for line in map(json.loads, f) if line["kind"] == kind]

    def act(self, action, ok=True, timeout=20):
        """Runs one test action and waits until it is done."""
        self.sent_actions += 1
        with open(self.actions, "a") as f:
            f.write(json.dumps(action) + "\n")
        count = self.sent_actions
        done = wait_for(lambda: len(self.lines("action")) >= count and self.lines("action")[count - 1],
                        timeout=timeout, what=f"the action {action}")
        if ok:
            self.assertTrue(done["ok"], done)
        return done

    def curl(self, url, program="curl"):
        return subprocess.run([program, "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20", "-x",
                               f"http://127.0.0.1:{self.port}", url], capture_output=True, text=True).stdout

    def last_rows(self):
        rows = self.lines("rows")
        return rows[-1] if rows else None

    def rows_urls(self):
        last = self.last_rows()
        return [r["url"] for r in last["rows"]] if last else []

    def wait_rows(self, check, what, timeout=20):
        return wait_for(lambda: self.last_rows() and check(self.last_rows()) and self.last_rows(),
                        timeout=timeout, what=what)

    def proxy_mode(self):
        out = subprocess.run(["gsettings", "get", "org.gnome.system.proxy", "mode"], env=self.env,
                             capture_output=True, text=True)
        return out.stdout.strip()


NEEDS = shutil.which("Xvfb") and shutil.which("curl") and os.path.exists(LUMIQO)


@unittest.skipUnless(NEEDS, "needs Xvfb, curl and the built program")
class CaptureViewTest(MainWindowCase):
    def test_rows_filters_selection_and_sigterm(self):
        png = tiny_png()
        held = threading.Event()
        routes = {
            "/page.html": lambda h: reply(h, 200, b"<html></html>", {"Content-Type": "text/html"}),
            "/clip.mp4": lambda h: reply(h, 200, b"\x00" * 2048, {"Content-Type": "video/mp4"}),
            "/denied.mp4": lambda h: reply(h, 403, b"no", {"Content-Type": "video/mp4"}),
            "/pic.png": lambda h: reply(h, 200, png, {"Content-Type": "image/png"}),
            "/pic.svg": lambda h: reply(h, 200, SVG, {"Content-Type": "image/svg+xml"}),
            "/media-video-hvc1.mp4": lambda h: reply(h, 200, b"\x00" * 512, {"Content-Type": "video/mp4"}),
            "/media-audio-und-mp4a.mp4": lambda h: reply(h, 200, b"\x00" * 512, {"Content-Type": "audio/mp4"}),
            "/slow.bin": lambda h: (held.wait(20), reply(h, 200, b"late", {"Content-Type": "application/octet-stream"})),
            "/app.mp4": lambda h: reply(h, 200, b"\x00" * 256, {"Content-Type": "video/mp4"}),
        }
        origin = Origin(routes)
        self.addCleanup(origin.close)
        self.addCleanup(held.set)
        self.write_config(startup=True)
        process = self.start()
        self.wait_rows(lambda r: r["idle"] == "Listening...", "Listening... once the server runs", timeout=30)
        wait_port(self.port, timeout=30)

        clip = origin.url("/clip.mp4?_session_id=one")
        self.assertEqual(self.curl(origin.url("/page.html")), "200")
        self.assertEqual(self.curl(clip), "200")
        self.assertEqual(self.curl(origin.url("/clip.mp4?_session_id=two")), "200")
        self.assertEqual(self.curl(origin.url("/denied.mp4")), "403")
        last = self.wait_rows(lambda r: r["tip"] == "[1]" and r["rows"], "one video row")
        time.sleep(2)  # a later repaint would show a second variant
        last = self.last_rows()
        self.assertEqual([r["url"] for r in last["rows"]], [clip])
        self.assertIsNone(last["idle"])
        self.assertTrue(last["rows"][0]["title"].startswith("[200] "), last)

        # The row's click hands it to the pane; a second click on the selected row does nothing.
        self.act({"do": "row", "index": 0})
        wait_for(lambda: [l for l in self.lines("pane") if l["url"] == clip and l["content"] == "video"],
                 what="the video in the pane")
        selects = len(self.lines("select"))
        self.act({"do": "row", "index": 0})
        time.sleep(0.5)
        self.assertEqual(len(self.lines("select")), selects)

        # Two separate tracks with one pairing key are handed to the pane together.
        video = origin.url("/media-video-hvc1.mp4?rc=" + rc_key("pair1"))
        audio = origin.url("/media-audio-und-mp4a.mp4?rc=" + rc_key("pair1"))
        self.assertEqual(self.curl(audio), "200")
        self.assertEqual(self.curl(video), "200")
        self.wait_rows(lambda r: video in [x["url"] for x in r["rows"]], "the video track's row")
        index = self.rows_urls().index(video)
        self.act({"do": "row", "index": index})
        select = wait_for(lambda: [l for l in self.lines("select") if l["url"] == video], what="the track handed on")
        self.assertEqual(select[-1]["audioTrackUrl"], audio)

        # Images: the raster and the SVG picture come from the origin.
        self.act({"do": "filter", "content": "image"})
        self.wait_rows(lambda r: len(r["rows"]) == 0, "the image view, empty")
        self.assertEqual(self.curl(origin.url("/pic.png")), "200")
        self.assertEqual(self.curl(origin.url("/pic.svg")), "200")
        self.wait_rows(lambda r: len(r["rows"]) == 2, "two image rows")
        for index, picture in enumerate(["raster", "svg"]):
            def loaded(index=index):
                self.act({"do": "rowState", "index": index})
                row = self.lines("row")[-1]
                return row if row["loaded"] != "loading" else None
            row = wait_for(loaded, what=f"the {picture} picture")
            self.assertEqual((row["picture"], row["loaded"]), (picture, "shown"), row)

        # "All": a row appears at request time, before its response.
        self.act({"do": "filter", "content": "http"})
        slow = origin.url("/slow.bin")
        pending = subprocess.Popen(["curl", "-s", "-o", "/dev/null", "--max-time", "30", "-x",
                                    f"http://127.0.0.1:{self.port}", slow])
        self.addCleanup(pending.wait)
        self.wait_rows(lambda r: slow in [x["url"] for x in r["rows"]], "the pending request's row")
        self.assertTrue(any(r["url"] == slow and r["title"].startswith("[-1] ") for r in self.last_rows()["rows"]))
        held.set()
        pending.wait(timeout=30)
        # Re-pressing the chosen segment changes nothing.
        bars = len(self.lines("searchbar"))
        self.act({"do": "filter", "content": "http"})
        time.sleep(0.3)
        self.assertEqual(len(self.lines("searchbar")), bars)

        # A copy of curl named "douyin" passes the douyin filter and fails WeChat's.
        douyin = os.path.join(self.home, "douyin")
        shutil.copy(shutil.which("curl"), douyin)
        app_clip = origin.url("/app.mp4")
        self.assertEqual(self.curl(app_clip, program=douyin), "200")
        self.act({"do": "filter", "app": "douyin"})
        self.wait_rows(lambda r: [x["url"] for x in r["rows"]] == [app_clip], "only the douyin request")
        self.act({"do": "filter", "app": "WeChatAppEx"})
        self.wait_rows(lambda r: r["rows"] == [], "nothing from WeChat")

        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=30), 0)
        self.assertFalse(port_open(self.port))
        self.assertEqual(self.lines("exit"), [{"kind": "exit", "code": 0}])


if __name__ == "__main__":
    unittest.main()
