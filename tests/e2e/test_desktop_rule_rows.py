"""Rows of exchanges the rules acted on, as the main window lists them: curl through its proxy to a
loopback origin with block and rewrite rules in the home, in both languages. A blocked request or
response reads "Blocked" with the reason and offers nothing to download; a rewritten one says so."""
import json
import os
import subprocess
import unittest

from app_harness import wait_for
from harness import Origin, reply, wait_port
from test_desktop_main import NEEDS, MainWindowCase


class RuleRowsCase(MainWindowCase):
    def start_with_rules(self, origin):
        support = os.path.join(self.home, ".local", "share", "Lumiqo", "Lumiqo")
        os.makedirs(support)
        with open(os.path.join(support, "request_block.json"), "w") as f:
            json.dump({"enabled": True, "list": [
                {"enabled": True, "url": origin.url("/ads"), "type": "blockRequest"},
                {"enabled": True, "url": origin.url("/video"), "type": "blockResponse"}]}, f)
        items = "RowsRewriteItems.json"
        os.makedirs(os.path.join(self.settings, "rewrite"))
        with open(os.path.join(self.settings, "rewrite", items), "w") as f:
            json.dump([{"enabled": True, "type": "replaceResponseBody", "values": {"body": "{\"user\": \"pinned\"}"}}], f)
        self.write_settings("request_rewrite.json", {"enabled": True, "rules": [
            {"name": "Pin the user", "enabled": True, "url": origin.url("/api/*"), "type": "responseReplace",
             "rewritePath": "\\rewrite\\" + items}]})
        self.write_config(startup=True)
        self.start()
        wait_port(self.port, timeout=30)

    def fetch(self, url):
        return subprocess.run(["curl", "-s", "--max-time", "20", "-x", f"http://127.0.0.1:{self.port}", url],
                              capture_output=True)

    def row(self, index):
        self.act({"do": "rowState", "index": index})
        return self.lines("row")[-1]

    def row_of(self, url):
        rows = wait_for(lambda: (lambda last: last and [r["url"] for r in last["rows"]])(self.last_rows()),
                        what="the rows")
        return self.row(rows.index(url))

    def check_rows(self, blocked, rewritten):
        origin = Origin({"*": lambda h: reply(h, 200, b"\x00" * 4096 if "video" in h.path else b'{"user": "origin"}',
                                              {"Content-Type": "video/mp4" if "video" in h.path else "application/json"})})
        self.addCleanup(origin.close)
        self.start_with_rules(origin)
        self.act({"do": "filter", "content": "http"})
        ads, video, api = origin.url("/ads/banner.js"), origin.url("/video/clip.mp4"), origin.url("/api/user")
        self.assertNotEqual(self.fetch(ads).returncode, 0, "the blocked request gets no answer")
        self.assertNotEqual(self.fetch(video).returncode, 0, "nor the blocked response")
        self.assertEqual(self.fetch(api).stdout, b'{"user": "pinned"}')
        self.wait_rows(lambda r: len(r["rows"]) == 3, "the three rows")

        for url, reason in ((ads, blocked["request"]), (video, blocked["response"])):
            with self.subTest(url=url):
                row = self.row_of(url)
                self.assertEqual(row["title"], f"[{blocked['status']}] {url}")
                self.assertEqual(row["failure"], reason)
                self.assertIsNone(row["button"], "nothing to download")
                self.assertEqual(row["red"], False)
                self.act({"do": "menu", "index": [r["url"] for r in self.last_rows()["rows"]].index(url)})
                self.assertNotIn(blocked["download"], self.lines("menu")[-1]["entries"])
        row = self.row_of(api)
        self.assertEqual(row["title"], f"[{rewritten}] {api}")
        self.assertEqual(row["failure"], "")
        self.assertEqual(row["button"], "download")
        shots = os.environ.get("LUMIQO_SCREENSHOTS")
        if shots:
            self.act({"wait": 300})
            self.screenshot(os.path.join(shots, f"rule-rows-{self.language}.png"))


@unittest.skipUnless(NEEDS, "needs Xvfb, curl, certutil, gsettings and the built program")
class RuleRowsTest(RuleRowsCase):
    def test_blocked_and_rewritten_exchanges_say_so(self):
        self.check_rows({"status": "Blocked", "download": "Download",
                         "request": "Request stopped by a block rule; it was not sent",
                         "response": "Response stopped by a block rule (the server answered 200)"},
                        "200, rewritten")


@unittest.skipUnless(NEEDS, "needs Xvfb, curl, certutil, gsettings and the built program")
class RuleRowsChineseTest(RuleRowsCase):
    language = "zh"

    def test_blocked_and_rewritten_exchanges_say_so(self):
        self.check_rows({"status": "已拦截", "download": "下载",
                         "request": "请求已被拦截规则拦截，没有发出",
                         "response": "响应已被拦截规则拦截（服务器的状态码是 200）"},
                        "200，已重写")


if __name__ == "__main__":
    unittest.main()
