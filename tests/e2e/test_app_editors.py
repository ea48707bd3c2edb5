"""The rule and script windows from outside: the built program's main window on a virtual display
with a throw-away home, and the rules and script windows beside it importing exchange files by
scripted actions. What the main window then holds on disk is checked."""
import json
import os
import re
import subprocess
import unittest

from app_harness import AppCase, have, wait_for
from harness import Origin, reply

STORED_PATH = re.compile(r"^\\rewrite\\[A-Za-z0-9]{16}\.json$")


@unittest.skipUnless(have("Xvfb"), "needs Xvfb and the built program")
class EditorWindowsTest(AppCase):
    def setUp(self):
        self.make_home("lumiqo-editors-")
        self.data = os.path.join(self.home, "data")

    def start(self, *arguments, actions=None):
        return self.launch(*arguments, actions=actions, env=self.display_env(XDG_DATA_HOME=self.data),
                           stderr=subprocess.PIPE)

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

    def curl_through(self, port, url):
        out = subprocess.run(["curl", "-s", "--max-time", "20", "-x", f"http://127.0.0.1:{port}", url],
                             capture_output=True, timeout=30)
        return out.stdout.decode("utf-8", "replace")

    def act_in(self, action, timeout=60):
        """One more action of the tool window, once the ones before it are done."""
        self.append_action(self.actions, action)
        self.sent_actions += 1
        count = self.sent_actions
        return wait_for(lambda: len(self.lines("action")) >= count and self.lines("action")[count - 1],
                        timeout=timeout, what=f"the action {action}")

    @unittest.skipUnless(have("curl"), "needs curl")
    def test_a_rules_window_outliving_its_main_window_sends_its_changes_to_the_next_one(self):
        origin = Origin({"*": lambda handler: reply(handler, 200, b"from the origin", {"Content-Type": "text/plain"})})
        self.addCleanup(origin.close)
        self.write_settings("localServerConfig", {"port": self.port, "startup": True, "enableSystemProxy": False})
        self.write_settings("request_rewrite.json", {"enabled": True, "rules": []})
        exchange = self.write("rules.config", [
            {"name": "while away", "enabled": True, "url": origin.url("/*"), "type": "responseReplace",
             "items": [{"enabled": True, "type": "replaceResponseBody", "values": {"body": "rewritten"}}]}])
        main = self.start()
        self.wait_line("server", running=True, port=self.port)
        self.open_actions()
        self.start("multi_window", "3", '{"name":"RequestRewriteWidget"}', actions=self.actions)
        self.wait_line("window", id=3)

        # The main window ends; the rules window says so and keeps what is done meanwhile.
        self.end(main)
        self.wait_line("hub", state="lost")
        self.act_in({"do": "import", "path": exchange})
        self.act_in({"wait": 300})
        self.act_in({"do": "confirm", "accept": True})
        self.wait_line("sent", method="refreshRequestRewrite")
        self.assertEqual(self.lines("answer", method="refreshRequestRewrite"), [], "the change waits")
        self.act_in({"wait": 300})
        self.screenshot("rules-window-away.png")

        # The next main window: the rules window joins it, sends the rule, and the rule applies.
        self.start()
        joined = self.wait_line("hub", state="rejoined", timeout=60)
        self.assertEqual(joined["sent"], 1)
        answer = self.wait_line("answer", method="refreshRequestRewrite")
        self.assertEqual((answer["ok"], answer["value"]), (True, "done"))
        self.wait_line("toast", text="Import successful")
        wait_for(lambda: self.lines("server", running=True, port=self.port)[1:], what="the second proxy")
        self.assertEqual(wait_for(lambda: (lambda body: body == "rewritten" and body)(
            self.curl_through(self.port, origin.url("/page"))), what="the rule at work"), "rewritten")
        rule_file = os.path.join(self.settings, "request_rewrite.json")
        wait_for(lambda: [rule["name"] for rule in self.read_json(rule_file)["rules"]] == ["while away"],
                 what="the next main window's save")

    def screenshot(self, name):
        folder = os.environ.get("LUMIQO_SCREENSHOTS")
        if folder:
            super().screenshot(os.path.join(folder, name))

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
