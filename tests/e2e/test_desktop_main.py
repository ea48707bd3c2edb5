"""The main window from outside: the desktop program on a virtual display with a throw-away home
(GNOME proxy settings in a keyfile), curl through its proxy to a loopback origin, and test
actions that press what a user would press. The journal tells what the window shows."""
import base64
import json
import os
import shutil
import signal
import struct
import subprocess
import threading
import time
import unittest
import zlib

from app_harness import AppCase, have, port_open, wait_for
from harness import Origin, reply, reserved_port, wait_port


def tiny_png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + b"\xff\x00\x00" * 8 for _ in range(8))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


SVG = (b'<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">'
       b'<rect width="16" height="16" fill="#0a0"/></svg>')


def rc_key(key):
    """A pairing "rc" value: Base64 of a text whose first run between two "@" is `key`."""
    return base64.b64encode(f"v1@{key}@tail".encode()).decode()


class MainWindowCase(AppCase):
    language = "en"

    def setUp(self):
        self.make_home("lumiqo-main-")
        self.open_actions()
        self.saves = os.path.join(self.home, "saves")
        os.makedirs(self.saves)
        self.write_settings("UiConfig", {"language": self.language, "imageFileSavingPath": self.saves})
        self.env = self.display_env(LUMIQO_TEST_ACTIONS=self.actions, LUMIQO_TEST_FAKE_TRAY="1")

    def write_config(self, startup=True, system_proxy=False):
        self.write_settings("localServerConfig",
                            {"port": self.port, "startup": startup, "enableSystemProxy": system_proxy})

    def start(self):
        log = open(os.path.join(self.home, "stderr.log"), "wb")
        self.addCleanup(log.close)
        process = self.launch(env=self.env, stderr=log)
        self.wait_line("window")
        return process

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

    @staticmethod
    def read(path):
        with open(path, encoding="utf-8") as f:
            return f.read()


NEEDS = have("Xvfb", "curl", "certutil", "gsettings")


