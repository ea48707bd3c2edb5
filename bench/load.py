"""The load generator (bench_load) and the figures read from its results.
"""

import json
import signal
import subprocess
import time

from processes import Processes, machine_busy_seconds, machine_load, stop_process


# ---------------------------------------------------------------- load generator

class Load:
    """One bench_load process. Reads the CPU time of the target, the origin and itself over the
    measured window, which bench_load announces as it opens and closes."""

    def __init__(self, cmd, parts):
        self.parts = parts  # name -> Processes
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True)
        self.parts["loader"] = Processes(self.proc.pid)
        self.out = []
        self.marks = {}

    def _mark(self, name):
        cpu = {}
        for part, procs in self.parts.items():
            try:
                cpu[part] = procs.cpu()
            except OSError:
                cpu[part] = None
        cpu["machine"] = machine_busy_seconds()
        self.marks[name] = (time.monotonic(), cpu)

    def lines(self):
        """Yields the lines bench_load prints, taking the window's marks on the way."""
        for line in self.proc.stdout:
            self.out.append(line)
            text = line.strip()
            if text == "window open":
                self._mark("open")
            elif text == "window closed":
                self._mark("closed")
            yield text

    def count(self):
        """Requests completed so far (asks bench_load with SIGUSR1)."""
        self.proc.send_signal(signal.SIGUSR1)
        for text in self.lines():
            if text.startswith("count requests="):
                return int(text.split("=")[1])
        raise RuntimeError("bench_load ended before it counted:\n" + "".join(self.out))

    def finish(self):
        for _ in self.lines():
            pass
        code = self.proc.wait()
        out = "".join(self.out)
        if code != 0:
            raise RuntimeError(f"bench_load failed ({code}):\n{out}")
        res = next((json.loads(line[len("result "):]) for line in self.out
                    if line.startswith("result ")), None)
        if res is None:
            raise RuntimeError("bench_load printed no result:\n" + out)
        if "open" in self.marks and "closed" in self.marks:
            (t0, c0), (t1, c1) = self.marks["open"], self.marks["closed"]
            res["window"] = t1 - t0
            res["cpu"] = {p: (c1[p] - c0[p] if c0[p] is not None and c1[p] is not None else None)
                          for p in c0}
            # everything else the machine ran meanwhile: other users of the cores are noise
            ours = sum(res["cpu"].get(p) or 0 for p in ("proxy", "origin", "loader"))
            res["cpu"]["others"] = max(0.0, res["cpu"].pop("machine") - ours)
        else:
            res["window"], res["cpu"] = None, {}
        return res

    def stop(self):
        stop_process(self.proc)


class Loader:
    def __init__(self, build, threads, timeout, origin, quiet_wait):
        self.exe = str(build / "bench_load")
        self.threads = threads
        self.timeout = timeout
        self.origin = origin
        self.quiet_wait = quiet_wait

    def wait_for_quiet(self):
        """On a shared machine: waits up to quiet_wait seconds for other work to calm down."""
        deadline = time.time() + self.quiet_wait
        while time.time() < deadline and machine_load(0.5) >= 0.5:
            pass

    def start(self, target, scheme, path, mode, connections, extra=()):
        self.wait_for_quiet()
        cmd = [self.exe, "--url", self.origin.url(scheme, path), "--mode", mode,
               "--connections", str(connections), "--threads", str(self.threads),
               "--timeout", str(self.timeout)]
        cmd += [str(x) for x in target.loader_args(scheme)] + [str(x) for x in extra]
        parts = {"origin": self.origin.procs}
        if target.procs:
            parts["proxy"] = target.procs
        return Load(cmd, parts)

    def run(self, target, scheme, path, mode, connections, extra=()):
        return self.start(target, scheme, path, mode, connections, extra).finish()


def measure(loader, target, scheme, path, mode, connections, extra):
    """One workload against a freshly started target. Adds the target's peak and starting RSS."""
    target.start()
    try:
        rss0 = target.procs.rss() if target.procs else None
        res = loader.run(target, scheme, path, mode, connections, extra)
        res["peakRss"] = target.procs.peak_rss() if target.procs else None
        res["rss0"] = rss0
    finally:
        target.stop()
    return res


def per_request_us(res, part="proxy"):
    cpu = res["cpu"].get(part)
    return cpu * 1e6 / res["requests"] if cpu is not None and res["requests"] else None


def per_mb_ms(res, part="proxy"):
    cpu = res["cpu"].get(part)
    mb = res["bytes"] / 1e6
    return cpu * 1e3 / mb if cpu is not None and mb else None


def cores(res, part):
    cpu = res["cpu"].get(part)
    return cpu / res["window"] if cpu is not None and res["window"] else None


def throughput(res, mode):
    return res["mbps"] if mode == "download" else res["rps"]


def first_error(res, target):
    if not res["errors"]:
        return ""
    text = f", {res['errors']} errors (first: {res['firstError']})"
    if target.procs and "certificate verify failed" in res.get("firstError", ""):
        text += (f"; the client was shown a certificate that {target.name}'s authority did not "
                 f"issue: TLS not intercepted?")
    return text
