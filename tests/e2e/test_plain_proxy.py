"""The proxy's main road over plain HTTP: forwarding, framing, reports and keep-alive."""
import gzip
import json
import socket
import threading
import time
import unittest

from harness import Origin, ProxyHost, body_bytes, by_event, reply


def echo(handler):
    payload = json.dumps({
        "method": handler.command,
        "path": handler.path,
        "body": handler.body.decode("latin-1"),
        "headers": dict(handler.headers),
    }).encode()
    reply(handler, 200, payload, {"Content-Type": "application/json"})


class PlainProxyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        big = bytes(range(256)) * 4096  # 1 MiB
        cls.gz_text = b"compressible text " * 1000

        def gz(handler):
            reply(handler, 200, gzip.compress(cls.gz_text), {"Content-Encoding": "gzip", "Content-Type": "text/plain"})

        def chunked(handler):
            handler.send_response(200)
            handler.send_header("Transfer-Encoding", "chunked")
            handler.send_header("Content-Type", "text/plain")
            handler.end_headers()
            for part in (b"hello ", b"chunked ", b"world"):
                handler.wfile.write(b"%x;ext=1\r\n%s\r\n" % (len(part), part))
            handler.wfile.write(b"0\r\nX-Trailer: t\r\n\r\n")

        def head_sized(handler):
            reply(handler, 200, b"x" * 100, {"Content-Type": "text/plain"})

        cls.origin = cls.enterClassContext(Origin({"/echo": echo, "/gzip": gz, "/chunked": chunked,
                                                   "/big": lambda h: reply(h, 200, big), "/sized": head_sized}))
        cls.big = big
        cls.proxy = cls.enterClassContext(ProxyHost())

    def exchanges(self, url_part, count=1):
        ev = self.proxy.wait_events(
            lambda ev: len([e for e in by_event(ev, "onResponse") if url_part in e["url"]]) >= count)
        reqs = [e for e in by_event(ev, "onRequest") if url_part in e["url"]]
        resps = [e for e in by_event(ev, "onResponse") if url_part in e["url"]]
        return reqs, resps

    def test_get_is_forwarded_and_reported(self):
        r = self.proxy.curl(self.origin.url("/echo?id=get1"))
        seen = json.loads(r.stdout)
        self.assertEqual(seen["method"], "GET")
        # A plain request goes to the origin in origin form; listeners see the URL it was asked with.
        self.assertEqual(seen["path"], "/echo?id=get1")
        reqs, resps = self.exchanges("id=get1")
        self.assertEqual(reqs[0]["data"]["method"], "GET")
        self.assertEqual(resps[0]["data"]["status"]["code"], 200)
        self.assertEqual(reqs[0]["url"], self.origin.url("/echo?id=get1"))
        self.assertEqual(json.loads(body_bytes(resps[0]["data"]))["path"], "/echo?id=get1")

    def test_the_url_of_an_absolute_form_request_decides_where_it_goes(self):
        # The Host header names another host: the URL's authority still decides the target and
        # the report.
        r = self.proxy.curl("-H", "Host: 127.0.0.2", self.origin.url("/echo?id=abs"))
        self.assertEqual(json.loads(r.stdout)["method"], "GET")
        reqs, _ = self.exchanges("id=abs")
        self.assertEqual(reqs[0]["url"], self.origin.url("/echo?id=abs"))

    def test_head_has_no_body(self):
        r = self.proxy.curl("-I", self.origin.url("/sized?id=head1"))
        self.assertIn(b"Content-Length: 100", r.stdout)
        reqs, resps = self.exchanges("id=head1")
        self.assertIn(resps[0]["data"]["body"], (None, ""))

    def test_post_with_length_and_chunked(self):
        r = self.proxy.curl("--data-binary", "a=1&b=2", self.origin.url("/echo?id=post1"))
        self.assertEqual(json.loads(r.stdout)["body"], "a=1&b=2")
        r = self.proxy.curl("-H", "Transfer-Encoding: chunked", "--data-binary", "chunky body",
                            self.origin.url("/echo?id=post2"))
        seen = json.loads(r.stdout)
        self.assertEqual(seen["body"], "chunky body")
        self.assertNotIn("Transfer-Encoding", seen["headers"])  # re-framed with a length
        reqs, _ = self.exchanges("id=post2")
        self.assertEqual(body_bytes(reqs[0]["data"]), b"chunky body")

    def test_chunked_response_with_extensions_and_trailer(self):
        r = self.proxy.curl("-i", self.origin.url("/chunked?id=ch1"))
        self.assertIn(b"hello chunked world", r.stdout)
        # No stage needs the body: it passes in its own framing, trailer included.
        self.assertIn(b"Transfer-Encoding: chunked", r.stdout)
        self.assertIn(b"X-Trailer: t", r.stdout)
        _, resps = self.exchanges("id=ch1")
        self.assertEqual(body_bytes(resps[0]["data"]), b"hello chunked world")

    def test_gzip_is_captured_decoded_and_sent_compressed(self):
        r = self.proxy.curl("--compressed", "-D", "-", self.origin.url("/gzip?id=gz1"))
        self.assertTrue(r.stdout.endswith(self.gz_text))
        self.assertIn(b"Content-Encoding: gzip", r.stdout)
        _, resps = self.exchanges("id=gz1")
        self.assertEqual(body_bytes(resps[0]["data"]), self.gz_text)

    def test_keep_alive_reuses_one_client_connection(self):
        r = self.proxy.curl("-w", "\n%{num_connects}\n", self.origin.url("/echo?id=ka1"), self.origin.url("/echo?id=ka2"),
                            self.origin.url("/echo?id=ka3"))
        counts = [line for line in r.stdout.split(b"\n") if line.strip().isdigit()]
        self.assertEqual(counts, [b"1", b"0", b"0"])
        for i in (1, 2, 3):
            self.exchanges(f"id=ka{i}")

    def test_expect_100_continue(self):
        r = self.proxy.curl("-H", "Expect: 100-continue", "--data-binary", "x" * 2000, self.origin.url("/echo?id=exp1"))
        self.assertEqual(json.loads(r.stdout)["body"], "x" * 2000)
        _, resps = self.exchanges("id=exp1")
        self.assertEqual(resps[0]["data"]["status"]["code"], 200)

    def test_two_origins_on_one_client_connection(self):
        with Origin({"*": echo}) as other:
            r = self.proxy.curl(self.origin.url("/echo?id=two1"), other.url("/other?id=two2"))
            first, second = r.stdout.split(b"}{")
            self.assertEqual(json.loads(first + b"}")["path"], "/echo?id=two1")
            self.assertEqual(json.loads(b"{" + second)["path"], "/other?id=two2")
            self.assertEqual(len(other.requests), 1)

    def test_large_download_reaches_the_client_whole_and_is_reported_with_its_first_part(self):
        big = b"z" * 5_000_000
        with Origin({"*": lambda h: reply(h, 200, big)}) as o:
            r = self.proxy.curl(o.url("/large?id=lg1"))
            self.assertEqual(r.stdout, big)
            _, resps = self.exchanges("id=lg1")
            self.assertEqual(len(resps), 1)
            self.assertIs(resps[0]["data"].get("partial"), True)
            kept = body_bytes(resps[0]["data"])
            self.assertLessEqual(len(kept), 4_096_000)
            self.assertEqual(kept, big[:len(kept)])

    def test_pipelined_requests_with_a_head_among_them(self):
        host = f"127.0.0.1:{self.origin.port}"
        wire = b"".join([
            f"GET http://{host}/echo?id=pipe1 HTTP/1.1\r\nHost: {host}\r\n\r\n".encode(),
            f"HEAD http://{host}/sized?id=pipe2 HTTP/1.1\r\nHost: {host}\r\n\r\n".encode(),
            f"GET http://{host}/echo?id=pipe3 HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode(),
        ])
        with socket.create_connection(("127.0.0.1", self.proxy.port), timeout=10) as s:
            s.sendall(wire)
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
                if data.count(b"HTTP/1.1 200") == 3 and data.endswith(b"}"):
                    break
        self.assertEqual(data.count(b"HTTP/1.1 200"), 3)
        i1, i2, i3 = data.find(b"id=pipe1"), data.find(b"Content-Length: 100"), data.find(b"id=pipe3")
        self.assertTrue(0 < i1 < i2 < i3, data)


