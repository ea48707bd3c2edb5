"""A failing user script as a user meets it: the main window's proxy lets the exchange through
unchanged, and a Script Console registered with the main window shows why, as an error line."""
import json
import os
import subprocess
import threading
import unittest

from app_harness import AppCase, have, wait_for
from harness import Origin, reply, wait_port

SCRIPTS = [
    ("thrower", "/throw", "async function onRequest(context, request) {\n  throw new Error('boom');\n}\n"),
    ("looper", "/loop", "async function onRequest(context, request) {\n  while (true) {}\n}\n"),
]


def echo(handler):
    reply(handler, 200, json.dumps({"path": handler.path, "headers": dict(handler.headers)}).encode(),
          {"Content-Type": "application/json"})


@unittest.skipUnless(have("Xvfb", "curl"), "needs Xvfb, curl and the built program")
class ScriptConsoleTest(AppCase):
    def write_scripts(self, support, origin):
        os.makedirs(os.path.join(support, "scripts"), exist_ok=True)
        entries = []
        for i, (name, path, text) in enumerate(SCRIPTS):
            file_name = f"Console{i:09d}"[:16] + ".js"
            with open(os.path.join(support, "scripts", file_name), "w") as f:
                f.write(text)
            entries.append({"enabled": True, "name": name, "url": f"127.0.0.1:{origin.port}{path}",
                            "scriptPath": "\\scripts\\" + file_name})
        with open(os.path.join(support, "script.json"), "w") as f:
            json.dump({"enabled": True, "list": entries}, f)

    def test_a_throwing_and_a_looping_script_let_their_exchange_through_and_tell_the_console(self):
        self.make_home("lumiqo-console-", server={"startup": True, "enableSystemProxy": False}, ui={"language": "en"})
        origin = Origin({"*": echo})
        self.addCleanup(origin.close)
        data = os.path.join(self.home, "data")
        self.write_scripts(os.path.join(data, "Lumiqo", "Lumiqo"), origin)
        env = self.display_env(XDG_DATA_HOME=data)

        self.launch(env=env)
        self.wait_line("window", id=0)
        wait_port(self.port, timeout=30)
        self.launch("multi_window", "5", '{"name":"ScriptConsoleWidget"}', env=env)
        self.wait_line("answer", timeout=20, method="registerConsoleLog", ok=True)

        # Both at once: the looping one is stopped by the CPU limit, the other is not held up.
        results = {}

        def fetch(path):
            results[path] = subprocess.run(
                ["curl", "-sS", "--max-time", "90", "-H", "X-Mine: kept", "-x", f"http://127.0.0.1:{self.port}",
                 origin.url(f"{path}?id=console")], capture_output=True)

        threads = [threading.Thread(target=fetch, args=(path,)) for _, path, _ in SCRIPTS]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        for name, path, _ in SCRIPTS:
            with self.subTest(script=name):
                r = results[path]
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(json.loads(r.stdout)["headers"]["X-Mine"], "kept", "the request went on unchanged")
                said = f'Script "{name}" failed on {origin.url(path)}?id=console: '
                line = wait_for(lambda: [l for l in self.lines("line", level="error") if said in l["output"]],
                                timeout=30, what=f"the console's line for {name}")[0]
                self.assertIn("boom (thrower.js:2:" if name == "thrower" else "CPU time limit", line["output"])

    def test_a_rule_that_fails_on_traffic_leaves_the_exchange_as_it_came_and_tells_the_console(self):
        self.make_home("lumiqo-console-", server={"startup": True, "enableSystemProxy": False}, ui={"language": "en"})
        origin = Origin({"*": echo})
        self.addCleanup(origin.close)
        # Its header action would act first; its body file is gone by the time traffic comes.
        missing = os.path.join(self.home, "gone.json")
        items = "AAAAAAAAAAAAAAAA.json"
        os.makedirs(os.path.join(self.settings, "rewrite"))
        with open(os.path.join(self.settings, "rewrite", items), "w") as f:
            json.dump([{"enabled": True, "type": "replaceResponseHeader", "values": {"headers": {"X-Rule": "1"}}},
                       {"enabled": True, "type": "replaceResponseBody",
                        "values": {"bodyType": "file", "bodyFile": missing}}], f)
        self.write_settings("request_rewrite.json", {"enabled": True, "rules": [
            {"name": "canned answer", "enabled": True, "url": origin.url("/api/*"), "type": "responseReplace",
             "rewritePath": "\\rewrite\\" + items}]})
        env = self.display_env(XDG_DATA_HOME=os.path.join(self.home, "data"))
        self.launch(env=env)
        self.wait_line("window", id=0)
        wait_port(self.port, timeout=30)
        self.launch("multi_window", "5", '{"name":"ScriptConsoleWidget"}', env=env)
        self.wait_line("answer", timeout=20, method="registerConsoleLog", ok=True)

        url = origin.url("/api/user?id=7")
        r = subprocess.run(["curl", "-sS", "-D", "-", "--max-time", "30", "-x", f"http://127.0.0.1:{self.port}", url],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        head, _, body = r.stdout.partition("\n\n")  # text mode reads CRLF as LF
        self.assertTrue(head.startswith("HTTP/1.1 200"), head)
        self.assertNotIn("x-rule", head.lower(), "the rule's earlier action is undone too")
        self.assertEqual(json.loads(body)["path"], "/api/user?id=7", "the origin's own answer")
        said = f'Rewrite rule "canned answer" failed on {url}: Cannot read body file {missing}'
        wait_for(lambda: [l for l in self.lines("line", level="error") if l["output"] == said], timeout=30,
                 what="the console's line for the rule")


if __name__ == "__main__":
    unittest.main()
