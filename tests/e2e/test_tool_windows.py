"""Tool windows from outside: the main window's message hub, tool windows started by hand, their
journal lines and scripted actions, on a virtual display with a throw-away home."""
import os
import shutil
import signal
import subprocess
import unittest

from app_harness import AppCase, have, wait_for


@unittest.skipUnless(have("Xvfb"), "needs Xvfb and the built program")
class ToolWindowTest(AppCase):
    def setUp(self):
        self.make_home("lumiqo-tools-")

    def start(self, *arguments, actions=None, data_home=None):
        env = self.display_env(**({"XDG_DATA_HOME": data_home} if data_home else {}))
        return self.launch(*arguments, actions=actions, env=env, stderr=subprocess.PIPE)

    def end_windows_titled(self, title):
        """Ends the processes of windows that tool windows opened (this test has no handle on them)."""
        windows = self.xdotool("search", "--name", f"^{title}$").split()
        pids = set()
        for window_id in windows:
            pid = self.xdotool("getwindowpid", window_id).strip()
            if pid.isdigit():
                pids.add(int(pid))
        for pid in pids:
            os.kill(pid, signal.SIGTERM)
        return pids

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
        actions = self.actions_file([{"invoke": 0, "method": "getApplicationSupportDirectory"}], "actions.jsonl")
        self.start("multi_window", "9", "", actions=actions, data_home=os.path.join(self.home, "tool-data"))
        folder = self.wait_line("answer", method="getApplicationSupportDirectory")
        self.assertEqual(folder["value"], os.path.join(data, "Lumiqo", "Lumiqo"), "the main window's folder")
        self.append_action(actions, {"invoke": 5, "method": "consoleLog",
                              "argument": {"time": 0, "level": "error", "output": "from outside"}})
        answer = self.wait_line("answer", method="consoleLog")
        self.assertEqual((answer["ok"], answer["value"]), (True, "ok"))
        self.wait_line("line", level="error", output="from outside")

        self.append_action(actions, {"open": "console"})
        opened = self.wait_line("window", title="Script Console")
        self.assertEqual((opened["screen"], opened["w"], opened["h"]), ("ScriptConsoleWidget", 900, 650))
        self.assertNotIn(opened["id"], (0, 5, 9))
        self.wait_line("call", **{"from": opened["id"], "method": "registerConsoleLog"})
        if shutil.which("xdotool"):
            self.end_windows_titled("Script Console")
            wait_for(lambda: self.lines("exit"), what="the opened console's end")

    def test_without_the_main_window_a_call_fails_at_once(self):
        actions = self.actions_file([{"invoke": 0, "method": "getProxyInfo"}, {"open": "console"},
                                     {"wait": 300}, {"key": "Ctrl+W"}], "alone.jsonl")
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