class OriginBehaviourTest(unittest.TestCase):
    def test_http10_origin_that_closes_instead_of_a_length(self):
        def close_delimited(handler):
            handler.send_response(200)
            handler.send_header("Content-Type", "text/plain")
            handler.end_headers()
            handler.wfile.write(b"until the end")
            handler.close_connection = True

        with Origin({"*": close_delimited}, protocol="HTTP/1.0") as o, ProxyHost() as p:
            r = p.curl(o.url("/old?id=h10"))
            self.assertEqual(r.stdout, b"until the end")
            ev = p.wait_events(lambda ev: by_event(ev, "onResponse"))
            self.assertEqual(body_bytes(by_event(ev, "onResponse")[0]["data"]), b"until the end")

    def test_upstream_that_closes_idle_connections_between_requests(self):
        def once(handler):
            reply(handler, 200, b"ok:" + handler.path.encode(), {"Connection": "close"})
            handler.close_connection = True

        with Origin({"*": once}) as o, ProxyHost() as p:
            urls = [o.url(f"/n?id=idle{i}") for i in range(3)]
            r = p.curl(*urls)
            self.assertEqual(r.stdout.count(b"ok:"), 3)
            p.wait_events(lambda ev: len(by_event(ev, "onResponse")) >= 3)

    def test_many_concurrent_clients_get_their_own_answers(self):
        import http.client
        with Origin({"*": echo}) as o, ProxyHost() as p:
            errors = []

            def client(i):
                try:
                    c = http.client.HTTPConnection("127.0.0.1", p.port, timeout=30)
                    body = f"body-{i}-" + "x" * (i % 50)
                    c.request("POST", o.url(f"/c?id=cc{i}"), body=body)
                    seen = json.loads(c.getresponse().read())
                    if seen["body"] != body:
                        errors.append((i, seen["body"]))
                    c.close()
                except Exception as e:  # noqa: BLE001 - collect every failure
                    errors.append((i, repr(e)))

            threads = [threading.Thread(target=client, args=(i,)) for i in range(200)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual(errors, [])
            ev = p.wait_events(lambda ev: len(by_event(ev, "onResponse")) >= 200, timeout=30)
            for e in by_event(ev, "onResponse"):
                i = e["url"].split("id=cc")[1]
                self.assertEqual(json.loads(body_bytes(e["data"]))["path"].split("id=cc")[1], i)

    def test_slow_reader_of_a_large_response_keeps_memory_bounded(self):
        size = 96 * 1024 * 1024
        block = bytes(range(256)) * 1024

        def stream(handler):
            handler.send_response(200)
            handler.send_header("Content-Length", str(size))
            handler.end_headers()
            for _ in range(size // len(block)):
                handler.wfile.write(block)

        def rss_kib(pid):
            with open(f"/proc/{pid}/status") as f:
                return int([l for l in f if l.startswith("VmRSS:")][0].split()[1])

        with Origin({"*": stream}) as o, ProxyHost() as p:
            p.curl(o.url("/warm-up"), "-o", "/dev/null")
            baseline = rss_kib(p.proc.pid)
            s = socket.create_connection(("127.0.0.1", p.port), timeout=30)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
            s.sendall(f"GET {o.url('/slow')} HTTP/1.1\r\nHost: 127.0.0.1:{o.port}\r\n\r\n".encode())
            received, peak = 0, baseline
            while received < size + 40:
                chunk = s.recv(256 * 1024)
                if not chunk:
                    break
                received += len(chunk)
                if received % (4 * 1024 * 1024) < len(chunk):
                    time.sleep(0.05)  # a slow reader
                    peak = max(peak, rss_kib(p.proc.pid))
            s.close()
            self.assertGreaterEqual(received, size)
            # The engine buffers a few MiB per direction at most, never the whole response.
            self.assertLess(peak - baseline, 40 * 1024, f"RSS grew from {baseline} KiB to {peak} KiB")


if __name__ == "__main__":
    unittest.main()
