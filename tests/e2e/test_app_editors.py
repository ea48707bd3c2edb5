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

    def type_into(self, process, text=None, key=None):
        """Real keys from the X server into the window of `process` (its field that has the focus)."""
        window = wait_for(lambda: self.xdotool("search", "--onlyvisible", "--pid", str(process.pid)).split(),
                          what="the window")[-1]
        self.xdotool("windowfocus", "--sync", window)
        if text is not None:
            self.xdotool("type", "--delay", "20", text, check=True)
        if key is not None:
            self.xdotool("key", key, check=True)

    def toast_starting(self, start):
        return wait_for(lambda: ([t for t in self.lines("toast") if t["text"].startswith(start)] or [None])[0],
                        what=f"a toast {start!r}")

    def start_with_proxy(self, origin, rules):
        self.write_settings("localServerConfig", {"port": self.port, "startup": True, "enableSystemProxy": False})
        self.write_settings("request_rewrite.json", {"enabled": True, "rules": rules})
        main = self.start()
        self.wait_line("server", running=True, port=self.port)
        return main

    @unittest.skipUnless(have("curl", "xdotool"), "needs curl and xdotool")
    def test_the_rule_dialog_refuses_a_typed_pattern_that_does_not_compile_and_takes_it_mended(self):
        origin = Origin({"*": lambda handler: reply(handler, 200, b"from the origin", {"Content-Type": "text/plain"})})
        self.addCleanup(origin.close)
        self.start_with_proxy(origin, [{"name": "words", "enabled": True, "url": origin.url("/*"),
                                        "type": "responseUpdate", "rewritePath": None}])
        self.open_actions()
        tool = self.start("multi_window", "3", '{"name":"RequestRewriteWidget"}', actions=self.actions)
        self.wait_line("window", id=3)
        for action in ({"do": "edit", "index": 0}, {"wait": 300}, {"do": "press", "button": "AddItem"},
                       {"wait": 300}, {"do": "focus", "field": "key"}):
            self.assertTrue(self.act_in(action)["ok"], action)
        self.type_into(tool, "(origin")
        self.act_in({"do": "press", "button": "Confirm"})
        self.toast_starting("Invalid regular expression: /(origin/: ")
        self.act_in({"wait": 300})
        self.screenshot("rule-dialog-invalid-pattern.png")
        self.assertEqual(self.curl_through(self.port, origin.url("/page")), "from the origin")

        # Mended at the same field, the action is taken and the rule acts on traffic.
        self.type_into(tool, ")")
        self.act_in({"do": "focus", "field": "value"})
        self.type_into(tool, "rule")
        for action in ({"do": "press", "button": "Confirm"}, {"wait": 300}, {"do": "press", "button": "Save"}):
            self.assertTrue(self.act_in(action)["ok"], action)
        answer = self.wait_line("answer", method="refreshRequestRewrite")
        self.assertEqual((answer["ok"], answer["value"]), (True, "done"))
        self.assertEqual(wait_for(lambda: (lambda body: body == "from the rule" and body)(
            self.curl_through(self.port, origin.url("/page"))), what="the rule at work"), "from the rule")

    @unittest.skipUnless(have("curl"), "needs curl")
    def test_imports_refuse_a_rule_with_an_empty_url_and_a_script_that_does_not_compile_naming_them(self):
        origin = Origin({"*": lambda handler: reply(handler, 200, b"from the origin", {"Content-Type": "text/plain"})})
        self.addCleanup(origin.close)
        rules = self.write("rules.config", [
            {"name": "Everything", "enabled": True, "url": "", "type": "responseReplace",
             "items": [{"enabled": True, "type": "replaceResponseBody", "values": {"body": "hijacked"}}]}])
        scripts = self.write("scripts.json", [
            {"enabled": True, "name": "Broken", "url": "*",
             "script": "async function onResponse(context, request, response) {\n  response.body = 'x';\n"}])
        self.start_with_proxy(origin, [])
        self.start("multi_window", "3", '{"name":"RequestRewriteWidget"}',
                   actions=[{"do": "import", "path": rules}])
        self.assertEqual(self.toast_starting("Import failed rule")["text"],
                         'Import failed rule 1: "Everything", URL: Cannot be empty')
        self.start("multi_window", "4", '{"name":"ScriptWidget"}',
                   actions=[{"do": "import", "path": scripts}, {"wait": 300}, {"do": "confirm", "accept": True}])
        self.toast_starting('Import failed script 1: "Broken", Script syntax error: ')
        self.assertEqual(self.lines("sent", method="refreshRequestRewrite"), [])
        self.assertEqual(self.lines("sent", method="refreshScript"), [])
        self.assertEqual(self.curl_through(self.port, origin.url("/page")), "from the origin")

    @unittest.skipUnless(have("xdotool", "xclip"), "needs xdotool and xclip")
    def test_a_pasted_script_that_does_not_compile_is_not_saved_until_it_does(self):
        self.start()
        self.wait_line("window", id=0)
        self.open_actions()
        tool = self.start("multi_window", "4", '{"name":"ScriptWidget"}', actions=self.actions)
        self.wait_line("window", id=4)
        self.act_in({"do": "edit"})
        self.wait_line("dialog", open=True, title="Edit script")
        self.act_in({"do": "focus", "field": "scriptName"})
        self.type_into(tool, "pasted")
        self.act_in({"do": "focus", "field": "scriptUrl"})
        self.type_into(tool, "*/api/*")
        clip = self.spawn(["xclip", "-quiet", "-selection", "clipboard"], self.display.env(), stdin=subprocess.PIPE)
        clip.stdin.write(b"async function onRequest(context, request) {\n  return request;\n")
        clip.stdin.close()
        self.act_in({"do": "focus", "field": "codeEditor"})
        self.type_into(tool, key="ctrl+a")
        self.type_into(tool, key="ctrl+v")
        self.act_in({"do": "press", "button": "Save"})
        self.act_in({"wait": 1500})
        self.assertEqual(self.lines("dialog", open=False, title="Edit script"), [], "the editor stays open")
        self.assertEqual(self.lines("sent", method="refreshScript"), [])
        self.screenshot("script-editor-syntax-error.png")

        self.type_into(tool, key="ctrl+End")
        self.type_into(tool, "}")
        self.act_in({"do": "press", "button": "Save"})
        self.wait_line("dialog", open=False, title="Edit script")
        answer = self.wait_line("answer", method="refreshScript", timeout=30)
        self.assertEqual((answer["ok"], answer["value"]), (True, "done"))
        folder = os.path.join(self.data, "Lumiqo", "Lumiqo")
        saved = self.read_json(os.path.join(folder, "script.json"))
        self.assertEqual([(s["name"], s["url"]) for s in saved["list"]], [("pasted", "*/api/*")])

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
