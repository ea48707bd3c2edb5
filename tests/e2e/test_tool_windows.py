"""Tool windows from outside: the main window's message hub, tool windows started by hand, their
journal lines and scripted actions, on a virtual display with a throw-away home."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from test_desktop import LUMIQO, DisplayCase, wait_for


@unittest.skipUnless(shutil.which("Xvfb") and os.path.exists(LUMIQO), "needs Xvfb and the built program")
class ToolWindowTest(DisplayCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="lumiqo-tools-")
        self.journal = os.path.join(self.home, "journal.jsonl")
        self.addCleanup(shutil.rmtree, self.home, True)

    def start(self, *arguments, actions=None, data_home=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and not k.startswith("LUMIQO_")}
        env.update(HOME=self.home, DISPLAY=self.display.name, LUMIQO_TEST_JOURNAL=self.journal,
                   QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=self.home)
        if data_home:
            env["XDG_DATA_HOME"] = data_home
        if actions is not None:
            env["LUMIQO_TEST_ACTIONS"] = actions
        process = subprocess.Popen([LUMIQO, *arguments], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop, process)
        return process

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=10)
        process.stderr.close()

    def lines(self, kind, **members):
        if not os.path.exists(self.journal):
            return []
        found = []
        with open(self.journal, encoding="utf-8") as f:
            for text in f:
                line = json.loads(text)
                if line["kind"] == kind and all(line.get(k) == v for k, v in members.items()):
                    found.append(line)
        return found

    def wait_line(self, kind, **members):
        return wait_for(lambda: (self.lines(kind, **members) or [None])[0], what=f"{kind} {members}")

    def end_windows_titled(self, title):
        """Ends the processes of windows that tool windows opened (this test has no handle on them)."""
        env = dict(os.environ, DISPLAY=self.display.name)
        windows = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], env=env,
                                 capture_output=True, text=True).stdout.split()
        pids = set()
        for window_id in windows:
            pid = subprocess.run(["xdotool", "getwindowpid", window_id], env=env,
                                 capture_output=True, text=True).stdout.strip()
            if pid.isdigit():
                pids.add(int(pid))
        for pid in pids:
            os.kill(pid, signal.SIGTERM)
        return pids

    def actions_file(self, name, *actions):
        path = os.path.join(self.home, name)
        with open(path, "w") as f:
            for action in actions:
                f.write(json.dumps(action) + "\n")
        return path

    def append(self, path, action):
        with open(path, "a") as f:
            f.write(json.dumps(action) + "\n")

    def test_malformed_starts_end_with_a_reason_and_no_window(self):
        for arguments in (["multi_window", "1", "[1]"], ["multi_window", "abc", "{}"],
                          ["multi_window", "1", '{"name":"HttpBodyWidget"}'],
                          ["multi_window", "1", '{"name":"EncoderWidget","type":7}']):
            with self.subTest(arguments=arguments):
                process = self.start(*arguments)
                code = process.wait(timeout=20)
                self.assertNotEqual(code, 0)
                self.assertIn(b"Lumiqo: the tool window cannot start: ", process.stderr.read())
        self.assertEqual(self.lines("window"), [])

    def test_the_console_gets_lines_through_the_main_window(self):
        data = os.path.join(self.home, "main-data")
        self.start(data_home=data)
        self.wait_line("window", id=0)
        self.start("multi_window", "5", '{"name":"ScriptConsoleWidget"}')
        self.wait_line("window", id=5, screen="ScriptConsoleWidget")
        self.assertEqual(self.wait_line("answer", method="registerConsoleLog")["value"], "done")
        self.assertTrue(self.lines("call", **{"from": 5, "method": "registerConsoleLog"}))

        # A second tool window, with its own data folder and a file of actions that grows.
        actions = self.actions_file("actions.jsonl", {"invoke": 0, "method": "getApplicationSupportDirectory"})
        self.start("multi_window", "9", "", actions=actions, data_home=os.path.join(self.home, "tool-data"))
        folder = self.wait_line("answer", method="getApplicationSupportDirectory")
        self.assertEqual(folder["value"], os.path.join(data, "Lumiqo", "Lumiqo"), "the main window's folder")
        self.append(actions, {"invoke": 5, "method": "consoleLog",
                              "argument": {"time": 0, "level": "error", "output": "from outside"}})
        answer = self.wait_line("answer", method="consoleLog")
        self.assertEqual((answer["ok"], answer["value"]), (True, "ok"))
        self.wait_line("line", level="error", output="from outside")

        self.append(actions, {"open": "console"})
        opened = self.wait_line("window", title="Script Console")
        self.assertEqual((opened["screen"], opened["w"], opened["h"]), ("ScriptConsoleWidget", 900, 650))
        self.assertNotIn(opened["id"], (0, 5, 9))
        self.wait_line("call", **{"from": opened["id"], "method": "registerConsoleLog"})
        if shutil.which("xdotool"):
            self.end_windows_titled("Script Console")
            wait_for(lambda: self.lines("exit"), what="the opened console's end")

    def test_without_the_main_window_a_call_fails_at_once(self):
        actions = self.actions_file("alone.jsonl", {"invoke": 0, "method": "getProxyInfo"}, {"open": "console"},
                                    {"wait": 300}, {"key": "Ctrl+W"})
        process = self.start("multi_window", "3", '{"name":"QrCodePage"}', actions=actions)
        window = self.wait_line("window", id=3)
        self.assertEqual((window["screen"], window["w"], window["h"]), ("QrCodePage", 900, 600))
        answer = self.wait_line("answer", method="getProxyInfo")
        self.assertEqual((answer["ok"], answer["error"]), (False, "no message hub"))
        self.assertEqual(process.wait(timeout=20), 0, "Ctrl+W closed it")
        self.assertEqual(self.lines("exit"), [{"kind": "exit", "code": 0}])

        # The console it opened came up alone, yet titled and placed by its opener.
        console = self.wait_line("window", screen="ScriptConsoleWidget")
        self.assertEqual((console["title"], console["w"], console["h"]), ("Script Console", 900, 650))
        answer = self.wait_line("answer", method="registerConsoleLog")
        self.assertEqual((answer["ok"], answer["error"]), (False, "no message hub"))
        if shutil.which("xdotool"):
            self.end_windows_titled("Script Console")
            wait_for(lambda: len(self.lines("exit")) == 2, what="the console's end")


if __name__ == "__main__":
    unittest.main()
