"""User scripts through the proxy: changes reach the client and the listeners, a failing script lets
its exchange through unchanged and says why in the log, and a script that changes nothing passes
everything through byte for byte."""
import json
import unittest

from harness import Origin, ProxyHost, body_bytes, by_event, reply, write_rewrite_rules, write_scripts

TEMPLATE = "\n".join([
    "// 在请求到达服务器之前,调用此函数,您可以在此处修改请求数据",
    "// e.g. Add/Update/Remove：Queries、Headers、Body",
    "async function onRequest(context, request) {",
    "  console.log(request.url);",
    "  //URL queries",
    '  //request.queries["name"] = "value";',
    "  //Update or add Header",
    '  //request.headers["X-New-Headers"] = "My-Value";',
    "  ",
    "  // Update Body use fetch API request，具体文档可网上搜索fetch API",
    "  //request.body = await fetch('https://www.example.org/').then(response => response.text());",
    "  return request;",
    "}",
    "",
    "//You can modify the Response Data here before it goes to the client",
    "async function onResponse(context, request, response) {",
    "   //Update or add Header",
    '  // response.headers["Name"] = "Value";',
    "  // response.statusCode = 200;",
    "",
    "  //var body = JSON.parse(response.body);",
    "  //body['key'] = \"value\";",
    "  //response.body = JSON.stringify(body);",
    "  return response;",
    "}",
    "  ",
])

def echo(handler):
    reply(handler, 200, json.dumps({"path": handler.path, "headers": dict(handler.headers)}).encode(),
          {"Content-Type": "application/json"})


class ScriptsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        def passthrough(handler):
            handler.send_response(200)
            handler.send_header("Content-Type", "text/plain")
            handler.send_header("Set-Cookie", "a=1; Path=/")
            handler.send_header("Set-Cookie", "b=2; Path=/")
            handler.send_header("Content-Encoding", "br")
            body = bytes([0x0b, 0x02, 0x80, 0x68, 0x69, 0x03])  # any bytes: they must pass untouched
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            handler.wfile.write(body)

        cls.origin = cls.enterClassContext(Origin({
            "/echo": echo, "/body": lambda h: reply(h, 200, b"original", {"Content-Type": "text/plain"}),
            "/pass": passthrough, "/failing": echo, "/failresp": echo, "/syntax": echo, "/loop": echo}))
        o = cls.origin.port
        cls.proxy = ProxyHost()
        cls.addClassCleanup(cls.proxy.cleanup)
        write_scripts(cls.proxy, [
            (f"127.0.0.1:{o}/body", "async function onResponse(context, request, response) {\n"
                                    "  response.body = 'changed by script';\n  return response;\n}\n"
                                    "async function onRequest(context, request) { return request; }\n"),
            (f"127.0.0.1:{o}/echo", "async function onRequest(context, request) {\n"
                                    "  request.headers['X-Script'] = 'added';\n  return request;\n}\n"
                                    "async function onResponse(context, request, response) { return response; }\n"),
            (f"127.0.0.1:{o}/pass", TEMPLATE),
            (f"127.0.0.1:{o}/failing", "async function onRequest(context, request) { throw new Error('boom'); }\n"
                                       "async function onResponse(context, request, response) { return response; }"),
            (f"127.0.0.1:{o}/failresp", "async function onRequest(context, request) { return request; }\n"
                                        "async function onResponse(context, request, response) {\n  null.x();\n}"),
            (f"127.0.0.1:{o}/syntax", "async function onRequest(context, request) {\n  return request;\n"),
            (f"127.0.0.1:{o}/loop", "async function onRequest(context, request) { while (true) {} }"),
        ])
        write_rewrite_rules(cls.proxy, [("responseReplace", "nothing.lumiqo.test/x", [])])
        cls.proxy.start()

    def responses(self, marker):
        ev = self.proxy.wait_events(lambda ev: any(marker in e["url"] for e in by_event(ev, "onResponse")))
        return ev, [e for e in by_event(ev, "onResponse") if marker in e["url"]]

    def test_script_rewrites_a_response_body(self):
        r = self.proxy.curl(self.origin.url("/body?id=s1"))
        self.assertEqual(r.stdout, b"changed by script")
        _, resps = self.responses("id=s1")
        self.assertEqual(body_bytes(resps[0]["data"]), b"changed by script")

    def test_script_adds_a_request_header(self):
        r = self.proxy.curl(self.origin.url("/echo?id=s2"))
        self.assertEqual(json.loads(r.stdout)["headers"]["X-Script"], "added")
        ev, _ = self.responses("id=s2")
        req = [e for e in by_event(ev, "onRequest") if "id=s2" in e["url"]][0]
        self.assertEqual(req["data"]["headers"]["X-Script"], ["added"])

    def test_template_passes_cookies_brotli_and_repeated_queries_through(self):
        r = self.proxy.curl("-D", "-", self.origin.url("/pass?k=1&k=2&x=%41&id=s3"))
        head, _, body = r.stdout.partition(b"\r\n\r\n")
        self.assertEqual(body, bytes([0x0b, 0x02, 0x80, 0x68, 0x69, 0x03]))
        self.assertIn(b"Set-Cookie: a=1; Path=/", head)
        self.assertIn(b"Set-Cookie: b=2; Path=/", head)
        self.assertIn(b"Content-Encoding: br", head)
        path = self.origin.requests[-1][1]
        self.assertTrue(path.endswith("/pass?k=1&k=2&x=%41&id=s3"), path)

    def test_failing_scripts_let_their_exchange_through_unchanged_and_say_why(self):
        # (path, script index, what the log line names besides the script and the URL)
        cases = [("/failing", 3, "Error: boom (script 3.js:1:"),
                 ("/failresp", 4, "(script 4.js:3:"),
                 ("/syntax", 5, "SyntaxError: "),
                 ("/loop", 6, "CPU time limit")]
        for path, index, reason in cases:
            with self.subTest(path=path):
                marker = f"id=f{index}"
                url = self.origin.url(f"{path}?{marker}")
                # The CPU limit counts the loop's own time: on a busy machine that takes longer.
                r = self.proxy.curl("-H", "X-Mine: kept", url, timeout=90)
                self.assertEqual(json.loads(r.stdout)["headers"]["X-Mine"], "kept")
                self.assertNotIn("X-Script", json.loads(r.stdout)["headers"])
                ev, resps = self.responses(marker)
                self.assertEqual(resps[0]["data"]["status"]["code"], 200)
                self.assertEqual(len([e for e in by_event(ev, "onRequest") if marker in e["url"]]), 1)
                said = f'Script "script {index}" failed on {url}: '
                line = [l for l in self.proxy.output().splitlines() if said in l]
                self.assertTrue(line, self.proxy.output()[-2000:])
                self.assertIn(reason, line[0])

    def test_an_allocating_script_is_stopped_by_the_memory_limit(self):
        # Array elements live outside the collected heap: without the limit this loop took the
        # process past 2 GB before the CPU limit stopped it.
        proxy = ProxyHost()
        write_scripts(proxy, [(f"127.0.0.1:{self.origin.port}/echo", "async function onRequest(context, request) {\n"
                               "  const kept = [];\n  for (;;) kept.push(new Array(100000).fill(1.5));\n}\n")])
        with proxy:
            url = self.origin.url("/echo?id=m1")
            r = proxy.curl("-H", "X-Mine: kept", url, timeout=90)
            self.assertEqual(json.loads(r.stdout)["headers"]["X-Mine"], "kept")
            line = [l for l in proxy.output().splitlines() if f'Script "script 0" failed on {url}: ' in l]
            self.assertTrue(line, proxy.output()[-2000:])
            self.assertIn("memory limit of 256 MB", line[0])
            with open(f"/proc/{proxy.proc.pid}/status") as f:
                peak = [int(l.split()[1]) for l in f if l.startswith("VmHWM:")][0] // 1024
            self.assertLess(peak, 700, f"peak resident memory {peak} MB")

    def test_config_lists_rules_host_lists_and_scripts(self):
        r = self.proxy.curl(f"http://127.0.0.1:{self.proxy.port}/config", proxy=False)
        config = json.loads(r.stdout)
        self.assertEqual(list(config), ["requestRewrites", "whitelist", "blacklist", "scripts"])
        self.assertEqual(config["requestRewrites"]["rules"][0]["url"], "nothing.lumiqo.test/x")
        self.assertEqual(config["whitelist"], {"list": [], "enabled": False})
        self.assertEqual(config["blacklist"], {"list": [], "enabled": True})
        self.assertEqual(len(config["scripts"]), 7)
        self.assertEqual(list(config["scripts"][2]), ["name", "enabled", "url", "script"])
        self.assertEqual(config["scripts"][2]["script"], TEMPLATE)


if __name__ == "__main__":
    unittest.main()
