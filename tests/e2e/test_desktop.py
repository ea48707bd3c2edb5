"""The desktop program from outside: a real window on a virtual display, its settings file, its
test journal and its end on SIGTERM."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import free_port, json_lines

LUMIQO = os.environ.get("LUMIQO", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin", "Lumiqo"))


def wait_for(check, timeout=20.0, what="condition"):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


class Display:
    """A virtual X display of its own (no window manager)."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.name = ":" + number.decode().strip()

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class DisplayCase(unittest.TestCase):
    """Tests that share one virtual display, each with a throw-away home for the program."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def make_home(self, prefix, server=None, ui=None):
        """Makes self.home (removed after the test), the journal's path in it and a free port for the
        program's server. `server` (besides that port) and `ui` are written to the home's .Lumiqo
        folder as localServerConfig and UiConfig; without them the folder is not made."""
        self.home = tempfile.mkdtemp(prefix=prefix)
        self.addCleanup(shutil.rmtree, self.home, True)
        self.journal = os.path.join(self.home, "journal.jsonl")
        self.port = free_port()
        if server is not None:
            self.write_settings("localServerConfig", {"port": self.port, **server})
        if ui is not None:
            self.write_settings("UiConfig", ui)

    def write_settings(self, name, members):
        """One of the program's settings files in the home's .Lumiqo folder, as JSON."""
        os.makedirs(os.path.join(self.home, ".Lumiqo"), exist_ok=True)
        with open(os.path.join(self.home, ".Lumiqo", name), "w") as f:
            json.dump(members, f)

    def display_env(self, journal=True, **extra):
        """The program's environment: the home, the display, GNOME settings in a keyfile in the home,
        and none of the caller's XDG folders or endpoint addresses; `extra` goes on top."""
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "LUMIQO_ENDPOINT"))}
        env.update(HOME=self.home, DISPLAY=self.display.name, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=self.home,
                   GSETTINGS_BACKEND="keyfile", LANG="C.UTF-8")
        if journal:
            env["LUMIQO_TEST_JOURNAL"] = self.journal
        env.update(extra)
        return env

    def spawn(self, args, env, **kwargs):
        """Starts a process that is killed at the end of the test if it still runs."""
        process = subprocess.Popen(args, env=env, **kwargs)
        self.addCleanup(self.stop, process)
        return process

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.kill()
            process.wait(timeout=10)
        for pipe in (process.stdin, process.stdout, process.stderr):
            if pipe:
                pipe.close()

    def lines(self, kind):
        """The journal's lines of one kind, in order."""
        return [line for line in json_lines(self.journal) if line["kind"] == kind]

    def proxy_mode(self):
        """The GNOME system proxy's mode in the home's keyfile, quoted as gsettings prints it."""
        out = subprocess.run(["gsettings", "get", "org.gnome.system.proxy", "mode"], env=self.display_env(),
                             capture_output=True, text=True)
        return out.stdout.strip()

    def system_proxy_port(self):
        """The port of the GNOME system proxy's HTTP setting in the home's keyfile."""
        out = subprocess.run(["gsettings", "get", "org.gnome.system.proxy.http", "port"], env=self.display_env(),
                             capture_output=True, text=True)
        return int(out.stdout.strip() or 0)


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdotool") and os.path.exists(LUMIQO),
                     "needs Xvfb, xdotool and the built program")
