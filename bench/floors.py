"""The rig's share of the machine and the floors Lumiqo is judged by.
"""

from processes import FLOOR_CORES, ORIGIN_WORKERS, usable_cores
from load import cores, per_request_us
from report import ratio, table


# ---------------------------------------------------------------- the rig's share

class Rig:
    """CPU time of the origin and the load generator over all measured windows."""

    def __init__(self, loader_threads):
        self.loader_threads = loader_threads
        self.cpu = {"proxy": 0.0, "origin": 0.0, "loader": 0.0, "others": 0.0}
        self.peak = {"origin": 0.0, "loader": 0.0, "others": 0.0}
        self.seconds = 0.0

    def add(self, res):
        if not res["window"]:
            return
        self.seconds += res["window"]
        for part in self.cpu:
            self.cpu[part] += res["cpu"].get(part) or 0
        for part in self.peak:
            self.peak[part] = max(self.peak[part], cores(res, part) or 0)

    def busy(self, res):
        """What may have limited a measurement besides the proxy, or '': the load generator or
        the origin near all their threads, other processes, or the machine's cores all busy."""
        if not res or not res["window"]:
            return ""
        notes = []
        for part, limit in (("loader", self.loader_threads), ("origin", ORIGIN_WORKERS)):
            if (cores(res, part) or 0) >= 0.9 * limit:
                notes.append(f"{part} {cores(res, part):.1f}/{limit} cores")
        if (cores(res, "others") or 0) >= 0.5:
            notes.append(f"others {cores(res, 'others'):.1f} cores")
        used = sum(cores(res, p) or 0 for p in ("proxy", "origin", "loader", "others"))
        if used >= 0.9 * usable_cores():
            notes.append(f"all {used:.1f}/{usable_cores()} cores busy")
        return ", ".join(notes)

    def summary(self, report):
        rows = [[part, self.cpu[part], self.cpu[part] / self.seconds if self.seconds else None,
                 self.peak.get(part)] for part in ("proxy", "origin", "loader", "others")]
        report.add(f"\n== The rig: CPU seconds over all {self.seconds:.0f} s of measured windows "
                   f"(side by side and scale; origin = nginx, {ORIGIN_WORKERS} workers; loader = "
                   f"bench_load, {self.loader_threads} threads; others = the rest of the machine; "
                   f"nothing pinned)\n"
                   + table(["part", "CPU s", "mean cores", "peak cores"], rows))


# ---------------------------------------------------------------- floors

def floors(compare, idle_per_conn, report, rig):
    """Lumiqo's figures against the floors it is judged by, each with its measured value."""
    compare = compare or {}
    cores_ok = usable_cores() >= FLOOR_CORES
    lum = "lumiqo-events"

    def res(workload, target):
        return compare.get(workload, {}).get(target)

    def fig(workload, target, key):
        r = res(workload, target)
        if r is None:
            return None
        if key == "us/req":
            return per_request_us(r)
        return r[key]

    checks = []

    def check(what, value, ok, needs_cores, workload=None, others=()):
        if value is None:
            verdict = "not measured"
        elif needs_cores and not cores_ok:
            verdict = f"not judged ({usable_cores()} cores, meant for {FLOOR_CORES})"
        else:
            verdict = "yes" if ok(value) else "NO"
        notes = [f"{t}: {rig.busy(res(workload, t))}" for t in (lum,) + tuple(others)
                 if workload and rig.busy(res(workload, t))]
        checks.append([what, value, verdict, "; ".join(notes)])

    for n in (20, 100):
        w = f"https-keepalive-{n}"
        for other, floor in (("direct", 0.5), ("mitmdump", 40), ("http-mitm-proxy", 5)):
            r = ratio(fig(w, lum, "rps"), fig(w, other, "rps"))
            check(f"HTTPS keep-alive {n} conns req/s >= {floor} x {other}", r,
                  lambda v, f=floor: v >= f, True, w, (other,))
    for n in (20, 100):
        w = f"https-keepalive-{n}"
        r = ratio(fig(w, lum, "us/req"), fig(w, "nginx-reencrypt", "us/req"))
        check(f"HTTPS keep-alive {n} conns proxy CPU/req <= 1.3 x nginx-reencrypt", r,
              lambda v: v <= 1.3, False, w, ("nginx-reencrypt",))
    for n in (20, 100):
        w = f"https-keepalive-{n}"
        on, off = fig(w, lum, "us/req"), fig(w, "lumiqo-no-events", "us/req")
        share = (on - off) / on * 100 if on and off is not None else None
        check(f"HTTPS keep-alive {n} conns: events' share of CPU/req <= 20 %", share,
              lambda v: v <= 20, False)
    w = "https-newconn-20"
    check("HTTPS new connection per request req/s >= 0.5 x direct",
          ratio(fig(w, lum, "rps"), fig(w, "direct", "rps")), lambda v: v >= 0.5, True, w,
          ("direct",))
    for n in (1, 4):
        w = f"https-download-{n}"
        check(f"HTTPS 16 MiB download {n} conns MB/s >= 0.75 x direct",
              ratio(fig(w, lum, "mbps"), fig(w, "direct", "mbps")), lambda v: v >= 0.75, True, w,
              ("direct",))
    per_conn = (idle_per_conn or {}).get((lum, 1000))
    check("RSS per idle intercepted connection at 1000 <= 32 KiB", per_conn, lambda v: v <= 32,
          False)
    report.add(f"\n== Floors for Lumiqo with its events file (ratios, % or KiB; judged, never "
               f"asserted; throughput floors are meant for {FLOOR_CORES} cores, this machine "
               f"has {usable_cores()})\n" + table(["floor", "measured", "met", "rig note"], checks))
