"""The program Lumiqo from outside: it loads the app library from the folder "data" beside itself
and hands the app's entry the arguments after its name, as UTF-8. A stub library records what it
is given; the real app shows its windows under the offscreen platform."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from app_harness import wait_for  # noqa: E402  (the end-to-end tests' polled wait)

BUILD = os.path.join(os.path.dirname(__file__), "..", "..", "build")
LUMIQO = os.environ.get("LUMIQO", os.path.join(BUILD, "bin", "Lumiqo"))
STUB_APP = os.environ.get("LUMIQO_STUB_APP", "")
STUB_NO_ENTRY = os.environ.get("LUMIQO_STUB_NO_ENTRY", "")
FAILURE_LINE = b"Failed to create view controller.\n"


@unittest.skipUnless(os.path.exists(LUMIQO) and os.path.exists(STUB_APP), "needs the built program and the stub app")
class StubAppTest(unittest.TestCase):
    """A copy of the program in a folder of its own, with the stub as data/libapp.so."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="lumiqo-runner-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.program_dir = os.path.join(self.root, "program")
        os.makedirs(os.path.join(self.program_dir, "data"))
        self.program = os.path.join(self.program_dir, "Lumiqo")
        shutil.copy2(LUMIQO, self.program)
        self.record = os.path.join(self.root, "record.json")

    def install(self, library):
        shutil.copy2(library, os.path.join(self.program_dir, "data", "libapp.so"))

    def run_program(self, arguments, program=None, cwd=None, exit_code=None):
        env = dict(os.environ, LUMIQO_STUB_RECORD=self.record)
        env.pop("LUMIQO_STUB_EXIT", None)
        if exit_code is not None:
            env["LUMIQO_STUB_EXIT"] = str(exit_code)
        return subprocess.run([program or self.program, *arguments], env=env, cwd=cwd or self.root,
                              capture_output=True, timeout=60)

    def recorded(self):
        with open(self.record, encoding="utf-8") as f:
            return json.load(f)["arguments"]

    def test_arguments_arrive_unchanged_or_as_empty_text(self):
        self.install(STUB_APP)
        start = '{"name": "Timestamp Page", "text": "say \\"hi\\"", "path": "C:\\\\x"}'
        link = os.path.join(self.root, "linked-Lumiqo")
        os.symlink(self.program, link)
        cases = [
            ("tool window", ["multi_window", "3", start], ["multi_window", "3", start]),
            ("Qt's own options", ["-platform", "xcb", "-style", "fusion", "--reverse", "-qwindowgeometry", "1x1"],
             ["-platform", "xcb", "-style", "fusion", "--reverse", "-qwindowgeometry", "1x1"]),
            ("invalid UTF-8 in place", [b"a\xff", "caf\u00e9", b"\xed\xa0\x80", ""], ["", "caf\u00e9", "", ""]),
            ("no arguments", [], []),
        ]
        for what, arguments, expected in cases:
            for program in (self.program, link):
                with self.subTest(what, program=os.path.basename(program)):
                    if os.path.exists(self.record):
                        os.remove(self.record)
                    done = self.run_program(arguments, program=program)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(self.recorded(), expected)

    def test_the_apps_exit_code_is_the_programs(self):
        self.install(STUB_APP)
        for code in (0, 2, 7):
            with self.subTest(code=code):
                self.assertEqual(self.run_program(["x"], exit_code=code).returncode, code)

    def test_an_app_library_that_cannot_start_ends_with_code_1(self):
        other = os.path.join(self.root, "elsewhere")
        os.makedirs(os.path.join(other, "data"))
        shutil.copy2(STUB_APP, os.path.join(other, "data", "libapp.so"))
        not_a_library = os.path.join(self.root, "not-a-library.so")
        with open(not_a_library, "w") as f:
            f.write("not a library\n")
        cases = [
            ("missing", None, self.root),
            ("not a library", not_a_library, self.root),
            ("no entry", STUB_NO_ENTRY, self.root),
            # The current folder has a data folder with a library; it is never looked at.
            ("only in the current folder", None, other),
        ]
        for what, library, cwd in cases:
            with self.subTest(what):
                target = os.path.join(self.program_dir, "data", "libapp.so")
                if os.path.exists(target):
                    os.remove(target)
                if library:
                    self.install(library)
                done = self.run_program(["multi_window", "1", "{}"], cwd=cwd)
                self.assertEqual(done.returncode, 1)
                self.assertTrue(done.stderr.endswith(FAILURE_LINE), done.stderr)
                self.assertFalse(os.path.exists(self.record), "no app ran")


@unittest.skipUnless(os.path.exists(LUMIQO) and os.path.exists(os.path.join(os.path.dirname(LUMIQO), "data", "libapp.so")),
                     "needs the built program and app")
class RealAppTest(unittest.TestCase):
    """build/bin/Lumiqo with the real app, offscreen, in a throw-away home."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="lumiqo-runner-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.journal = os.path.join(self.home, "journal.jsonl")

    def start(self, *arguments):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "QT_")) and k != "DISPLAY"}
        env.update(HOME=self.home, QT_QPA_PLATFORM="offscreen", LUMIQO_TEST_JOURNAL=self.journal,
                   XDG_RUNTIME_DIR=self.home)
        process = subprocess.Popen([LUMIQO, *arguments], env=env, cwd=self.home,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self.stop, process)
        return process

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.kill()
            process.wait(timeout=10)
        process.stderr.close()

    def lines(self, kind):
        # Whole lines only: the program may be writing the last one.
        if not os.path.exists(self.journal):
            return []
        with open(self.journal, "rb") as f:
            return [line for line in map(json.loads, f.read().split(b"\n")[:-1]) if line["kind"] == kind]

    def shows(self, arguments, window_id, screen, title="Lumiqo"):
        process = self.start(*arguments)
        window = wait_for(lambda: (self.lines("window") or [None])[0], timeout=30, what="the window line")
        self.assertEqual((window["id"], window["screen"], window["title"]), (window_id, screen, title))
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=30), 0)
        self.assertEqual(self.lines("exit"), [{"kind": "exit", "code": 0}])

    def test_no_arguments_open_the_main_window(self):
        self.shows([], 0, "Main")

    def test_qt_options_are_arguments_of_the_app(self):
        # Taken by Qt, "-platform xcb" would look for an X display, which this process has none of.
        self.shows(["-platform", "xcb"], 0, "Main")

    def test_a_tool_window_starts_from_its_arguments(self):
        # Started by hand, a tool window's title names its screen.
        self.shows(["multi_window", "3", '{"name":"TimestampPage"}'], 3, "TimestampPage", "Lumiqo — Timestamp")


if __name__ == "__main__":
    unittest.main()
