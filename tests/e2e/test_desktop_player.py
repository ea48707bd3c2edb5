"""The preview pane from outside: the desktop program on a virtual display captures a picture and
then a video that curl fetches through its proxy from a loopback origin; the pane shows the
picture, then plays the video, which its origin serves only with the referer that curl sent."""
import os
import subprocess
import unittest

from app_harness import AppCase, have, wait_for
from harness import Origin, reply, wait_port


def make_media(folder):
    """A PNG and a four-second mp4 made with ffmpeg's lavfi sources."""
    picture = os.path.join(folder, "pic.png")
    clip = os.path.join(folder, "clip.mp4")
    quiet = ["ffmpeg", "-v", "error", "-nostdin", "-y"]
    subprocess.run(quiet + ["-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1", picture], check=True)
    subprocess.run(quiet + ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=15", "-f", "lavfi", "-i",
                            "sine=frequency=440", "-t", "4", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                            "yuv420p", "-c:a", "aac", "-movflags", "+faststart", clip], check=True)
    with open(picture, "rb") as f:
        png = f.read()
    with open(clip, "rb") as f:
        mp4 = f.read()
    return png, mp4


def mapped(process):
    """The names of the shared libraries the running program has loaded."""
    with open(f"/proc/{process.pid}/maps") as f:
        return {os.path.basename(line.split()[-1]) for line in f if ".so" in line}


def players(libraries):
    """Of the loaded libraries, the player's and Qt Multimedia's, without their versions."""
    return sorted(name.split(".so")[0] for name in libraries if name.startswith(("libapp_player.", "libQt6Multimedia")))


@unittest.skipUnless(have("Xvfb", "ffmpeg"), "needs Xvfb, ffmpeg and the built program")
class PreviewPaneTest(AppCase):
    def setUp(self):
        self.make_home("lumiqo-player-", server={"startup": True, "enableSystemProxy": False})
        self.open_actions()

    def rows(self):
        shown = self.lines("rows")
        return [r["url"] for r in shown[-1]["rows"]] if shown else []

    def curl(self, url, referer=None):
        args = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20", "-x",
                f"http://127.0.0.1:{self.port}", url]
        if referer:
            args += ["-e", referer]
        return subprocess.run(args, capture_output=True, text=True, check=True).stdout

    def test_the_pane_shows_the_picture_then_plays_the_video(self):
        png, mp4 = make_media(self.home)
        refused = []

        def picture(handler):
            reply(handler, 200, png, {"Content-Type": "image/png"})

        def video(handler):
            # Served only with the referer curl sends: the address itself.
            if handler.headers.get("Referer") != origin.url("/clip.mp4"):
                refused.append(dict(handler.headers))
                reply(handler, 403, b"no referer")
                return
            reply(handler, 200, mp4, {"Content-Type": "video/mp4"})

        origin = Origin({"/pic.png": picture, "/clip.mp4": video})
        self.addCleanup(origin.close)

        process = self.launch(actions=self.actions)
        self.wait_line("window", timeout=20)
        wait_port(self.port, timeout=30)
        # The window is up with nothing to play: neither the player's library nor Qt Multimedia is
        # loaded.
        self.assertIn("libapp.so", mapped(process))
        self.assertEqual(players(mapped(process)), [])

        # The capture list shows videos first: the clip's row goes to the pane when it is clicked,
        # then the picture's under the image filter.
        self.assertEqual(self.curl(origin.url("/pic.png")), "200")
        self.assertEqual(self.curl(origin.url("/clip.mp4"), referer=origin.url("/clip.mp4")), "200")
        self.act({"do": "filter", "content": "image"})
        wait_for(lambda: self.rows() == [origin.url("/pic.png")], what="the picture's row")
        self.act({"do": "row", "index": 0})
        wait_for(lambda: [l for l in self.lines("pane") if l["content"] == "image"], what="the picture in the pane")
        self.act({"do": "filter", "content": "video"})
        wait_for(lambda: self.rows() == [origin.url("/clip.mp4")], what="the clip's row")
        self.act({"do": "row", "index": 0})
        wait_for(lambda: [l for l in self.lines("pane") if l["content"] == "video"], what="the video in the pane")
        wait_for(lambda: [l for l in self.lines("player") if l["state"] == "playing" and l["positionMs"] > 0],
                 timeout=30, what="the video playing")
        self.assertEqual(players(mapped(process)),
                         ["libQt6Multimedia", "libQt6MultimediaWidgets", "libapp_player"])

        self.screenshot(os.path.join(self.home, "player.png"))

        panes = [(l["content"], l["url"]) for l in self.lines("pane")]
        self.assertEqual(panes[0], ("hint", None))
        # A new filter empties the pane in between.
        self.assertEqual([p for p in panes if p[0] != "hint"],
                         [("image", origin.url("/pic.png")), ("video", origin.url("/clip.mp4"))])
        self.assertEqual(refused, [], "every request for the video carried its referer")

        self.end(process, timeout=20)


if __name__ == "__main__":
    unittest.main()
