"""Peers that speak HTTP/1.1 byte by byte, for the tests of a proxy among hostile clients and
origins: an origin that writes exactly the bytes a test gives it, and a client that reads answers
off one proxy connection as they come."""
import socket
import threading


class Wire:
    """Buffered reading of one socket: lines, counted bytes, chunked bodies."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def _fill(self):
        chunk = self.sock.recv(1 << 20)
        if not chunk:
            raise EOFError("connection closed")
        self.buf += chunk

    def until(self, marker):
        while marker not in self.buf:
            self._fill()
        head, _, self.buf = self.buf.partition(marker)
        return head

    def take(self, n):
        while len(self.buf) < n:
            self._fill()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def rest(self):
        """Everything up to the close (or a time-out)."""
        try:
            while True:
                self._fill()
        except (EOFError, ConnectionResetError, socket.timeout):
            pass
        out, self.buf = self.buf, b""
        return out

    def closed(self, wait=1.0):
        """True when the peer closes (or resets) within `wait` seconds without sending more."""
        previous = self.sock.gettimeout()
        self.sock.settimeout(wait)
        try:
            if self.buf:
                return False
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False
        finally:
            self.sock.settimeout(previous)


class Message:
    def __init__(self, start, headers, body):
        self.start = start  # the start line, as text
        self.headers = headers  # [(name, value)] in order
        self.body = body

    def values(self, name):
        return [v for k, v in self.headers if k.lower() == name.lower()]

    def header(self, name):
        found = self.values(name)
        return found[0] if found else None

    @property
    def status(self):
        return int(self.start.split(" ", 2)[1])


def _read_chunked(wire):
    body = b""
    while True:
        size = int(wire.until(b"\r\n").split(b";")[0], 16)
        if size == 0:
            while wire.until(b"\r\n") != b"":
                pass
            return body
        body += wire.take(size)
        wire.take(2)


def read_message(wire, request=False, bodyless=False):
    """One message off `wire`; a response without framing reads to the close."""
    head = wire.until(b"\r\n\r\n").decode("latin-1")
    start, *lines = head.split("\r\n")
    headers = [tuple(part.strip() for part in line.split(":", 1)) for line in lines]
    msg = Message(start, headers, b"")
    if bodyless:
        return msg
    codings = (msg.header("Transfer-Encoding") or "").lower()
    if codings.endswith("chunked"):
        msg.body = _read_chunked(wire)
    elif msg.header("Content-Length") is not None:
        msg.body = wire.take(int(msg.header("Content-Length")))
    elif not request and msg.status not in (101, 204, 304) and msg.status >= 200:
        msg.body = wire.rest()
    return msg


class ScriptedOrigin:
    """An origin on a loopback port of its own (port 0) that reads each request whole and answers
    with whatever bytes `answer(request, wire)` returns (None: close the connection). Every
    request it read is kept in `requests`, with the connection's number."""

    def __init__(self, answer):
        self.answer = answer
        self.requests = []  # (connection number, Message)
        self.connections = 0
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.host = f"127.0.0.1:{self.port}"
        self._lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def url(self, path="/"):
        return f"http://{self.host}{path}"

    def paths(self):
        return [m.start.split(" ")[1] for _, m in self.requests]

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self._lock:
                self.connections += 1
                number = self.connections
            threading.Thread(target=self._serve, args=(conn, number), daemon=True).start()

    def _serve(self, conn, number):
        conn.settimeout(30)
        wire = Wire(conn)
        try:
            while True:
                request = read_message(wire, request=True)
                self.requests.append((number, request))
                out = self.answer(request, wire)
                if out is None:
                    break
                conn.sendall(out)
        except (EOFError, OSError, ValueError):
            pass
        finally:
            conn.close()

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def answer(status=200, body=b"", headers=(), reason="OK"):
    """A response with a Content-Length (unless `headers` frames it otherwise)."""
    lines = [f"HTTP/1.1 {status} {reason}"]
    names = {k.lower() for k, _ in headers}
    lines += [f"{k}: {v}" for k, v in headers]
    if "content-length" not in names and "transfer-encoding" not in names:
        lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def chunked(body, size=65536):
    out = b""
    for at in range(0, len(body), size):
        piece = body[at:at + size]
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    return out + b"0\r\n\r\n"


def request(method, url, headers=(), body=None, version="HTTP/1.1"):
    """A proxy request in absolute form, with Host and (for a body) Content-Length."""
    host = url.split("://", 1)[1].split("/", 1)[0]
    lines = [f"{method} {url} {version}", f"Host: {host}"]
    lines += [f"{k}: {v}" for k, v in headers]
    if body is not None:
        lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + (body or b"")


def connect(port, timeout=20):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    return sock, Wire(sock)
