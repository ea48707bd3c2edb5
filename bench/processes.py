"""The benchmark's shared constants, small helpers, the process figures read from /proc and
the starting and stopping of processes.
"""

import os
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path
import sys

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from harness import ReservedPort  # noqa: E402


ROOT = Path(__file__).resolve().parent.parent
CLK_TCK = os.sysconf("SC_CLK_TCK")
HOST = "localhost"  # the origin's name: in its certificate, and what the proxies connect to
ORIGIN_WORKERS = 2
FLOOR_CORES = 8  # the machine size the throughput floors are meant for
SMALL_SIZE = 1024
LARGE_SIZE = 16 * 1024 * 1024
HTTP_MITM_PROXY_DIR = ROOT / "bench" / "tools" / "http-mitm-proxy"


def log(msg):
    print(msg, flush=True)


def run_checked(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


_held_ports = []


def reserved_port():
    """A port for a program that must be told its port before it starts (nginx): one of the
    reserved test ports, held by its lock until this process ends, so that no other run or test
    takes it meanwhile (a port found by binding port 0 and closing it again may be handed out
    twice)."""
    held = ReservedPort()
    _held_ports.append(held)
    return held.port


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def usable_cores():
    return len(os.sched_getaffinity(0))


# ---------------------------------------------------------------- process figures from /proc

def cpu_seconds(pid):
    """User plus system CPU time of a process (all its threads, exited ones included)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # fields[0] is the state (field 3); utime and stime are fields 14 and 15
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def machine_busy_seconds():
    """CPU time all processes spent busy on the cores this benchmark may use, summed."""
    mine = os.sched_getaffinity(0)
    busy = 0
    with open("/proc/stat") as f:
        for line in f:
            name, *values = line.split()
            if name.startswith("cpu") and name[3:].isdigit() and int(name[3:]) in mine:
                fields = [int(x) for x in values]
                # user nice system idle iowait irq softirq steal ...
                busy += sum(fields[:3]) + sum(fields[5:8])
    return busy / CLK_TCK


def machine_load(seconds=1.0):
    """Cores the machine keeps busy right now (before anything of the benchmark runs)."""
    busy0 = machine_busy_seconds()
    time.sleep(seconds)
    return (machine_busy_seconds() - busy0) / seconds


def new_file_write_rate(folder, size=256 * 1024 * 1024):
    """MB/s of writing a new file into the page cache (no sync). On a virtual machine whose host
    takes freed memory back, new pages cost a fault in the host first; the events file pays it for
    every page it writes, so its share of the CPU moves with this figure."""
    path = Path(folder) / "page-cache-probe"
    block = b"\0" * (1024 * 1024)
    started = time.perf_counter()
    with open(path, "wb") as f:
        for _ in range(size // len(block)):
            f.write(block)
    seconds = time.perf_counter() - started
    path.unlink()
    return size / seconds / 1e6


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []


class Processes:
    """A process and its children (nginx's master and workers), read as one."""

    def __init__(self, pid):
        self.pid = pid

    def pids(self):
        return [self.pid] + children(self.pid)

    def _sum(self, read):
        total = 0
        for pid in self.pids():
            try:
                total += read(pid)
            except OSError:
                pass  # a child that just went away
        return total

    def cpu(self):
        return self._sum(cpu_seconds)

    def rss(self):
        return self._sum(lambda p: status_kib(p, "VmRSS"))

    def peak_rss(self):
        return self._sum(lambda p: status_kib(p, "VmHWM"))

    def fds(self):
        return self._sum(lambda p: len(os.listdir(f"/proc/{p}/fd")))


class Sampler:
    """Samples the RSS and open descriptors of processes every 100 ms while a load runs."""

    def __init__(self, procs):
        self.procs = procs
        self.peak_fds = 0
        self.peak_rss = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, daemon=True)

    def _loop(self):
        while not self._stop.is_set():
            self.peak_fds = max(self.peak_fds, self.procs.fds())
            self.peak_rss = max(self.peak_rss, self.procs.rss())
            self._stop.wait(0.1)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def stop_process(proc, timeout=10):
    if proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
