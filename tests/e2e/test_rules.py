"""Traffic rules through the proxy: rewrites, redirects, blocks and hosts mappings."""
import json
import socket
import unittest

from harness import (Origin, ProxyHost, body_bytes, by_event, reply, write_rewrite_rules, write_support_file)


def echo(handler):
    reply(handler, 200, json.dumps({"path": handler.path, "headers": dict(handler.headers)}).encode(),
          {"Content-Type": "application/json"})


class RulesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.origin = cls.enterClassContext(Origin({"*": echo}))
        cls.other = cls.enterClassContext(
            Origin({"*": lambda h: reply(h, 200, b"redirected:" + h.path.encode(), {"Content-Type": "text/plain"})}))
        o, other = cls.origin.port, cls.other.port
        cls.proxy = ProxyHost()
        cls.addClassCleanup(cls.proxy.cleanup)
        write_rewrite_rules(cls.proxy, [
            ("responseReplace", f"127.0.0.1:{o}/replace",
             [{"enabled": True, "type": "replaceResponseBody", "values": {"bodyType": "text", "body": "rewritten"}}]),
            ("requestUpdate", f"127.0.0.1:{o}/header",
             [{"enabled": True, "type": "addHeader", "values": {"key": "X-Added", "value": "yes"}},
              {"enabled": True, "type": "updateHeader", "values": {"key": "keep-alive", "value": "close"}}]),
            ("redirect", f"http://127.0.0.1:{o}/old/*",
             [{"enabled": True, "type": "redirect", "values": {"redirectUrl": f"http://127.0.0.1:{other}/new/*"}}]),
        ])
        write_support_file(cls.proxy, "request_block.json", {"enabled": True, "list": [
            {"enabled": True, "url": f"http://127.0.0.1:{o}/blocked*", "type": "blockRequest"},
            {"enabled": True, "url": f"http://127.0.0.1:{o}/dropped*", "type": "blockResponse"}]})
        write_support_file(cls.proxy, "hosts.json", {"enabled": True, "list": [
            {"enabled": True, "host": "mapped.lumiqo.test", "toAddress": "127.0.0.1"}]})
        cls.proxy.start()

    def test_response_body_is_rewritten_for_client_and_listeners(self):
        r = self.proxy.curl(self.origin.url("/replace?id=rw1"))
        self.assertEqual(r.stdout, b"rewritten")
        ev = self.proxy.wait_events(lambda ev: any("id=rw1" in e["url"] for e in by_event(ev, "onResponse")))
        resp = [e for e in by_event(ev, "onResponse") if "id=rw1" in e["url"]][0]
        self.assertEqual(body_bytes(resp["data"]), b"rewritten")

    def test_request_header_is_changed(self):
        r = self.proxy.curl(self.origin.url("/header?id=hd1"))
        self.assertEqual(json.loads(r.stdout)["headers"].get("X-Added"), "yes")

    def test_redirect_is_followed_inside_the_proxy(self):
        r = self.proxy.curl(self.origin.url("/old/thing?q=1&id=rd1"))
        # The redirected origin gets the origin form, as every origin does.
        self.assertTrue(r.stdout.startswith(b"redirected:/new/thing?"), r.stdout)
        self.assertIn(b"id=rd1", r.stdout)
        ev = self.proxy.wait_events(lambda ev: any("id=rd1" in e["url"] for e in by_event(ev, "onRequest")))
        seen = [e for e in by_event(ev, "onRequest") if "id=rd1" in e["url"]][0]
        self.assertIn(f"127.0.0.1:{self.origin.port}/old/thing", seen["url"])  # what the client asked for

    def test_blocked_request_closes_the_connection_and_is_reported(self):
        r = self.proxy.curl(self.origin.url("/blocked?id=bl1"), check=False)
        self.assertNotEqual(r.returncode, 0)
        ev = self.proxy.wait_events(lambda ev: any("id=bl1" in e["url"] for e in by_event(ev, "onResponse")))
        # Its only answer is the block's report, which says why (it never reached the origin).
        reports = [e["data"] for e in by_event(ev, "onResponse") if "id=bl1" in e["url"]]
        self.assertEqual([(r["status"]["code"], r["failureReason"]) for r in reports],
                         [(-5, "Request stopped by a block rule; it was not sent")])
        self.assertTrue([e for e in by_event(ev, "onRequest") if "id=bl1" in e["url"]])
        self.assertFalse(any("id=bl1" in req[1] for req in self.origin.requests))

    def test_dropped_response_never_leaves_the_client_waiting(self):
        r = self.proxy.curl(self.origin.url("/dropped?id=dr1"), check=False, timeout=10)
        self.assertEqual(r.returncode, 52)  # empty reply: closed, not timed out
        ev = self.proxy.wait_events(lambda ev: any("id=dr1" in e["url"] for e in by_event(ev, "onResponse")))
        report = [e["data"] for e in by_event(ev, "onResponse") if "id=dr1" in e["url"]][0]
        self.assertEqual((report["status"]["code"], report["failureReason"]),
                         (-5, "Response stopped by a block rule (the server answered 200)"))

    def test_hosts_mapping_connects_elsewhere_while_the_client_keeps_the_name(self):
        r = self.proxy.curl(f"http://mapped.lumiqo.test:{self.origin.port}/mapped?id=map1")
        seen = json.loads(r.stdout)
        self.assertEqual(seen["headers"]["Host"], f"mapped.lumiqo.test:{self.origin.port}")
        ev = self.proxy.wait_events(lambda ev: any("id=map1" in e["url"] for e in by_event(ev, "onResponse")))
        self.assertTrue(any(e["url"].startswith("http://mapped.lumiqo.test:") for e in by_event(ev, "onRequest")))


if __name__ == "__main__":
    unittest.main()
