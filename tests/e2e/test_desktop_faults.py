"""The desktop program under faults, from outside: signals from a closed terminal, a killed window,
hostile captured files and update documents, full and read-only disks, two starts at once and
settings files of a newer version. Each test runs the real program on a virtual display with a
throw-away home (GNOME proxy settings in a keyfile) and looks at what is left on disk."""
import base64
import json
import os
import random
import signal
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

from app_harness import LUMIQO, AppCase, have, port_open, program_env, wait_for
from harness import HttpsOrigin, Origin, ReservedPort, TestAuthority, json_lines, reply, wait_port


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
        try:
            self.wait_line("window")
        except AssertionError:
            self.log.flush()
            raise AssertionError("no window; the program wrote:\n" + read_text(self.log.name)[-3000:]
                                 + "\njournal:\n" + (read_text(self.journal)[-3000:] if os.path.exists(self.journal) else ""))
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


def read_text(path):
    with open(path) as f:
        return f.read()


def fill(folder):
    """Writes a file into `folder` until its file system is full."""
    with open(os.path.join(folder, "filler"), "wb") as f:
        try:
            while True:
                f.write(b"\0" * 65536)
                f.flush()
        except OSError:
            pass


def curl_https(proxy_port, url, ca):
    """The status of `url` fetched through the proxy with only `ca` trusted ("000": no answer)."""
    return subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", "--cacert", ca,
                           "-x", f"http://127.0.0.1:{proxy_port}", url], capture_output=True, text=True).stdout


@unittest.skipUnless(have("Xvfb", "curl", "gsettings", "openssl", "mount") and os.geteuid() == 0,
                     "needs root (for a tmpfs), Xvfb, curl, gsettings, openssl and the built program")
class FullDiskTest(FaultCase):
    """A home on a full file system: every failed write is told once, the start says that HTTPS is
    not decrypted and passes it through untouched, and once there is room again everything works."""

    def full_home(self):
        home = os.path.join(self.home, "full")
        os.makedirs(home)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m,mode=0700", "tmpfs", home], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", home])
        return home

    def test_a_full_home_is_told_once_per_cause_and_https_passes_through(self):
        authority = TestAuthority()
        self.addCleanup(authority.cleanup)
        cert, key = authority.issue(["localhost"])
        origin = HttpsOrigin({"/": lambda h: reply(h, body=b"real")}, cert, key)
        self.addCleanup(origin.close)

        home = self.full_home()
        settings = os.path.join(home, ".Lumiqo")
        os.makedirs(settings)
        with open(os.path.join(settings, "localServerConfig"), "w") as f:
            json.dump({"port": self.port, "startup": True, "enableSystemProxy": False}, f)
        with open(os.path.join(settings, "UiConfig"), "w") as f:
            json.dump({"language": "en", "imageFileSavingPath": self.saves}, f)
        fill(home)
        self.log = open(os.path.join(self.home, "stderr.log"), "wb")
        self.addCleanup(self.log.close)
        # The program trusts the test origins' authority upstream.
        process = self.launch(env=program_env(home, self.display.name, self.journal, LUMIQO_TEST_ACTIONS=self.actions,
                                              SSL_CERT_FILE=authority.cert), stderr=self.log)
        self.wait_line("window")
        wait_port(self.port, timeout=30)

        # The start says what it could not do instead of "Started successfully".
        started = wait_for(lambda: [t for t in self.lines("toast") if t["text"].startswith("Started")], timeout=30,
                           what="the start's toast")
        self.assertEqual(len(started), 1, started)
        self.assertTrue(started[0]["text"].startswith("Started, but without a root certificate HTTPS is not decrypted: "),
                        started[0])
        self.assertIn("No space left on device", started[0]["text"])
        self.wait_line("writeFailure", cause="authority")
        # HTTPS goes through untouched: the client sees the origin's own certificate.
        self.assertEqual(curl_https(self.port, origin.url("/"), authority.cert), "200")

        # A port change takes effect, and the user is told that it is not saved: once for two.
        with ReservedPort() as first, ReservedPort() as second:
            self.act({"do": "portDialog", "port": first})
            self.wait_line("server", running=True, port=first)
            self.act({"do": "portDialog", "port": second})
            self.wait_line("server", running=True, port=second)
            notice = self.wait_line("writeFailure", cause="proxySettings")
            self.assertEqual(notice["path"], os.path.join(settings, "localServerConfig"))
            self.assertEqual(notice["reason"], "No space left on device")
            self.assertTrue([t for t in self.lines("toast")
                             if t["text"].startswith("The proxy settings (port and others) could not be saved")])
            time.sleep(1)
            self.assertEqual(len(self.lines("writeFailure", cause="proxySettings")), 1)
            # The restarts on the new ports do not say again what the first start said, which
            # would cover the notice that the port is not saved.
            self.assertEqual([t for t in self.lines("toast") if t["text"].startswith("Started")], started)

            # Room again: the next save goes through, and within the retry HTTPS is decrypted with
            # the authority now on disk.
            os.remove(os.path.join(home, "filler"))
            self.act({"do": "portDialog", "port": first})
            wait_for(lambda: len(self.lines("server", running=True, port=first)) == 2, what="the move back")
            wait_for(lambda: json.loads(read_text(os.path.join(settings, "localServerConfig")))["port"] == first,
                     what="the port saved")
            root = os.path.join(home, ".local", "share", "Lumiqo", "Lumiqo", "Lumiqo.crt")
            wait_for(lambda: curl_https(first, origin.url("/"), authority.cert) == "000", timeout=30,
                     what="HTTPS decrypted again")
            self.assertTrue(os.path.exists(root))
            self.assertEqual(curl_https(first, origin.url("/"), root), "200")
            self.end(process)


