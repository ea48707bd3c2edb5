"""WebSocket upgrades through the proxy: relayed both ways, every frame recorded."""
import asyncio
import base64
import hashlib
import socket
import threading
import unittest

import websockets

from harness import ProxyHost, by_event

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class WsOrigin:
    """A websockets server in a thread of its own that answers "echo:" + each message; it
    listens on port 0 and `port` is the one it got."""

    def __init__(self):
        self.port = None
        self.loop = asyncio.new_event_loop()
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        if not self.ready.wait(10):
            raise RuntimeError("the WebSocket origin did not start")

    def _run(self):
        asyncio.set_event_loop(self.loop)

        async def echo(ws, path=None):
            async for message in ws:
                await ws.send("echo:" + message if isinstance(message, str) else b"echo:" + message)

        async def main():
            self.server = await websockets.serve(echo, "127.0.0.1", 0)
            self.port = self.server.sockets[0].getsockname()[1]
            self.ready.set()
            await self.server.wait_closed()

        self.loop.run_until_complete(main())

    def close(self):
        self.loop.call_soon_threadsafe(self.server.close)
        self.thread.join(5)


def connect_tunnel(proxy_port, port):
    s = socket.create_connection(("127.0.0.1", proxy_port), timeout=10)
    s.sendall(f"CONNECT 127.0.0.1:{port} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        answer += s.recv(1)
    assert answer.startswith(b"HTTP/1.1 200"), answer
    return s


def raw_ws_server():
    """A server that writes its 101 answer and a first text frame "welcome" in one write."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()

    def serve():
        conn, _ = listener.accept()
        data = b""
        while b"\r\n\r\n" not in data:
            data += conn.recv(4096)
        key = [l.split(b":", 1)[1].strip() for l in data.split(b"\r\n") if l.lower().startswith(b"sec-websocket-key")][0]
        accept = base64.b64encode(hashlib.sha1(key + GUID.encode()).digest())
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n" + b"\x81\x07welcome")
        conn.recv(4096)
        conn.close()

    threading.Thread(target=serve, daemon=True).start()
    return listener, listener.getsockname()[1]


def raw_upgrade(proxy_port, port):
    """Sends an absolute-form upgrade request through the proxy; returns the socket and what came back."""
    s = socket.create_connection(("127.0.0.1", proxy_port), timeout=10)
    s.sendall(f"GET http://127.0.0.1:{port}/ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: WebSocket\r\n"
              "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n\r\n".encode())
    data = b""
    while not data.endswith(b"welcome"):
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    return s, data


class WebSocketTest(unittest.TestCase):
    def frames(self, ev, event_filter):
        return [(e["data"]["_class"], e["frame"]["opcode"], e["frame"]["payload"]) for e in by_event(ev, "onMessage")
                if event_filter(e)]

    def test_frames_both_ways_compressed_and_masked(self):
        origin = WsOrigin()
        try:
            with ProxyHost() as p:
                async def talk():
                    sock = connect_tunnel(p.port, origin.port)
                    async with websockets.connect(f"ws://127.0.0.1:{origin.port}/chat", sock=sock) as ws:
                        self.assertIn("permessage-deflate", ws.response_headers.get("Sec-WebSocket-Extensions", ""))
                        replies = []
                        for text in ("hello", "hello again, hello again", "x" * 3000):
                            await ws.send(text)
                            replies.append(await ws.recv())
                        return replies

                replies = asyncio.run(talk())
                self.assertEqual(replies, ["echo:hello", "echo:hello again, hello again", "echo:" + "x" * 3000])
                ev = p.wait_events(lambda ev: len(by_event(ev, "onMessage")) >= 6)
                frames = self.frames(ev, lambda e: True)
                sent = [f[2] for f in frames if f[0] == "HttpRequest" and f[1] == 1]
                got = [f[2] for f in frames if f[0] == "HttpResponse" and f[1] == 1]
                self.assertEqual(sent, ["hello", "hello again, hello again", "x" * 3000])
                self.assertEqual(got, ["echo:hello", "echo:hello again, hello again", "echo:" + "x" * 3000])
                upgrade = [e for e in by_event(ev, "onResponse") if e["data"]["status"]["code"] == 101]
                self.assertEqual(len(upgrade), 1)
                self.assertTrue(upgrade[0]["url"].startswith("ws://"))
        finally:
            origin.close()

    def test_server_that_sends_101_and_a_frame_in_one_write(self):
        listener, port = raw_ws_server()
        with ProxyHost() as p:
            s, data = raw_upgrade(p.port, port)
            self.assertTrue(data.startswith(b"HTTP/1.1 101"), data)
            self.assertTrue(data.endswith(b"\r\n\r\n\x81\x07welcome"), data)
            ev = p.wait_events(lambda ev: by_event(ev, "onMessage"))
            self.assertEqual(self.frames(ev, lambda e: True)[0], ("HttpResponse", 1, "welcome"))
            s.close()
        listener.close()

    def test_exempted_host_reports_only_the_upgrade_answer(self):
        listener, port = raw_ws_server()
        with ProxyHost({"blacklist": {"list": ["127\\.0\\.0\\.1"], "enabled": True}}) as p:
            s, data = raw_upgrade(p.port, port)
            self.assertTrue(data.endswith(b"welcome"), data)
            ev = p.wait_events(lambda ev: by_event(ev, "onResponse"))
            self.assertEqual([e["data"]["status"]["code"] for e in by_event(ev, "onResponse")], [101])
            self.assertEqual(by_event(ev, "onRequest"), [])
            s.close()
        listener.close()

    def test_an_upgrade_header_without_101_is_no_switch(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        port = listener.getsockname()[1]

        def serve():
            conn, _ = listener.accept()
            data, answered = b"", 0
            while answered < 2:
                while data.count(b"\r\n\r\n") <= answered:
                    data += conn.recv(4096)
                conn.sendall(b"HTTP/1.1 426 Upgrade Required\r\nUpgrade: WebSocket\r\nContent-Length: 4\r\n\r\nnope")
                answered += 1
            conn.close()

        threading.Thread(target=serve, daemon=True).start()
        with ProxyHost() as p:
            s = socket.create_connection(("127.0.0.1", p.port), timeout=10)
            req = (f"GET http://127.0.0.1:{port}/ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                   "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n").encode()
            s.sendall(req + req)
            data = b""
            while data.count(b"nope") < 2:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            self.assertEqual(data.count(b"HTTP/1.1 426"), 2)  # still decoded as HTTP
            ev = p.wait_events(lambda ev: len(by_event(ev, "onResponse")) >= 2)
            self.assertEqual([e["data"]["status"]["code"] for e in by_event(ev, "onResponse")], [426, 426])
            s.close()
        listener.close()


if __name__ == "__main__":
    unittest.main()
