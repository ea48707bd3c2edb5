"""The rule and script windows from outside: the built program's main window on a virtual display
with a throw-away home, and the rules and script windows beside it importing exchange files by
scripted actions. What the main window then holds on disk is checked."""
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from test_desktop import LUMIQO, DisplayCase, wait_for

STORED_PATH = re.compile(r"^\\rewrite\\[A-Za-z0-9]{16}\.json$")


@unittest.skipUnless(shutil.which("Xvfb") and os.path.exists(LUMIQO), "needs Xvfb and the built program")
class EditorWindowsTest(DisplayCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="lumiqo-editors-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.journal = os.path.join(self.home, "journal.jsonl")
        self.data = os.path.join(self.home, "data")
        self.settings = os.path.join(self.home, ".Lumiqo")

    def start(self, *arguments, actions=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and not k.startswith("LUMIQO_")}
        env.update(HOME=self.home, DISPLAY=self.display.name, LUMIQO_TEST_JOURNAL=self.journal,
                   QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=self.home, XDG_DATA_HOME=self.data)
        if actions is not None:
            path = os.path.join(self.home, "actions-%d.jsonl" % len(os.listdir(self.home)))
            with open(path, "w", encoding="utf-8") as f:
                for action in actions:
                    f.write(json.dumps(action) + "\n")
            env["LUMIQO_TEST_ACTIONS"] = path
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
        return wait_for(lambda: (self.lines(kind, **members) or [None])[0], timeout=30, what=f"{kind} {members}")

    def write(self, name, value):
        path = os.path.join(self.home, name)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(value, f)
        return path

    def read_json(self, path):
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def test_imported_rules_reach_the_main_windows_file_with_its_own_item_files(self):
        body = self.write("body.txt", "from a file")
        exchange = self.write("rules.config", [
            {"name": "outside path", "enabled": True, "url": "https://a.test/*", "type": "responseReplace",
             "rewritePath": "..\\..\\x",
             "items": [{"enabled": True, "type": "replaceResponseBody", "values": {"body": "A"}}]},
            {"name": "file reader", "enabled": True, "url": "https://b.test/*", "type": "responseReplace",
             "items": [{"enabled": True, "type": "replaceResponseBody",
                        "values": {"bodyType": "file", "bodyFile": body}}]},
        ])
        self.start()
        self.wait_line("window", id=0)
        self.start("multi_window", "3", '{"name":"RequestRewriteWidget"}',
                   actions=[{"do": "import", "path": exchange}, {"wait": 300}, {"do": "confirm", "accept": True}])
        asked = self.wait_line("dialog", open=True, title="Confirm operation")
        self.assertIn("file reader  https://b.test/*  " + body, asked["text"])
        self.assertNotIn("outside path", asked["text"])
        self.wait_line("toast", text="Import successful")
        self.assertEqual(len(self.lines("sent", method="refreshRequestRewrite")), 2)
        self.assertEqual(len(self.lines("answer", method="refreshRequestRewrite", ok=True, value="done")), 2)

        rule_file = os.path.join(self.settings, "request_rewrite.json")
        saved = wait_for(lambda: os.path.exists(rule_file) and len(self.read_json(rule_file)["rules"]) == 2
                         and self.read_json(rule_file), what="the main window's save")
        names = [rule["name"] for rule in saved["rules"]]
        self.assertEqual(names, ["outside path", "file reader"])
        for rule in saved["rules"]:
            self.assertRegex(rule["rewritePath"], STORED_PATH)
            items = self.read_json(os.path.join(self.settings, rule["rewritePath"].replace("\\", "/").lstrip("/")))
            self.assertEqual(len(items), 1)
        self.assertFalse(os.path.exists(os.path.join(self.home, "x")))
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.home), "x")))

    def test_an_imported_script_is_saved_and_reloaded_also_when_the_window_closes_at_once(self):
        exchange = self.write("scripts.json", {"enabled": True, "name": "hello", "url": "*/hello*",
                                               "script": "async function onRequest(c, r) { return r; }"})
        self.start()
        self.wait_line("window", id=0)
        tool = self.start("multi_window", "4", '{"name":"ScriptWidget"}',
                          actions=[{"do": "import", "path": exchange}, {"wait": 300}, {"do": "confirm"},
                                   {"wait": 300}, {"key": "Ctrl+W"}])
        asked = self.wait_line("dialog", open=True, title="Confirm operation")
        self.assertIn("hello  */hello*", asked["text"])
        self.assertIn("run on captured traffic", asked["text"])
        self.assertEqual(tool.wait(timeout=30), 0, "Ctrl+W closed the window")
        answer = self.wait_line("answer", method="refreshScript")
        self.assertEqual((answer["ok"], answer["value"]), (True, "done"))
        folder = os.path.join(self.data, "Lumiqo", "Lumiqo")
        saved = self.read_json(os.path.join(folder, "script.json"))
        self.assertEqual([(s["name"], s["url"]) for s in saved["list"]], [("hello", "*/hello*")])
        script = os.path.join(folder, saved["list"][0]["scriptPath"].replace("\\", "/").lstrip("/"))
        with open(script, encoding="utf-8") as f:
            self.assertEqual(f.read(), "async function onRequest(c, r) { return r; }")


if __name__ == "__main__":
    unittest.main()
