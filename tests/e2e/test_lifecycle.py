"""The engine's life as a process: stopping at any moment, and running out of descriptors."""
import os
import random
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import LISTENING, PROXY_HOST, Origin, ProxyHost, end_process, loop_args, recv_until, reply, spawn


def support_dir(home):
    return os.path.join(home, ".local", "share", "Lumiqo", "Lumiqo")


class StopAtAnyMomentTest(unittest.TestCase):
    @staticmethod
    def blocks_sigterm(pid):
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("SigBlk:"):
                        return int(line.split()[1], 16) & (1 << (signal.SIGTERM - 1)) != 0
        except OSError:
            pass
        return False

    def run_once(self, delay, load):
        home = tempfile.mkdtemp(prefix="lumiqo-stop-")
        self.addCleanup(shutil.rmtree, home, True)
        os.makedirs(os.path.join(home, ".Lumiqo"))
        with open(os.path.join(home, ".Lumiqo", "localServerConfig"), "w") as f:
            f.write('{"port": 0, "enableSystemProxy": false}')
        proc = spawn([PROXY_HOST, "--home", home, "--no-system-proxy"] + loop_args(),
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(end_process, proc)
        # The port comes from the program's own line once it listens; the pipe is read to its end.
        port = []
        listening = threading.Event()

        def read_port():
            for line in proc.stdout:
                found = LISTENING.search(line.rstrip(b"\n"))
                if found and not port:
                    port.append(int(found.group(1)))
                    listening.set()

        threading.Thread(target=read_port, daemon=True).start()
        # The program takes SIGTERM from the moment it runs its own code (before that a signal
        # ends any process): wait until it has blocked the signal for its handler.
        while not self.blocks_sigterm(proc.pid) and proc.poll() is None:
            time.sleep(0.001)
        stop = threading.Event()
        workers = []
        if load:
            def client():
                while not stop.is_set():
                    if not listening.wait(0.01):
                        continue
                    try:
                        with socket.create_connection(("127.0.0.1", port[0]), timeout=1) as s:
                            s.sendall(f"GET {load} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
                            s.recv(65536)
                    except OSError:
                        time.sleep(0.005)
            workers = [threading.Thread(target=client, daemon=True) for _ in range(4)]
            for w in workers:
                w.start()
        time.sleep(delay)
        proc.send_signal(signal.SIGTERM)
        try:
            code = proc.wait(timeout=20)
        finally:
            stop.set()
            if proc.poll() is None:
                proc.kill()
        err = proc.stderr.read().decode("utf-8", "replace")
        self.assertEqual(code, 0, f"delay {delay:.3f}s, load {load}: exit {code}\n{err[-2000:]}")
        # The root authority is whole (both files, the key first) or not there at all.
        crt = os.path.join(support_dir(home), "Lumiqo.crt")
        key = os.path.join(support_dir(home), "Lumiqo_key.pem")
        if os.path.exists(crt):
            self.assertTrue(os.path.exists(key))
            with open(crt) as f:
                text = f.read()
            self.assertTrue(text.startswith("-----BEGIN CERTIFICATE-----") and text.rstrip().endswith("-----END CERTIFICATE-----"))

    def test_sigterm_from_start_up_to_heavy_traffic_exits_cleanly(self):
        rng = random.Random(7)
        with Origin({"*": lambda h: reply(h, 200, b"x" * 20000)}) as origin:
            target = origin.url("/load")
            for i in range(24):
                delay = rng.choice([0.0, 0.01, 0.03, 0.06, 0.1, 0.2, 0.4])
                self.run_once(delay, target if i % 2 else None)


class DescriptorsTest(unittest.TestCase):
    @staticmethod
    def cpu_seconds(pid):
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def test_running_out_of_descriptors_pauses_accepting_and_serves_the_open_connections(self):
        limit = 128

        def low_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

        with Origin({"*": lambda h: reply(h, 200, b"fine")}) as origin:
            p = ProxyHost()
            self.addCleanup(p.cleanup)
            p.start(preexec_fn=low_limit)
            # A client whose exchange (and upstream connection) stands before the flood.
            served = socket.create_connection(("127.0.0.1", p.port))
            served.settimeout(10)
            ask = f"GET {origin.url('/ok')} HTTP/1.1\r\nHost: 127.0.0.1:{origin.port}\r\n\r\n".encode()
            served.sendall(ask)
            self.assertIn(b"fine", recv_until(served, b"fine"))
            idle = []
            for _ in range(limit + 40):  # more than the proxy can hold
                try:
                    idle.append(socket.create_connection(("127.0.0.1", p.port), timeout=2))
                except OSError:
                    break
            # Start-up work (the root authority's keys) ends first; a spinning accept never would.
            settle = time.time() + 10
            while time.time() < settle:
                start = self.cpu_seconds(p.proc.pid)
                time.sleep(0.3)
                if self.cpu_seconds(p.proc.pid) - start < 0.03:
                    break
            before = self.cpu_seconds(p.proc.pid)
            time.sleep(2.5)
            # It does not spin while it cannot accept: a little CPU and a few log lines only.
            self.assertLess(self.cpu_seconds(p.proc.pid) - before, 0.5)
            # The connection opened first is still served.
            served.sendall(ask)
            self.assertIn(b"fine", recv_until(served, b"fine"))
            warnings = p.output().count("accept failed")
            self.assertLessEqual(warnings, 5, p.output()[-2000:])
            # Once descriptors are free again, new clients get in.
            for s in idle:
                s.close()
            served.close()
            deadline = time.time() + 10
            while True:
                r = p.curl(origin.url("/again"), check=False, timeout=3)
                if r.returncode == 0 or time.time() > deadline:
                    break
            self.assertEqual(r.stdout, b"fine")


if __name__ == "__main__":
    unittest.main()
