"""The request editor and the body viewer from outside: the built program on a virtual display
with a throw-away home. The editor sends alone (no main window), through the main window's proxy
when it runs, shows a failure when the origin is down, and asks once for a pasted curl command;
a body window shows a JSON body in its views. Screenshots of both land in the home when
LUMIQO_SCREENSHOTS names a folder."""
import json
import os
import subprocess
import unittest

from app_harness import AppCase, end_process, have, wait_for
from harness import HttpsOrigin, Origin, TestAuthority, closed_port, reply, reserved_port


def one_long_line(size):
    """A minified bundle or a base64 blob: letters and digits without a blank or a line end."""
    alphabet = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    return (alphabet * (size // len(alphabet) + 1))[:size]


def big_json(size):
    """An API's list answer of about `size` bytes."""
    items, total, i = [], 2, 0
    while total < size:
        item = '{"id":%d,"name":"item %d","tags":["a","b"],"price":%d.5,"ok":true}' % (i, i, i % 100)
        items.append(item)
        total += len(item) + 1
        i += 1
    return ("[" + ",".join(items) + "]").encode()


BIG_BODIES = {
    "/line": (one_long_line(3 << 20), "text/plain"),
    "/json": (big_json(5 << 20), "application/json"),
    "/deep": (b"[" * 10000 + b"]" * 10000, "application/json"),
}


def big(handler):
    body, content_type = BIG_BODIES[handler.path]
    reply(handler, 200, body, {"Content-Type": content_type})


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
        self.origin = Origin({"/echo": echo, "*": echo, **{path: big for path in BIG_BODIES}})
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

    def start_main(self, port, **env_extra):
        """The main window with its proxy on `port`, once the proxy runs."""
        with open(os.path.join(self.settings, "localServerConfig"), "w") as f:
            json.dump({"port": port, "startup": True, "enableSystemProxy": False}, f)
        self.start(env_extra=env_extra)
        self.wait_line("server", running=True, port=port)

    def act_in(self, action, timeout=60):
        """Runs one more action of the editor started last and waits for its journal line."""
        self.append_action(self.actions, action)
        self.sent_actions += 1
        count = self.actions_before + self.sent_actions
        done = wait_for(lambda: len(self.lines("action")) >= count and self.lines("action")[count - 1],
                        timeout=timeout, what=f"the action {action}")
        self.assertTrue(done["ok"], done)
        return done

    def editor_following(self, url, headers=None):
        """An editor for a GET of `url` whose actions come one by one (act_in)."""
        self.actions_before = len(self.lines("action"))
        self.open_actions()
        request = {"_class": "HttpRequest", "uri": url, "method": "GET", "headers": headers or {}, "body": None}
        return self.start("multi_window", "2", json.dumps({"name": "RequestEditor", "request": request}),
                          actions=self.actions)

    def test_big_bodies_arrive_through_main_and_open_in_every_view_while_the_window_answers(self):
        port = reserved_port(self)
        self.start_main(port)
        # Each view in turn, the one shown first last (it was made with the response).
        views = {"/line": ["Hex", "Text"], "/json": ["Hex", "JSON", "Text", "JSON Text"],
                 "/deep": ["Hex", "JSON", "Text", "JSON Text"]}
        names = {"Text": "text", "Hex": "hex", "JSON Text": "jsonText", "JSON": "json"}
        for path, tabs in views.items():
            with self.subTest(path):
                body = BIG_BODIES[path][0]
                process = self.editor_following(self.origin.url(path))
                self.addCleanup(end_process, process)
                responses = len(self.lines("response"))
                self.act_in({"do": "send"})
                answer = wait_for(lambda: self.lines("response")[responses:], timeout=60, what="the response")[0]
                self.assertEqual(answer["status"], "200  OK")
                # The whole body arrived (the journal holds its first 4 MiB and names its length).
                self.assertEqual(answer.get("length", len(answer["body"].encode())), len(body))
                self.assertTrue(body.startswith(answer["body"][:1000].encode()))
                self.assertEqual(self.lines("answer", method="getProxyInfo")[-1]["value"], {"host": "127.0.0.1", "port": port})
                self.act_in({"do": "tab", "name": "Body", "pane": "response"})
                for tab in tabs:
                    shown = len(self.lines("bodyView", view=names[tab]))
                    self.act_in({"do": "stallProbe"})
                    self.act_in({"do": "tab", "name": tab})
                    line = wait_for(lambda: self.lines("bodyView", view=names[tab])[shown:], timeout=60,
                                    what=f"the {tab} view of {path}")[0]
                    self.act_in({"do": "stall"})
                    stall = self.lines("stall")[-1]["longestMs"]
                    print(f"{path} {tab}: shown after {line['ms']} ms, longest stall {stall} ms")
                    # Bounds that catch a freeze, far above what the views take.
                    self.assertLessEqual(stall, 1000, f"{path} {tab}")
                    self.assertLessEqual(line["ms"], 10000, f"{path} {tab}")
                self.screenshot(f"editor-big-{path[1:]}.png")
                end_process(process)

    def test_typed_headers_reach_the_origin_as_typed(self):
        self.editor(self.origin.url("/typed"), actions=[{"do": "send"}])
        # The editor's request carries the headers a user typed.
        self.wait_line("response")
        headers = self.origin.requests[-1][2]
        self.assertEqual(headers.get("Connection"), None, "none typed, none added")
        self.assertEqual(headers.get("Host"), "127.0.0.1:%d" % self.origin.port)
        request = {"_class": "HttpRequest", "uri": self.origin.url("/typed2"), "method": "GET",
                   "headers": {"Connection": ["keep-alive"], "X-Request-ID": ["abc 123"]}, "body": None}
        responses = len(self.lines("response"))
        self.start("multi_window", "3", json.dumps({"name": "RequestEditor", "request": request}), actions=[{"do": "send"}])
        wait_for(lambda: self.lines("response")[responses:], what="the second response")
        method, path, headers, _ = self.origin.requests[-1]
        self.assertEqual(path, "/typed2")
        self.assertEqual(headers.get("Connection"), "keep-alive", headers)
        self.assertEqual(headers.get("X-Request-ID"), "abc 123", headers)
        self.assertEqual(self.lines("withoutProxy")[-1]["reason"], "noMainWindow")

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
        self.assertEqual(toast["text"], "Failed: connection refused")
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