@unittest.skipUnless(have("Xvfb", "curl", "gsettings", "openssl"), "needs Xvfb, curl, gsettings, openssl and the built program")
class TwoStartsTest(FaultCase):
    """Two main windows started together on a fresh home make one root authority, and the one that
    runs the proxy signs with the key whose certificate is on disk. Either both come up (one finds
    the port taken) or the later one finds the earlier one's window and brings it to the front."""

    RUNS = 12

    def test_two_windows_started_together_make_one_authority(self):
        authority = TestAuthority()
        self.addCleanup(authority.cleanup)
        cert, key = authority.issue(["localhost"])
        origin = HttpsOrigin({"/": lambda h: reply(h, body=b"real")}, cert, key)
        self.addCleanup(origin.close)
        for run in range(self.RUNS):
            with self.subTest(run=run):
                home = tempfile.mkdtemp(prefix="lumiqo-two-")
                self.addCleanup(shutil.rmtree, home, True)
                settings = os.path.join(home, ".Lumiqo")
                os.makedirs(settings)
                with open(os.path.join(settings, "localServerConfig"), "w") as f:
                    json.dump({"port": self.port, "startup": True, "enableSystemProxy": False}, f)
                with open(os.path.join(settings, "UiConfig"), "w") as f:
                    json.dump({"language": "en", "imageFileSavingPath": self.saves}, f)
                journals = [os.path.join(home, f"journal-{i}.jsonl") for i in range(2)]
                processes = [self.launch(env=program_env(home, self.display.name, journal, SSL_CERT_FILE=authority.cert))
                             for journal in journals]
                try:
                    self.check_one_authority(home, journals, origin)
                finally:
                    for process in processes:
                        if process.poll() is None:
                            process.send_signal(signal.SIGTERM)
                        self.assertEqual(process.wait(timeout=30), 0)

    def check_one_authority(self, home, journals, origin):
        """The authority on disk is the first one made, and the running proxy's leaves verify against it."""
        root = os.path.join(home, ".local", "share", "Lumiqo", "Lumiqo", "Lumiqo.crt")
        first = wait_for(lambda: os.path.exists(root) and read_text(root), timeout=30, what="the root certificate")
        # Both have made their start: one got the port; the other says it is taken, or it ended
        # after bringing the first to the front.
        def outcome(journal):
            lines = json_lines(journal) if os.path.exists(journal) else []
            for line in lines:
                if line["kind"] == "server" and line["running"]:
                    return "running"
                if line["kind"] == "toast" and line["text"].startswith("Startup failed"):
                    return "second"
            if lines and lines[-1]["kind"] == "exit" and not any(l["kind"] == "window" for l in lines):
                return "second"
            return None
        try:
            outcomes = wait_for(lambda: all(map(outcome, journals)) and sorted(map(outcome, journals)), timeout=30,
                                what="both starts")
        except AssertionError:
            said = [[l for l in json_lines(j) if l["kind"] in ("server", "toast", "exit")] if os.path.exists(j) else None
                    for j in journals]
            raise AssertionError(f"both starts not seen; the journals say {said}")
        self.assertEqual(outcomes, ["running", "second"])
        journals = [j for j in journals if any(l["kind"] == "window" for l in json_lines(j))]
        for journal in journals:
            wait_for(lambda: any(l["kind"] == "searchbar" for l in json_lines(journal)), what="the search bar")
        wait_port(self.port, timeout=30)
        # Every leaf the running proxy makes verifies against the file on disk, which is
        # the one that appeared first.
        self.assertEqual(curl_https(self.port, origin.url("/"), root), "200")
        self.assertEqual(read_text(root), first)


