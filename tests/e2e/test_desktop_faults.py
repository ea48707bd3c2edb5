"""The desktop program under faults, from outside: signals from a closed terminal, a killed window,
hostile captured files and update documents, full and read-only disks, two starts at once and
settings files of a newer version. Each test runs the real program on a virtual display with a
throw-away home (GNOME proxy settings in a keyfile) and looks at what is left on disk."""
import json
import os
import signal
import subprocess
import threading
import time
import unittest

from app_harness import AppCase, have, port_open, wait_for
from harness import Origin, reply, wait_port


def live_stream(handler, stop):
    """A never-ending FLV live stream made by ffmpeg at twenty times its pace (a reader sees its
    first seconds at once), until `stop` is set."""
    source = subprocess.Popen(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-readrate", "20", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10",
         "-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-f", "flv", "pipe:1"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        handler.send_response(200)
        handler.send_header("Content-Type", "video/x-flv")
        handler.send_header("Connection", "close")
        handler.end_headers()
        while not stop.is_set():
            chunk = source.stdout.read(4096)
            if not chunk:
                break
            handler.wfile.write(chunk)
            handler.wfile.flush()
    except OSError:
        pass
    finally:
        source.kill()
        source.wait()
        source.stdout.close()
        handler.close_connection = True


def held_body(handler, stop, size=64 << 20, sent=1 << 20):
    """A long file whose first megabyte comes at once and whose rest waits for `stop`."""
    try:
        handler.send_response(200)
        handler.send_header("Content-Type", "video/mp4")
        handler.send_header("Content-Length", str(size))
        handler.end_headers()
        handler.wfile.write(b"\0" * sent)
        handler.wfile.flush()
        stop.wait(60)
    except OSError:
        pass
    handler.close_connection = True


def children_named(pid, name):
    """The processes whose parent is `pid` and whose program is `name`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == pid and comm == name:
            found.append(int(entry))
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def streams_of(path):
    """The kinds of the streams ffprobe reads from a file ([] for none, or no file)."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", path],
                         capture_output=True, text=True)
    return [line for line in out.stdout.split() if line]


class FaultCase(AppCase):
    def setUp(self):
        self.make_home("lumiqo-faults-")
        self.saves = os.path.join(self.home, "saves")
        os.makedirs(self.saves)
        self.open_actions()

    def start(self, server=None, ui=None, env=None, **extra):
        self.write_settings("localServerConfig", {"port": self.port, **(server or {})})
        self.write_settings("UiConfig", {"language": "en", "imageFileSavingPath": self.saves, **(ui or {})})
        self.log = open(os.path.join(self.home, "stderr.log"), "wb")
        self.addCleanup(self.log.close)
        process = self.launch(env=env or self.display_env(LUMIQO_TEST_ACTIONS=self.actions, **extra),
                              stderr=self.log)
        self.wait_line("window")
        return process

    def curl(self, url, *args):
        return subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-x",
                               f"http://127.0.0.1:{self.port}", *args, url], capture_output=True, text=True).stdout

    def row_index(self, url):
        """The place of `url` in the capture list once it is shown there."""
        def find():
            rows = self.lines("rows")
            if not rows:
                return None
            urls = [r["url"] for r in rows[-1]["rows"]]
            return urls.index(url) + 1 if url in urls else None
        return wait_for(find, what=f"the row of {url}") - 1


@unittest.skipUnless(have("Xvfb", "curl", "gsettings", "ffmpeg", "ffprobe"),
                     "needs Xvfb, curl, gsettings, ffmpeg, ffprobe and the built program")
class SignalTest(FaultCase):
    """A closed terminal (SIGHUP) or SIGQUIT ends the program as SIGTERM does; a killed window
    leaves no ffmpeg behind."""

    def live_origin(self):
        stop = threading.Event()
        self.addCleanup(stop.set)
        origin = Origin({"/pull-flv/live.flv": lambda h: live_stream(h, stop),
                         "/big.mp4": lambda h: held_body(h, stop)})
        self.addCleanup(origin.close)
        return origin

    def start_recording(self, origin):
        """Captures the live stream, shows it in the pane and presses the record button; gives the
        recording ffmpeg's pid."""
        live = origin.url("/pull-flv/live.flv")
        self.curl(live, "--max-time", "1")
        self.act({"do": "row", "index": self.row_index(live)})
        self.act({"do": "click", "name": "recordButton"})
        return wait_for(lambda: (children_named(self.process.pid, "ffmpeg") or [None])[0], what="the recording")

    def recordings(self):
        folder = os.path.join(self.saves, "Rec")
        return [os.path.join(folder, name) for name in os.listdir(folder)] if os.path.isdir(folder) else []

    def test_sighup_and_sigquit_run_the_exit_routine(self):
        for stop in (signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=stop.name):
                origin = self.live_origin()
                self.process = self.start(server={"startup": True, "enableSystemProxy": True})
                wait_port(self.port, timeout=30)
                wait_for(lambda: self.proxy_mode() == "'manual'", what="the system proxy switched on")
                recorder = self.start_recording(origin)
                # A download under way: its bytes wait in a ".part" beside the target.
                big = origin.url("/big.mp4")
                self.curl(big, "--max-time", "1")
                self.act({"do": "rowButton", "index": self.row_index(big)})
                wait_for(lambda: any(n.endswith(".part") for n in os.listdir(self.saves)), what="the download")
                token = os.path.join(self.settings, "windows.token")
                self.assertTrue(os.path.exists(token))
                time.sleep(2)  # the recording gets a few frames

                self.process.send_signal(stop)
                self.assertEqual(self.process.wait(timeout=30), 0)
                self.assertEqual(self.lines("exit"), [{"kind": "exit", "code": 0}])
                self.assertFalse(alive(recorder), "the recording's ffmpeg outlived the window")
                self.assertEqual([n for n in os.listdir(self.saves) if n.endswith(".part")], [])
                self.assertFalse(os.path.exists(token))
                self.assertFalse(port_open(self.port))
                self.assertEqual(self.proxy_mode(), "'none'")
                # The recording was told to finish its file: it holds the stream.
                files = self.recordings()
                self.assertEqual(len(files), 1, files)
                self.assertEqual(streams_of(files[0]), ["video"])
                self.assertEqual([(l["task"], l["output"]) for l in self.lines("ffmpeg")], [("record", files[0])])
            self.doCleanups()
            self.setUp()

    def test_a_killed_window_leaves_no_ffmpeg_behind(self):
        origin = self.live_origin()
        self.process = self.start(server={"startup": True})
        wait_port(self.port, timeout=30)
        recorder = self.start_recording(origin)
        time.sleep(2)
        self.process.kill()
        self.process.wait(timeout=10)
        # The child is told to end with its parent and finishes its file as it ends.
        wait_for(lambda: not alive(recorder), timeout=15, what="the recording's end")
        files = self.recordings()
        self.assertEqual(len(files), 1, files)
        self.assertEqual(streams_of(files[0]), ["video"])


if __name__ == "__main__":
    unittest.main()
