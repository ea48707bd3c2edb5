"""The desktop program from outside: a real window on a virtual display, its settings file, its
test journal and its end on SIGTERM."""
import json
import os
import signal
import subprocess
import time
import unittest

from app_harness import AppCase, have, wait_for

@unittest.skipUnless(have("Xvfb", "xdotool"), "needs Xvfb, xdotool and the built program")
class DesktopProgramTest(AppCase):
    def setUp(self):
        self.make_home("lumiqo-desktop-")

    def start(self, *arguments, settings=None):
        if settings is not None:
            # Written as given: a test compares the file with this text afterwards.
            os.makedirs(self.settings, exist_ok=True)
            with open(self.ui_config(), "w") as f:
                f.write(settings)
        return self.launch(*arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def ui_config(self):
        return os.path.join(self.settings, "UiConfig")

    def window_line(self):
        return self.wait_line("window", timeout=20)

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
        self.xdotool("windowmove", xid, "120", "90", check=True)
        wait_for(lambda: '"windowPosition":{"dx":120.0,"dy":90.0}' in self.settings_text(), what="the saved position")
        self.xdotool("windowsize", xid, "1000", "700", check=True)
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
