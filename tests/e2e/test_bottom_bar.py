"""The bottom bar from outside: the desktop program on a virtual display checks once at start
whether another version is published, shows its version and the badge, and ends on SIGTERM."""
import time
import unittest

from app_harness import AppCase, have
from harness import Origin, reply


def update_origin(body):
    """A loopback origin that answers every request with the update document `body`."""
    return Origin({"*": lambda handler: reply(handler, 200, body.encode(), {"Content-Type": "application/json"})})


@unittest.skipUnless(have("Xvfb"), "needs Xvfb and the built program")
class BottomBarTest(AppCase):
    def setUp(self):
        self.make_home("lumiqo-bottombar-")

    def run_with(self, body):
        """Runs the program against an update origin serving `body`; gives the paths it was asked for."""
        origin = update_origin(body)
        self.addCleanup(origin.close)
        process = self.launch(env=self.display_env(LUMIQO_ENDPOINT_UPDATE=origin.url("/update.json")))
        self.wait_line("window", timeout=20)
        self.wait_line("update", timeout=20)
        # Nothing more comes: one request, one report.
        time.sleep(1)
        self.end(process, timeout=20)
        return [path for _, path, _, _ in origin.requests]

    def test_another_version_is_announced_by_the_badge(self):
        asked = self.run_with('{"version":"9.9.9.9","updateUrl":"http://127.0.0.1:1/setup.exe","ffmpeg":{}}')
        self.assertEqual(asked, ["/update.json"])
        self.assertEqual(self.lines("update"), [{"kind": "update", "result": "update", "user": False}])
        bars = self.lines("bottombar")
        self.assertEqual(list(bars[0].keys()), ["kind", "text", "hasUpdate", "progress"])
        self.assertTrue(bars[0]["text"].startswith("V "))
        self.assertEqual(bars[0]["text"], "V 0.1.0.1")
        self.assertEqual((bars[-1]["hasUpdate"], bars[-1]["progress"]), (True, -1))
        self.assertEqual(self.lines("dialog"), [], "the check at start asks nothing")

    def test_an_answer_that_is_not_json_is_no_update(self):
        asked = self.run_with("<html>down for maintenance</html>")
        self.assertEqual(asked, ["/update.json"])
        self.assertEqual(self.lines("update"), [{"kind": "update", "result": "none", "user": False}])
        self.assertTrue(all(not line["hasUpdate"] for line in self.lines("bottombar")))
        self.assertEqual(self.lines("bottombar")[0]["text"], "V 0.1.0.1")


if __name__ == "__main__":
    unittest.main()