@unittest.skipUnless(NEEDS, "needs Xvfb, curl, certutil, gsettings and the built program")
class CaptureViewTest(MainWindowCase):
    def test_rows_filters_selection_and_sigterm(self):
        png = tiny_png()
        held = threading.Event()
        served_once = []

        def once(h):
            # The picture is there once: a second fetch finds nothing, so the row shows what was captured.
            served_once.append(h.path)
            if len(served_once) == 1:
                reply(h, 200, png, {"Content-Type": "image/png"})
            else:
                reply(h, 404, b"gone", {"Content-Type": "text/plain"})

        routes = {
            "/page.html": lambda h: reply(h, 200, b"<html></html>", {"Content-Type": "text/html"}),
            "/clip.mp4": lambda h: reply(h, 200, b"\x00" * 2048, {"Content-Type": "video/mp4"}),
            "/denied.mp4": lambda h: reply(h, 403, b"no", {"Content-Type": "video/mp4"}),
            "/pic.png": lambda h: reply(h, 200, png, {"Content-Type": "image/png"}),
            "/pic.svg": lambda h: reply(h, 200, SVG, {"Content-Type": "image/svg+xml"}),
            "/once.png": once,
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
        self.assertEqual(self.curl(origin.url("/once.png")), "200")
        self.wait_rows(lambda r: len(r["rows"]) == 3, "three image rows")
        for index, picture in enumerate(["raster", "svg", "raster"]):
            def loaded(index=index):
                self.act({"do": "rowState", "index": index})
                row = self.lines("row")[-1]
                return row if row["loaded"] != "loading" else None
            row = wait_for(loaded, what=f"the {picture} picture")
            self.assertEqual((row["picture"], row["loaded"]), (picture, "shown"), row)
        self.assertEqual(len(served_once), 1, "the captured picture is not fetched again")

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



@unittest.skipUnless(NEEDS, "needs Xvfb, curl, certutil, gsettings and the built program")
class RowsTest(MainWindowCase):
    def row(self, index):
        self.act({"do": "rowState", "index": index})
        return self.lines("row")[-1]

    def menu(self, index, entry=None):
        action = {"do": "menu", "index": index}
        if entry:
            action["entry"] = entry
        self.act(action)
        return self.lines("menu")[-1]["entries"]

    def toasts(self):
        return [t["text"] for t in self.lines("toast")]

    def test_pictures_downloads_menu_repeat_and_delete(self):
        release = threading.Event()
        self.addCleanup(release.set)
        body = b"\x01" * 200000
        hits = []

        def big(handler):
            hits.append(handler.headers.get("User-Agent", ""))
            if handler.headers.get("User-Agent", "").startswith("curl/"):
                reply(handler, 200, body, {"Content-Type": "video/mp4"})
                return
            # The app's download: a first part, then the rest once the test lets it go.
            handler.send_response(200)
            handler.send_header("Content-Type", "video/mp4")
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            handler.wfile.write(body[:1000])
            handler.wfile.flush()
            release.wait(30)
            try:
                handler.wfile.write(body[1000:])
            except OSError:
                pass

        held = threading.Event()
        self.addCleanup(held.set)
        routes = {
            "/big.mp4": big,
            "/other.mp4": big,
            "/stage/stream/media-audio-und-mp4a.flv": lambda h: reply(h, 200, b"FLV", {"Content-Type": "video/x-flv"}),
            "/hang": lambda h: (held.wait(30), reply(h, 200, b"late", {"Content-Type": "text/plain"})),
            "/again": lambda h: reply(h, 200, b"again", {"Content-Type": "text/plain"}),
        }
        origin = Origin(routes)
        self.addCleanup(origin.close)
        self.write_config(startup=True)
        process = self.start()
        wait_port(self.port, timeout=30)
        self.wait_rows(lambda r: r["idle"] == "Listening...", "Listening...", timeout=30)

        self.trust_root()
        self.assertEqual(self.curl(origin.url("/big.mp4")), "200")
        self.assertEqual(self.curl(origin.url("/stage/stream/media-audio-und-mp4a.flv")), "200")
        self.wait_rows(lambda r: len(r["rows"]) == 2, "two video rows")
        stack = self.row(1)
        self.assertEqual((stack["picture"], stack["musicNote"], stack["live"]), ("video", True, True), stack)
        self.assertEqual(self.menu(0), ["Copy URL", "Repeat", "Delete the Record", "Show Url in browser",
                                        "Download", "Open Folder"])

        # Download → Stop; a repaint in the middle keeps Stop; then Open File.
        self.act({"do": "rowButton", "index": 0})
        wait_for(lambda: self.row(0)["button"] == "stop", what="Stop while downloading")
        self.assertEqual(self.curl(origin.url("/other.mp4")), "200")
        self.wait_rows(lambda r: len(r["rows"]) == 3, "a repaint with a third row")
        self.assertEqual(self.row(0)["button"], "stop")
        # Pressing again while it runs cancels it: "Download Cancel".
        self.act({"do": "rowButton", "index": 2})
        wait_for(lambda: self.row(2)["button"] == "stop", what="the second download")
        self.act({"do": "rowButton", "index": 2})
        wait_for(lambda: "Download Cancel" in self.toasts(), what="the cancel toast")
        wait_for(lambda: self.row(2)["button"] == "download", what="Download again after the cancel")
        release.set()
        done = wait_for(lambda: self.row(0)["button"] == "openFile" and self.lines("row")[-1], what="Open File")
        saved = done["path"]
        self.assertTrue(saved.startswith(self.saves), saved)
        with open(saved, "rb") as f:
            self.assertEqual(f.read(), body)
        self.assertEqual(self.menu(0), ["Copy URL", "Repeat", "Delete the Record", "Show Url in browser",
                                        "Again Download", "Open Folder", "Open File", "Delete Local File"])

        # Deleting the saved file, then again: the file is gone.
        self.menu(0, "Delete Local File")
        wait_for(lambda: "Delete success" in self.toasts(), what="the delete toast")
        self.assertFalse(os.path.exists(saved))
        self.assertEqual(self.row(0)["button"], "download")

        # Repeat through the running proxy reaches the origin again and is captured.
        before = len(hits)
        self.menu(0, "Repeat")
        wait_for(lambda: len(hits) > before, what="the repeated request at the origin")
        self.assertIn("The request has been resent", self.toasts())

        # Rows of a pending request and of a failed TLS handshake.
        self.act({"do": "filter", "content": "http"})
        pending = subprocess.Popen(["curl", "-s", "-o", "/dev/null", "--max-time", "30", "-x",
                                    f"http://127.0.0.1:{self.port}", origin.url("/hang")])
        self.addCleanup(pending.wait)
        bad_tls = f"https://127.0.0.1:{origin.port}/tls"
        subprocess.run(["curl", "-s", "-k", "-o", "/dev/null", "--max-time", "20", "-x",
                        f"http://127.0.0.1:{self.port}", bad_tls], capture_output=True)
        self.wait_rows(lambda r: any(x["url"].endswith("/hang") for x in r["rows"])
                       and any(x["title"].startswith("[-2] ") for x in r["rows"]), "the pending and the failed rows")
        urls = self.rows_urls()
        titles = [x["title"] for x in self.last_rows()["rows"]]
        hang = self.row(next(i for i, u in enumerate(urls) if u.endswith("/hang")))
        self.assertEqual((hang["red"], hang["picture"]), (True, "questionMark"), hang)
        failed = self.row(next(i for i, t in enumerate(titles) if t.startswith("[-2] ")))
        self.assertEqual((failed["red"], failed["picture"]), (False, "error"), failed)
        # The failed exchange names its https target and why it failed, and has nothing to download.
        self.assertTrue(failed["title"].startswith(f"[-2] https://127.0.0.1:{origin.port}"), failed)
        self.assertNotEqual(failed["failure"], "", failed)
        self.assertIsNone(failed["button"], failed)
        held.set()
        pending.wait(timeout=30)

        # Delete the Record: the row also leaves the master list (a new filter does not bring it back).
        self.act({"do": "filter", "content": "video"})
        self.wait_rows(lambda r: len(r["rows"]) == 3, "the three video rows")
        gone = self.rows_urls()[0]
        self.menu(0, "Delete the Record")
        self.wait_rows(lambda r: gone not in [x["url"] for x in r["rows"]], "the row removed")
        self.act({"do": "filter", "content": "http"})
        self.wait_rows(lambda r: any(x["url"].endswith("/hang") for x in r["rows"]), "every row")
        self.assertNotIn(gone, self.rows_urls())

        # Stopped: Repeat goes to the origin directly, with its toast.
        self.act({"do": "startStop"})
        wait_for(lambda: not port_open(self.port), what="the port closed")
        self.assertEqual(self.curl(origin.url("/again")), "000")
        index = next(i for i, u in enumerate(self.rows_urls()) if u.endswith("/hang"))
        before = len(origin.requests)
        toasts = len(self.toasts())
        self.menu(index, "Repeat")
        wait_for(lambda: any(p.endswith("/hang") for _, p, _, _ in origin.requests[before:]), what="the direct repeat")
        wait_for(lambda: "The request has been resent" in self.toasts()[toasts:], what="the toast")

        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=30), 0)

    def test_same_names_get_own_files_and_a_deleted_row_stops_its_download(self):
        first, second, third = b"\x01" * 5000, b"\x02" * 7000, b"\x03" * 200000
        release = threading.Event()
        self.addCleanup(release.set)
        cut = []

        def held(handler):
            if handler.headers.get("User-Agent", "").startswith("curl/"):
                reply(handler, 200, third, {"Content-Type": "video/mp4"})
                return
            handler.send_response(200)
            handler.send_header("Content-Type", "video/mp4")
            handler.send_header("Content-Length", str(len(third)))
            handler.end_headers()
            handler.wfile.write(third[:1000])
            handler.wfile.flush()
            release.wait(30)
            try:
                for at in range(1000, len(third), 1000):
                    handler.wfile.write(third[at:at + 1000])
                    handler.wfile.flush()
            except OSError:
                cut.append(True)

        routes = {
            "/a/clip.mp4": lambda h: reply(h, 200, first, {"Content-Type": "video/mp4"}),
            "/b/clip.mp4": lambda h: reply(h, 200, second, {"Content-Type": "video/mp4"}),
            "/c/clip.mp4": held,
        }
        origin = Origin(routes)
        self.addCleanup(origin.close)
        self.write_config(startup=True)
        process = self.start()
        wait_port(self.port, timeout=30)
        self.wait_rows(lambda r: r["idle"] == "Listening...", "Listening...", timeout=30)
        self.trust_root()
        for path in ("/a/clip.mp4", "/b/clip.mp4", "/c/clip.mp4"):
            self.assertEqual(self.curl(origin.url(path)), "200")
        self.wait_rows(lambda r: len(r["rows"]) == 3, "three video rows")
        index = {u.split("/")[-2]: i for i, u in enumerate(self.rows_urls())}

        # Two downloads of one name: each gets a file of its own, and a row shows "saved" only for
        # the file its own download wrote.
        self.act({"do": "rowButton", "index": index["a"]})
        done = wait_for(lambda: self.row(index["a"])["button"] == "openFile" and self.lines("row")[-1], what="a saved")
        self.assertEqual(done["path"], os.path.join(self.saves, "clip.mp4"))
        other = self.row(index["b"])
        self.assertEqual((other["button"], other["path"]), ("download", ""), other)
        self.act({"do": "rowButton", "index": index["b"]})
        done = wait_for(lambda: self.row(index["b"])["button"] == "openFile" and self.lines("row")[-1], what="b saved")
        self.assertEqual(done["path"], os.path.join(self.saves, "clip (1).mp4"))
        with open(os.path.join(self.saves, "clip.mp4"), "rb") as f:
            self.assertEqual(f.read(), first)
        with open(os.path.join(self.saves, "clip (1).mp4"), "rb") as f:
            self.assertEqual(f.read(), second)
        self.assertEqual(self.row(index["a"])["path"], os.path.join(self.saves, "clip.mp4"))

        # Deleting a row whose download runs stops it: its partial file goes and nothing is saved.
        self.act({"do": "rowButton", "index": index["c"]})
        wait_for(lambda: self.row(index["c"])["button"] == "stop", what="the third download running")
        part = [n for n in os.listdir(self.saves) if n.endswith(".part")]
        self.assertEqual(len(part), 1, os.listdir(self.saves))
        self.menu(index["c"], "Delete the Record")
        wait_for(lambda: not os.path.exists(os.path.join(self.saves, part[0])), what="the partial file removed")
        release.set()
        wait_for(lambda: cut, what="the origin's connection closed by the program")
        time.sleep(0.5)
        self.assertEqual(sorted(os.listdir(self.saves)), ["clip (1).mp4", "clip.mp4"])

        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=30), 0)

    def test_a_download_says_why_it_failed(self):
        # A save folder that takes no file (under a plain file) is named before the server is asked.
        plain = os.path.join(self.home, "plain")
        with open(plain, "w") as f:
            f.write("x")
        folder = os.path.join(plain, "videos")
        self.write_settings("UiConfig", {"language": self.language, "imageFileSavingPath": folder})
        origin = Origin({"/clip.mp4": lambda h: reply(h, 200, b"\x01" * 3000, {"Content-Type": "video/mp4"})})
        self.addCleanup(origin.close)
        self.write_config(startup=True)
        process = self.start()
        wait_port(self.port, timeout=30)
        self.wait_rows(lambda r: r["idle"] == "Listening...", "Listening...", timeout=30)
        self.assertEqual(self.curl(origin.url("/clip.mp4")), "200")
        self.wait_rows(lambda r: len(r["rows"]) == 1, "the video row")
        asked = len(origin.requests)
        self.act({"do": "rowButton", "index": 0})
        reason = "The folder cannot be written: " + folder
        failed = wait_for(lambda: self.row(0)["downloadError"] and self.lines("row")[-1], what="the reason on the row")
        self.assertEqual((failed["downloadError"], failed["button"]), (reason, "download"), failed)
        self.assertIn(reason, self.toasts())
        self.assertEqual(self.lines("download", status="failed")[-1]["reason"], reason)
        self.assertEqual(len(origin.requests), asked, "the server is not asked")

        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=30), 0)