def png_bytes(path):
    """A small red PNG written to `path` by ffmpeg; its bytes."""
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=red:size=16x16",
                    "-frames:v", "1", path], check=True)
    with open(path, "rb") as f:
        return f.read()


@unittest.skipUnless(have("Xvfb", "curl", "gsettings", "ffmpeg", "strace"),
                     "needs Xvfb, curl, gsettings, ffmpeg, strace and the built program")
class HostileSvgTest(FaultCase):
    """A captured SVG that names a file on disk is drawn in its row and in the preview pane without
    the program ever opening that file (strace watches every open)."""

    def test_a_captured_svg_never_opens_the_files_it_names(self):
        secret = os.path.join(self.home, "secret-picture.png")
        png_bytes(secret)
        def document(href):
            return ('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="40" '
                    f'height="40"><rect width="40" height="40" fill="#0a0"/><image width="40" height="40" xlink:href="{href}"/>'
                    '</svg>').encode()
        named = document(secret)
        nested = document("data:image/svg+xml;base64," + base64.b64encode(named).decode())
        routes = {
            "/named.svg": lambda h: reply(h, 200, named, {"Content-Type": "image/svg+xml"}),
            "/nested.svg": lambda h: reply(h, 200, nested, {"Content-Type": "image/svg+xml"}),
            # An SVG said to be a PNG reaches the raster path.
            "/disguised.png": lambda h: reply(h, 200, named, {"Content-Type": "image/png"}),
        }
        origin = Origin(routes)
        self.addCleanup(origin.close)
        self.write_settings("localServerConfig", {"port": self.port, "startup": True, "enableSystemProxy": False})
        self.write_settings("UiConfig", {"language": "en", "imageFileSavingPath": self.saves})
        trace = os.path.join(self.home, "opens.log")
        env = self.display_env(LUMIQO_TEST_ACTIONS=self.actions)
        tracer = self.spawn(["strace", "-f", "-qq", "-e", "trace=open,openat,openat2,creat", "-e", "signal=none",
                             "-o", trace, LUMIQO], env)
        self.wait_line("window", timeout=90)
        wait_port(self.port, timeout=60)
        self.act({"do": "filter", "content": "image"})
        urls = [origin.url(path) for path in routes]
        for url in urls:
            self.assertEqual(self.curl(url), "200")
        for url in urls:
            index = self.row_index(url)
            def drawn(index=index):
                self.act({"do": "rowState", "index": index})
                row = self.lines("row")[-1]
                return row if row["loaded"] != "loading" else None
            row = wait_for(drawn, timeout=60, what=f"the picture of {url}")
            self.assertEqual(row["loaded"], "shown", row)
            self.act({"do": "row", "index": index}, timeout=60)
            wait_for(lambda: [l for l in self.lines("pane") if l["url"] == url and l["content"] == "image"], timeout=60,
                     what=f"{url} in the pane")
        time.sleep(1)  # the pane draws what it loaded
        program = wait_for(lambda: (children_named(tracer.pid, "Lumiqo") or [None])[0], what="the traced program")
        os.kill(program, signal.SIGTERM)
        self.assertEqual(tracer.wait(timeout=60), 0)
        opens = read_text(trace)
        self.assertIn("UiConfig", opens)  # the trace saw the program's own opens
        self.assertEqual([line for line in opens.splitlines() if "secret-picture" in line], [])


