"""The request editor and the body viewer from outside: the built program on a virtual display
with a throw-away home. The editor sends alone (no main window), through the main window's proxy
when it runs, shows a failure when the origin is down, and asks once for a pasted curl command;
a body window shows a JSON body in its views. Screenshots of both land in the home when
LUMIQO_SCREENSHOTS names a folder."""
import json
import os
import subprocess
import unittest

from app_harness import AppCase, have, wait_for
from harness import HttpsOrigin, Origin, TestAuthority, closed_port, reply


def echo(handler):
    body = json.dumps({"method": handler.command, "path": handler.path, "body": handler.body.decode("utf-8"),
                       "items": [1, 2.5, True, None], "nested": {"a": {"b": "c"}}}).encode()
    reply(handler, 200, body, {"Content-Type": "application/json"})


@unittest.skipUnless(have("Xvfb"), "needs Xvfb and the built program")
class RequestEditorTest(AppCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.authority = TestAuthority()
        cls.addClassCleanup(cls.authority.cleanup)

    def setUp(self):
        self.make_home("lumiqo-request-")
        os.makedirs(self.settings)
        self.origin = Origin({"/echo": echo, "*": echo})
        self.addCleanup(self.origin.close)

    def start(self, *arguments, actions=None, env_extra=None):
        env = self.display_env(XDG_DATA_HOME=os.path.join(self.home, "data"))
        env.pop("SSL_CERT_FILE", None)
        env.update(env_extra or {})
        return self.launch(*arguments, actions=actions, env=env, stderr=subprocess.PIPE)

    def screenshot(self, name):
        folder = os.environ.get("LUMIQO_SCREENSHOTS")
        if folder:
            super().screenshot(os.path.join(folder, name))

    def editor(self, url, method="GET", body=None, actions=(), **kwargs):
        request = {"_class": "HttpRequest", "uri": url, "method": method,
                   "headers": {"Content-Type": ["application/json"]} if body else {}, "body": body}
        return self.start("multi_window", "2", json.dumps({"name": "RequestEditor", "request": request}),
                          actions=list(actions), **kwargs)

    def test_without_main_a_post_reaches_the_origin_and_shows_its_answer(self):
        self.editor(self.origin.url("/echo?x=1"), "POST", '{"hello":"world"}',
                    actions=[{"do": "send"}, {"wait": 1500}, {"do": "tab", "name": "Body", "pane": "response"},
                             {"do": "tab", "name": "JSON Text"}, {"wait": 700}])
        answer = self.wait_line("response")
        self.assertEqual(answer["status"], "200  OK")
        self.assertEqual(json.loads(answer["body"])["body"], '{"hello":"world"}')
        self.assertEqual(json.loads(answer["body"])["path"], "/echo?x=1")
        self.assertEqual(self.origin.requests[-1][0], "POST")
        self.wait_line("action", action={"wait": 700})
        self.screenshot("editor-json-text.png")

    def test_with_mains_proxy_an_https_replay_goes_through_main(self):
        cert, key = self.authority.issue(["localhost", "127.0.0.1"])
        secure = HttpsOrigin({"*": echo}, cert, key)
        self.addCleanup(secure.close)
        port = self.port
        with open(os.path.join(self.settings, "localServerConfig"), "w") as f:
            json.dump({"port": port, "startup": True, "enableSystemProxy": False}, f)
        self.start(env_extra={"SSL_CERT_FILE": self.authority.cert})
        self.wait_line("server", running=True, port=port)
        # Main makes its root authority as its proxy starts; the editor must find that one.
        authority = os.path.join(self.home, "data", "Lumiqo", "Lumiqo")
        wait_for(lambda: all(os.path.exists(os.path.join(authority, name))
                             for name in ("Lumiqo.crt", "Lumiqo_key.pem")), what="main's root authority")
        self.editor(secure.url("/through/main"), actions=[{"do": "send"}])
        answer = self.wait_line("response")
        self.assertEqual(answer["status"], "200  OK")
        self.assertEqual(json.loads(answer["body"])["path"], "/through/main")
        proxy = self.lines("answer", method="getProxyInfo")
        self.assertEqual(proxy[0]["value"], {"host": "127.0.0.1", "port": port})
        # The editor does not trust the test authority: only main's proxy could have reached it.
        self.assertEqual(secure.requests[-1][1], "/through/main")

    def test_an_origin_that_is_down_toasts_and_leaves_no_indicator(self):
        closed = self.enterContext(closed_port())
        self.editor(f"http://127.0.0.1:{closed}/nothing", actions=[{"do": "send"}])
        toast = self.wait_line("toast")
        self.assertTrue(toast["text"].startswith("fail"), toast)
        progress = wait_for(lambda: len(self.lines("progress")) >= 2 and self.lines("progress"), what="progress")
        self.assertEqual([p["on"] for p in progress], [True, False])
        self.assertEqual(self.lines("response"), [])

    def test_a_pasted_curl_command_asks_once(self):
        command = ("curl '%s' \\\n  -H 'accept: application/json' \\\n  --data-raw '{\"n\":1}'"
                   % self.origin.url("/from/curl"))
        self.editor(self.origin.url("/"), actions=[{"do": "paste", "text": command}, {"do": "paste", "text": command},
                                                  {"wait": 300}, {"do": "confirm", "accept": True}, {"wait": 300},
                                                  {"do": "send"}])
        answer = self.wait_line("response")
        self.assertEqual(len(self.lines("dialog", open=True, title="Prompt")), 1)
        sent = json.loads(answer["body"])
        self.assertEqual((sent["method"], sent["path"], sent["body"]), ("POST", "/from/curl", '{"n":1}'))

    def test_a_body_window_shows_the_json_body(self):
        message = {"_class": "HttpResponse", "protocolVersion": "HTTP/1.1",
                   "status": {"code": 200, "reasonPhrase": "OK"},
                   "headers": {"Content-Type": ["application/json"]},
                   "body": '{"name":"Lumiqo","list":[1,2.5,true,null],"nested":{"a":{"b":"c"}}}', "responseTime": 0}
        self.start("multi_window", "6", json.dumps({"name": "HttpBodyWidget", "httpMessage": message}),
                   actions=[{"wait": 800}, {"do": "tab", "name": "JSON"}, {"wait": 600}, {"do": "tab", "name": "Text"},
                            {"wait": 300}])
        first = self.wait_line("output")
        self.assertEqual(first["text"], json.dumps(json.loads(message["body"]), indent=2))
        self.wait_line("action", action={"wait": 800})
        self.screenshot("body-json-text.png")
        self.wait_line("action", action={"wait": 600})
        self.screenshot("body-json-tree.png")
        self.wait_line("action", action={"do": "tab", "name": "Text"})
        wait_for(lambda: self.lines("output")[-1]["text"] == message["body"], what="the body as it is")


if __name__ == "__main__":
    unittest.main()