@unittest.skipUnless(NEEDS and shutil.which("xdotool") and shutil.which("xprop"),
                     "needs Xvfb, curl, certutil, gsettings, xdotool, xprop and the program")
class SearchBarAndFrameTest(MainWindowCase):
    def bar(self):
        return self.lines("searchbar")[-1]

    def visible(self):
        return bool(self.xdotool("search", "--onlyvisible", "--name", "^Lumiqo$").strip())

    def xprop(self, xid, name):
        """A property of the window `xid` as xprop prints it."""
        return subprocess.run(["xprop", "-id", xid, name], env=self.display.env(), capture_output=True,
                              text=True).stdout

    def test_notices_port_certificate_and_start_stop(self):
        notices = [{"text": "first notice", "url": "http://127.0.0.1/one"},
                   {"text": "hidden notice", "show": False},
                   {"text": "third notice"}]
        origin = Origin({"/notices": lambda h: reply(h, 200, json.dumps(notices).encode(),
                                                     {"Content-Type": "application/json"})})
        self.addCleanup(origin.close)
        self.env["LUMIQO_ENDPOINT_NOTICES"] = origin.url("/notices")
        self.write_config(startup=True, system_proxy=True)
        process = self.start()
        wait_port(self.port, timeout=30)
        wait_for(lambda: self.bar()["running"], what="the dot running")
        self.assertEqual(self.bar()["address"], f"Local Proxy Listening 127.0.0.1:{self.port}")
        self.assertEqual((self.bar()["ssl"], self.bar()["sslTooltip"]), (False, "SSL not enabled"))
        wait_for(lambda: self.proxy_mode() == "'manual'", what="the system proxy on")

        # The ticker steps through the shown notices and back to the first.
        # A step every 3 s: the hidden notice is an empty line of its own between the two others,
        # and after the last line the ticker is back at the first.
        wait_for(lambda: (0, "first notice") in [(t["line"], t["text"]) for t in self.lines("ticker")], timeout=30,
                 what="the ticker back at its first notice")
        steps = [(t["line"], t["text"]) for t in self.lines("ticker")]
        self.assertEqual(steps[:3], [(1, ""), (2, "third notice"), (0, "first notice")])
        self.assertNotIn("hidden notice", [text for _, text in steps])

        # The port dialog moves the running server to the new port, the label and the system proxy
        # with it.
        other = reserved_port(self)
        self.act({"do": "portDialog", "port": other})
        wait_for(lambda: port_open(other), what="the server on the new port")
        # While the server moves, the label shows the new port before the dot is running again.
        wait_for(lambda: self.bar()["address"].endswith(f":{other}") and self.bar()["running"],
                 what="the new port on the label and the dot running")
        self.assertFalse(port_open(self.port))
        wait_for(lambda: self.proxy_mode() == "'manual'" and self.system_proxy_port() == other,
                 what="the system proxy on the new port")

        # Stop stops while the root certificate is not trusted; only Start asks for it first.
        self.act({"do": "startStop"})
        wait_for(lambda: not self.bar()["running"], what="the dot stopped")
        wait_for(lambda: not port_open(other), what="the port closed")
        self.assertEqual(self.proxy_mode(), "'none'")
        self.assertEqual([d for d in self.lines("dialog") if d["title"] == "Certificate Settings"], [])
        self.assertIn("Stopped successfully", [t["text"] for t in self.lines("toast")])
        self.act({"do": "startStop"})
        wait_for(lambda: [d for d in self.lines("dialog") if d["open"] and d["title"] == "Certificate Settings"],
                 what="the certificate dialog")
        self.assertFalse(self.bar()["running"])
        self.assertFalse(port_open(other))
        self.act({"key": "Escape"})

        # Start/Stop checks the certificate: once trusted, the indicator turns to enabled.
        self.trust_root()
        self.act({"do": "startStop"})
        wait_for(lambda: self.bar()["running"], what="the dot running again")
        wait_port(other, timeout=20)
        wait_for(lambda: self.bar()["ssl"], what="the certificate indicator enabled")
        self.assertEqual(self.bar()["sslTooltip"], "SSL enabled")

        # Repair Network: the proxy stops, the system proxy is off, and it says so.
        wait_for(lambda: self.proxy_mode() == "'manual'", what="the system proxy on again")
        self.act({"do": "repair"})
        self.assertIn("Have been repaired success", [t["text"] for t in self.lines("toast")])
        self.assertEqual(self.proxy_mode(), "'none'")
        self.assertFalse(self.bar()["running"])

        # The title bar's Exit: the proxy stops and the system proxy goes back before the window goes.
        self.act({"do": "startStop"})
        wait_for(lambda: self.proxy_mode() == "'manual'", what="the system proxy on once more")
        self.act({"do": "windowButton", "button": "exit"}, ok=False)
        self.assertEqual(process.wait(timeout=30), 0)
        self.assertFalse(port_open(other))
        self.assertEqual(self.proxy_mode(), "'none'")

    def test_frame_tray_and_exit(self):
        # A window placed before (a first start opens maximised, and a maximised window's place is
        # not kept).
        self.write_settings("UiConfig", {"language": "en", "windowPosition": {"dx": 200.0, "dy": 150.0}})
        origin = Origin({"/notices": lambda h: reply(h, 500, b"down")})
        self.addCleanup(origin.close)
        self.env["LUMIQO_ENDPOINT_NOTICES"] = origin.url("/notices")
        self.write_config(startup=True, system_proxy=True)
        process = self.start()
        wait_port(self.port, timeout=30)
        wait_for(lambda: self.lines("tray"), what="the tray")
        self.assertEqual(self.lines("tray")[-1]["menu"], ["About", "Exit"])
        wait_for(lambda: self.proxy_mode() == "'manual'", what="the system proxy on")
        wait_for(self.visible, what="the window shown")

        xid = self.xdotool("search", "--onlyvisible", "--name", "^Lumiqo$").split()[0]
        # The window has no frame of the system's (its own title bar) and carries the application's
        # icon, which it is given just after its first paint.
        hints = [int(v, 16) for v in self.xprop(xid, "_MOTIF_WM_HINTS").split("=")[1].split(",")]
        self.assertTrue(hints[0] & 2 and hints[2] == 0, hints)
        wait_for(lambda: "Icon (" in self.xprop(xid, "_NET_WM_ICON")[:200], what="the window's icon")

        # Moved and resized, the window's place is kept.
        settings = os.path.join(self.settings, "UiConfig")
        self.xdotool("windowmove", xid, "40", "50", check=True)
        wait_for(lambda: '"windowPosition":{"dx":40.0,"dy":50.0}' in self.read(settings), what="the saved position")
        self.xdotool("windowsize", xid, "1000", "600", check=True)
        wait_for(lambda: '"windowSize":{"width":1000.0,"height":600.0}' in self.read(settings), what="the saved size")
        # Close hides the window while the tray is there; its left click brings it back.
        self.act({"do": "windowButton", "button": "close"})
        wait_for(lambda: not self.visible(), what="the window hidden")
        self.assertTrue(port_open(self.port))
        self.act({"do": "tray", "click": "left"})
        wait_for(self.visible, what="the window back")

        # About from the tray twice: one dialog.
        self.act({"do": "tray", "entry": "About"})
        self.act({"do": "tray", "entry": "About"})
        time.sleep(0.5)
        opened = [d for d in self.lines("dialog") if d["open"]]
        self.assertEqual(len(opened), 1, opened)

        self.assertEqual(self.lines("ticker"), [], "no notice after a failed fetch")

        # Tray Exit: the proxy stops and the system proxy goes back before the window goes.
        self.act({"do": "tray", "entry": "Exit"}, ok=False)
        self.assertEqual(process.wait(timeout=30), 0)
        self.assertFalse(port_open(self.port))
        self.assertEqual(self.proxy_mode(), "'none'")


    def test_not_started_then_started_and_settings(self):
        self.write_config(startup=False)
        process = self.start()
        self.wait_rows(lambda r: r["idle"] == "No Start...", "No Start... before Start")
        self.assertFalse(self.bar()["running"])
        self.trust_root()
        self.act({"do": "startStop"})
        wait_port(self.port, timeout=20)
        self.wait_rows(lambda r: r["idle"] == "Listening...", "Listening... after Start")
        wait_for(lambda: self.bar()["running"], what="the dot running")
        # Settings in the title bar opens the Preferences.
        self.act({"do": "windowButton", "button": "settings"})
        wait_for(lambda: [d for d in self.lines("dialog") if d["open"] and d["title"] == "Preferences"],
                 what="the Preferences")
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=30), 0)
        self.assertFalse(port_open(self.port))


if __name__ == "__main__":
    unittest.main()