@unittest.skipUnless(have("Xvfb", "gsettings") and os.geteuid() == 0, "needs root, Xvfb and the built program")
class WebCaptureAsRootTest(FaultCase):
    """As root without the browser engine's sandbox switch, the web-page capture says why it cannot
    open instead of starting a browser that refuses to run and takes the window down."""

    def test_the_web_capture_button_tells_root_why_it_cannot_open(self):
        env = self.display_env(LUMIQO_TEST_ACTIONS=self.actions)
        for switch in ("QTWEBENGINE_DISABLE_SANDBOX", "QTWEBENGINE_CHROMIUM_FLAGS"):
            env.pop(switch, None)
        process = self.start(server={"startup": True, "enableSystemProxy": False}, env=env)
        self.wait_line("server", running=True)
        self.act({"do": "webCapture"})
        dialog = self.wait_line("dialog", open=True, title="The built-in browser cannot open")
        self.assertIn("QTWEBENGINE_DISABLE_SANDBOX=1", dialog["text"])
        time.sleep(2)
        self.assertIsNone(process.poll())
        self.assertEqual(self.lines("page"), [])
        self.end(process)


def aged(path, seconds=600):
    """Sets the file's times `seconds` into the past."""
    then = time.time() - seconds
    os.utime(path, (then, then))


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(value, f)


