"""The toolbox pages from outside: each starts as a tool window of the built program on a virtual
display, shows its screen and ends on SIGTERM."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from test_desktop import LUMIQO, Display, wait_for

PAGES = [
    {"name": "EncoderWidget", "type": "unicode", "text": "A€"},
    {"name": "TimestampPage"},
    {"name": "CertHashPage"},
    {"name": "RegExpPage"},
    {"name": "QrCodePage"},
    {"name": "JavaScript"},
]


@unittest.skipUnless(shutil.which("Xvfb") and os.path.exists(LUMIQO), "needs Xvfb and the built program")
class ToolboxWindowsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def test_every_page_starts_as_its_tool_window(self):
        for start in PAGES:
            with self.subTest(page=start["name"]):
                home = tempfile.mkdtemp(prefix="lumiqo-toolbox-")
                self.addCleanup(shutil.rmtree, home, True)
                journal = os.path.join(home, "journal.jsonl")
                env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
                env.update(HOME=home, DISPLAY=self.display.name, LUMIQO_TEST_JOURNAL=journal,
                           QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=home)
                process = subprocess.Popen([LUMIQO, "multi_window", "5", json.dumps(start)], env=env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    def window_line():
                        if not os.path.exists(journal):
                            return None
                        with open(journal, encoding="utf-8") as f:
                            lines = [json.loads(line) for line in f]
                        return next((line for line in lines if line["kind"] == "window"), None)

                    window = wait_for(window_line, what="the window line")
                    self.assertEqual((window["id"], window["screen"]), (5, start["name"]))
                    process.send_signal(signal.SIGTERM)
                    self.assertEqual(process.wait(timeout=30), 0)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait(timeout=10)


if __name__ == "__main__":
    unittest.main()