class DesktopProgramTest(DisplayCase):
    def setUp(self):
        self.make_home("lumiqo-desktop-")

    def start(self, *arguments, settings=None):
        if settings is not None:
            # Written as given: a test compares the file with this text afterwards.
            os.makedirs(os.path.join(self.home, ".Lumiqo"), exist_ok=True)
            with open(self.ui_config(), "w") as f:
                f.write(settings)
        return self.spawn([LUMIQO, *arguments], self.display_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def ui_config(self):
        return os.path.join(self.home, ".Lumiqo", "UiConfig")

    def window_line(self):
        return wait_for(lambda: (self.lines("window") or [None])[0], what="the window line")

    def xdotool(self, *arguments):
        env = dict(os.environ, DISPLAY=self.display.name)
        return subprocess.run(["xdotool", *arguments], env=env, check=True, capture_output=True, text=True).stdout

    def settings_text(self):
        try:
            with open(self.ui_config(), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_a_first_start_writes_nothing_and_sigterm_ends_it(self):
        process = self.start()
        window = self.window_line()
        self.assertEqual(list(window.keys()), ["kind", "id", "screen", "title", "x", "y", "w", "h"])
        self.assertEqual((window["id"], window["screen"], window["title"]), (0, "Main", "Lumiqo"))
        # Centred at 1100 x 650 first; without a window manager the maximise changes nothing.
        self.assertEqual((window["x"], window["y"], window["w"], window["h"]), (150, 125, 1100, 650))
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=20), 0)
        self.assertEqual(self.lines("exit"), [{"kind": "exit", "code": 0}])
        self.assertEqual(self.settings_text(), "", "placing the window at start writes nothing")

    def test_a_saved_position_alone_opens_the_default_size_there_and_moves_are_kept(self):
        start = '{"mode":"light","windowPosition":{"dx":200.0,"dy":150.0}}'
        process = self.start(settings=start)
        window = self.window_line()
        self.assertEqual((window["x"], window["y"], window["w"], window["h"]), (200, 150, 1100, 650))
        time.sleep(1)
        self.assertEqual(self.settings_text(), start, "nothing changed, nothing written")

        xid = wait_for(lambda: self.xdotool("search", "--onlyvisible", "--name", "^Lumiqo$").split(), what="the X window")[0]
        self.xdotool("windowmove", xid, "120", "90")
        wait_for(lambda: '"windowPosition":{"dx":120.0,"dy":90.0}' in self.settings_text(), what="the saved position")
        self.xdotool("windowsize", xid, "1000", "700")
        wait_for(lambda: '"windowSize":{"width":1000.0,"height":700.0}' in self.settings_text(), what="the saved size")

        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=20), 0)
        self.assertEqual(self.lines("exit"), [{"kind": "exit", "code": 0}])
        saved = json.loads(self.settings_text())
        self.assertEqual(list(saved.keys())[:3], ["mode", "themeColor", "useMaterial3"])
        self.assertEqual(saved["mode"], "light")
        self.assertEqual(saved["windowPosition"], {"dx": 120.0, "dy": 90.0})

    def test_tool_windows_start_from_their_arguments(self):
        process = self.start("multi_window", "4", "")
        window = self.window_line()
        self.assertEqual((window["id"], window["screen"], window["title"]), (4, "", "Lumiqo"))
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=20), 0)
        self.assertFalse(os.path.exists(self.ui_config()), "a tool window writes no settings")

    def test_tool_windows_started_by_hand_name_their_screen(self):
        cases = [
            ("en", {"name": "RequestEditor"}, "Lumiqo — Request editor"),
            ("zh", {"name": "RequestEditor"}, "Lumiqo — 请求编辑器"),
            ("en", {"name": "TimestampPage"}, "Lumiqo — Timestamp"),
            ("zh", {"name": "RegExpPage"}, "Lumiqo — 正则表达式"),
        ]
        for language, start, title in cases:
            with self.subTest(title=title):
                if os.path.exists(self.journal):
                    os.remove(self.journal)
                process = self.start("multi_window", "5", json.dumps(start),
                                     settings=json.dumps({"language": language}))
                window = self.window_line()
                self.assertEqual((window["screen"], window["title"]), (start["name"], title))
                process.send_signal(signal.SIGTERM)
                self.assertEqual(process.wait(timeout=20), 0)

    def test_a_settings_file_that_is_no_regular_file_is_skipped(self):
        # A FIFO in the settings file's place would block a reader that opens it.
        os.makedirs(os.path.dirname(self.ui_config()), exist_ok=True)
        os.mkfifo(self.ui_config())
        process = self.start()
        window = self.window_line()
        self.assertEqual((window["id"], window["screen"]), (0, "Main"))
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=20), 0)
        self.assertIn(b"is not a regular file", process.stderr.read())

    def test_malformed_tool_window_arguments_end_with_a_failure(self):
        for arguments in (["multi_window"], ["multi_window", "one", "{}"], ["multi_window", "2", "[]"]):
            with self.subTest(arguments=arguments):
                if os.path.exists(self.journal):
                    os.remove(self.journal)
                process = self.start(*arguments)
                code = process.wait(timeout=20)
                self.assertNotEqual(code, 0)
                self.assertIn(b"the tool window cannot start", process.stderr.read())
                self.assertEqual(self.lines("exit"), [{"kind": "exit", "code": code}])
                self.assertEqual(self.lines("window"), [])


if __name__ == "__main__":
    unittest.main()