@unittest.skipUnless(have("Xvfb", "gsettings"), "needs Xvfb, gsettings and the built program")
class HomeFilesTest(FaultCase):
    """What the program finds in a home of an earlier run: folders others may read are made private,
    the leftovers of interrupted saves and the files no rule or script names go, and settings keys of
    a newer version survive the program's own saves."""

    def support(self):
        return os.path.join(self.home, ".local", "share", "Lumiqo", "Lumiqo")

    def test_folders_are_made_private_and_leftovers_go(self):
        support = self.support()
        os.makedirs(os.path.join(self.settings, "rewrite"))
        os.makedirs(os.path.join(support, "scripts"))
        for folder in (self.settings, support):
            os.chmod(folder, 0o755)
        kept_items = os.path.join(self.settings, "rewrite", "KeptKeptKeptKept.json")
        orphan_items = os.path.join(self.settings, "rewrite", "GoneGoneGoneGone.json")
        write_json(kept_items, [])
        write_json(orphan_items, [])
        write_json(os.path.join(self.settings, "request_rewrite.json"), {"enabled": True, "rules": [
            {"enabled": True, "name": "kept", "url": "https://kept.test/*", "type": "responseReplace",
             "rewritePath": "\\rewrite\\KeptKeptKeptKept.json"}]})
        kept_script = os.path.join(support, "scripts", "KeptKeptKeptKept.js")
        orphan_script = os.path.join(support, "scripts", "GoneGoneGoneGone.js")
        for path in (kept_script, orphan_script):
            with open(path, "w") as f:
                f.write("async function onRequest(context, request) { return request; }\n")
        write_json(os.path.join(support, "script.json"), {"enabled": True, "list": [
            {"enabled": True, "name": "kept", "url": "*", "scriptPath": "\\scripts\\KeptKeptKeptKept.js"}]})
        leftovers = [os.path.join(self.settings, "UiConfig.tmp-Ab3dEf9h"),
                     os.path.join(self.settings, "rewrite", "KeptKeptKeptKept.json.tmp-00000000"),
                     os.path.join(support, "script.json.tmp-zzzzzzzz")]
        for path in leftovers:
            with open(path, "w") as f:
                f.write("half a save")
        for path in leftovers + [kept_items, orphan_items, kept_script, orphan_script]:
            aged(path)

        process = self.start()
        wait_for(lambda: all(os.stat(f).st_mode & 0o777 == 0o700 for f in (self.settings, support)),
                 what="private folders")
        wait_for(lambda: not any(os.path.exists(p) for p in leftovers + [orphan_items, orphan_script]),
                 what="the leftovers gone")
        for path in (kept_items, kept_script):
            self.assertTrue(os.path.exists(path), path)
        self.end(process)

    def test_keys_of_a_newer_version_survive_the_programs_saves(self):
        os.makedirs(self.settings)
        ui = {"language": "en", "imageFileSavingPath": self.saves, "futureUi": {"nested": [1, 2]}}
        server = {"port": self.port, "enableSystemProxy": False, "futureServer": "x",
                  "externalProxy": {"enabled": False, "host": "10.9.9.9", "port": 3128, "futureProxy": True}}
        write_json(os.path.join(self.settings, "UiConfig"), ui)
        write_json(os.path.join(self.settings, "localServerConfig"), server)
        # An entry of an older form is converted, and the rule file written, as the store loads.
        write_json(os.path.join(self.settings, "request_rewrite.json"), {"enabled": True, "futureRules": 7, "rules": [
            {"enabled": True, "name": "old", "url": "https://old.test/*", "requestBody": "body", "futureRule": "r"}]})
        self.log = open(os.path.join(self.home, "stderr.log"), "wb")
        self.addCleanup(self.log.close)
        process = self.launch(env=self.display_env(LUMIQO_TEST_ACTIONS=self.actions), stderr=self.log)
        self.wait_line("window")
        with ReservedPort() as other:
            self.act({"do": "portDialog", "port": other})  # the engine's settings are written
            def saved():
                written = json.loads(read_text(os.path.join(self.settings, "localServerConfig")))
                return written["port"] == other and written
            written = wait_for(saved, what="the new port saved")
        self.assertEqual(written["futureServer"], "x")
        self.assertEqual(written["externalProxy"]["futureProxy"], True)
        rules = json.loads(read_text(os.path.join(self.settings, "request_rewrite.json")))
        self.assertEqual(rules["futureRules"], 7)
        self.assertEqual(rules["rules"][0]["futureRule"], "r")
        self.assertIn("rewritePath", rules["rules"][0])  # written by this version
        # A theme picked in the Preferences writes the window settings.
        self.act({"do": "preferences", "page": 0})
        self.act({"do": "choose", "name": "themeModeChoice", "index": 2})
        wait_for(lambda: json.loads(read_text(os.path.join(self.settings, "UiConfig"))).get("mode") == "dark",
                 what="the window settings saved")
        self.end(process)
        settings = json.loads(read_text(os.path.join(self.settings, "UiConfig")))
        self.assertEqual(settings["futureUi"], {"nested": [1, 2]})


@unittest.skipUnless(have("Xvfb", "gsettings"), "needs Xvfb, gsettings and the built program")
class HostileUpdateTest(FaultCase):
    """An update document whose installer address names one of the application's own files: the
    download lands in the private folder under Lumiqo's own name, the root certificate stays."""

    def test_an_installer_named_like_the_root_certificate_cannot_replace_it(self):
        installer = b"#!/bin/sh\necho not an installer\n"
        origin = Origin({
            "/update.json": lambda h: reply(h, 200, json.dumps(
                {"version": "9.9.9.9", "updateUrl": origin.url("/Lumiqo.crt"), "ffmpeg": {}}).encode(),
                {"Content-Type": "application/json"}),
            "/Lumiqo.crt": lambda h: reply(h, 200, installer, {"Content-Type": "application/octet-stream"}),
        })
        self.addCleanup(origin.close)
        temp = os.path.join(self.home, "tmp")
        os.makedirs(temp)
        process = self.start(server={"startup": True, "enableSystemProxy": False},
                             LUMIQO_ENDPOINT_UPDATE=origin.url("/update.json"), TMPDIR=temp)
        root = os.path.join(self.home, ".local", "share", "Lumiqo", "Lumiqo", "Lumiqo.crt")
        certificate = wait_for(lambda: os.path.exists(root) and read_text(root), what="the root certificate")
        self.wait_line("update", result="update")
        self.act({"do": "click", "name": "version"})
        self.wait_line("dialog", open=True, title="Update Prompt")
        self.act({"do": "click", "name": "confirm"})
        # The download is checked where it landed and refused (it is no signed program).
        saved = os.path.join(temp, f"lumiqo-{os.getuid()}", "LumiqoUpdate")
        refusal = self.wait_line("dialog", open=True, title="Error")
        self.assertIn("is not pinned", refusal["text"])
        with open(saved, "rb") as f:
            self.assertEqual(f.read(), installer)
        self.assertEqual(read_text(root), certificate)
        found = [os.path.join(d, n) for d, _, names in os.walk(self.home) for n in names if n == "Lumiqo.crt"]
        self.assertEqual(found, [root])
        self.end(process)


@unittest.skipUnless(have("Xvfb", "gsettings"), "needs Xvfb, gsettings and the built program")
class KilledDuringSavesTest(FaultCase):
    """kill -9 while the window saves its settings again and again: every settings file is whole
    (the old or the new content, with a newer version's keys), the next start comes up, and the
    leftovers of the cut saves go once they are old."""

    RUNS = 10

    def test_a_window_killed_while_saving_leaves_whole_files(self):
        os.makedirs(self.settings)
        ui_path = os.path.join(self.settings, "UiConfig")
        server_path = os.path.join(self.settings, "localServerConfig")
        write_json(ui_path, {"language": "en", "imageFileSavingPath": self.saves, "futureUi": [1, 2]})
        write_json(server_path, {"port": self.port, "enableSystemProxy": False, "futureServer": "x"})
        chooser = random.Random(50)
        with ReservedPort() as other:
            ports = [self.port, other]
            for run in range(self.RUNS):
                with self.subTest(run=run):
                    self.open_actions()
                    self.journal = os.path.join(self.home, f"journal-{run}.jsonl")
                    process = self.launch(env=self.display_env(LUMIQO_TEST_ACTIONS=self.actions),
                                          stderr=subprocess.DEVNULL)
                    self.wait_line("window", timeout=30)
                    self.act({"do": "preferences", "page": 0})
                    self.act({"do": "choose", "name": "themeModeChoice", "index": run % 3})
                    # Theme changes (the window's settings) and port changes (the engine's), one
                    # after another without waiting, cut at a random moment.
                    for i in range(60):
                        self.append_action(self.actions, {"do": "choose", "name": "themeModeChoice", "index": i % 3})
                        if i % 10 == 9:
                            self.append_action(self.actions, {"do": "portDialog", "port": ports[(i // 10 + run) % 2]})
                    time.sleep(chooser.uniform(0, 1.5))
                    process.kill()
                    process.wait(timeout=30)
                    ui = json.loads(read_text(ui_path))
                    server = json.loads(read_text(server_path))
                    self.assertEqual(ui["futureUi"], [1, 2])
                    self.assertIn(ui.get("mode", "system"), ("system", "light", "dark"))
                    self.assertEqual(server["futureServer"], "x")
                    self.assertIn(server["port"], ports)

            # Later: the cut saves' leftovers are old, and a start removes them.
            leftovers = [os.path.join(d, n) for d, _, names in os.walk(self.settings) for n in names if ".tmp-" in n]
            for path in leftovers:
                aged(path)
            self.journal = os.path.join(self.home, "journal-last.jsonl")
            self.open_actions()
            process = self.start()
            wait_for(lambda: not any(os.path.exists(p) for p in leftovers), what="the leftovers gone")
            self.end(process)


if __name__ == "__main__":
    unittest.main()
