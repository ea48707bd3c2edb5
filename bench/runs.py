"""The side-by-side workloads, the scale run and the churn run.
"""

import time

from processes import Sampler, log
from targets import Direct
from load import cores, first_error, measure, per_mb_ms, per_request_us, throughput
from report import fmt, ratio, table


# ---------------------------------------------------------------- the side-by-side workloads

WORKLOADS = [
    # name, scheme, path, mode, connections
    ("https-keepalive-20", "https", "/small", "keepalive", 20),
    ("https-keepalive-100", "https", "/small", "keepalive", 100),
    ("https-newconn-20", "https", "/small", "newconn", 20),
    ("https-download-1", "https", "/large", "download", 1),
    ("https-download-4", "https", "/large", "download", 4),
    ("http-keepalive-20", "http", "/small", "keepalive", 20),
    ("http-newconn-20", "http", "/small", "newconn", 20),
    ("http-download-4", "http", "/large", "download", 4),
]


def compare_run(args, loader, targets, report, rig):
    """Every workload against every target. Returns {workload: {target: result}}."""
    headers = ["workload", "target", "req/s", "MB/s", "p50 ms", "p99 ms", "errors", "x direct",
               "proxy us/req", "proxy ms/MB", "proxy cores", "peak RSS MiB", "origin cores",
               "loader cores", "other cores"]
    rows, results = [], {}
    for wname, scheme, path, mode, connections in WORKLOADS:
        if args.workloads and not any(wname.startswith(w) for w in args.workloads):
            continue
        duration = args.download_duration if mode == "download" else args.duration
        extra = ["--duration", duration, "--warmup", args.warmup]
        results[wname] = {}
        for target in targets:
            try:
                res = measure(loader, target, scheme, path, mode, connections, extra)
            except RuntimeError as e:
                log(f"  {wname} {target.name}: failed: {e}")
                continue
            results[wname][target.name] = res
            rig.add(res)
            log(f"  {wname:19} {target.name:16} {res['rps']:10,.0f} req/s {res['mbps']:8,.1f} MB/s"
                f"  p50 {res['p50Ms']:.3f} ms{first_error(res, target)}")
        direct = results[wname].get("direct")
        if rows:
            rows.append([""] * len(headers))
        for target in targets:
            res = results[wname].get(target.name)
            if res is None:
                rows.append([wname, target.name] + [None] * (len(headers) - 2))
                continue
            done = res["requests"] > 0  # no latency for a run without a completed request
            rows.append([wname, target.name, res["rps"], res["mbps"],
                         res["p50Ms"] if done else None, res["p99Ms"] if done else None,
                         res["errors"],
                         ratio(throughput(res, mode), throughput(direct, mode)) if direct else None,
                         per_request_us(res), per_mb_ms(res), cores(res, "proxy"),
                         res["peakRss"] / 1024 if res["peakRss"] else None,
                         cores(res, "origin"), cores(res, "loader"), cores(res, "others")])
    report.add(f"\n== Side by side: {args.duration} s measured ({args.download_duration} s for "
               f"the downloads) after {args.warmup} s warm-up; bodies 1 KiB and 16 MiB; "
               f"the number in a workload's name is its connections\n" + table(headers, rows))
    return results


# ---------------------------------------------------------------- scale

def idle_point(loader, target, n, hold):
    """Opens n connections through a fresh target, each with one request, holds them and reads
    the target's resident memory and descriptors while they are open, `hold` seconds after the
    last one was set up (an idle client is idle once that long has passed)."""
    target.start()
    try:
        rss0, fds0 = target.procs.rss(), target.procs.fds()
        load = loader.start(target, "https", "/small", "idle", n, ["--hold", 300])
        ready = None
        deadline = time.time() + 300
        for text in load.lines():
            if text.startswith("ready "):
                ready = dict(item.split("=") for item in text.split()[1:])
                break
            if time.time() > deadline:
                break
        if ready is None:
            load.stop()
            log(f"  idle {target.name} {n}: connections not set up:\n" + "".join(load.out))
            return None
        time.sleep(hold)
        rss1, fds1 = target.procs.rss(), target.procs.fds()
        load.stop()
        ok = int(ready["ok"])
        if ok == 0:
            log(f"  idle {target.name} {n}: no connection was set up:\n" + "".join(load.out))
        return {"ready": f"{ok}/{n}", "perConn": (rss1 - rss0) / ok if ok else None,
                "fds": fds1 - fds0}
    finally:
        target.stop()


def scale_run(args, loader, targets, report, rig):
    """HTTPS keep-alive at each connection count. Returns {(target, n): idle KiB/connection}."""
    levels = [int(x) for x in args.scale_levels.split(",") if x]
    headers = ["target", "connections", "idle: ready", "idle: RSS KiB/conn", "idle: fds",
               "active: req/s", "active: p99 ms", "active: RSS KiB/conn", "active: errors",
               "proxy cores", "origin cores", "loader cores", "other cores"]
    rows, idle_per_conn = [], {}
    for target in targets:
        if rows:
            rows.append([""] * len(headers))
        for n in levels:
            idle = idle_point(loader, target, n, args.idle_hold) if not isinstance(target, Direct) else None
            if idle and idle["perConn"] is not None:
                idle_per_conn[(target.name, n)] = idle["perConn"]
            try:
                res = measure(loader, target, "https", "/small", "keepalive", n,
                              ["--duration", args.scale_duration, "--warmup", args.warmup])
                rig.add(res)
            except RuntimeError as e:
                log(f"  scale {target.name} {n}: failed: {e}")
                res = None
            row = [target.name, n]
            row += [idle["ready"], idle["perConn"], idle["fds"]] if idle else [None] * 3
            if res:
                done = res["requests"] > 0
                grown = (res["peakRss"] - res["rss0"]) / n if res["peakRss"] and done else None
                row += [res["rps"], res["p99Ms"] if done else None, grown, res["errors"],
                        cores(res, "proxy"), cores(res, "origin"), cores(res, "loader"),
                        cores(res, "others")]
            else:
                row += [None] * 8
            rows.append(row)
            log(f"  scale {target.name:16} {n:5}: "
                + (f"idle {fmt(idle['perConn'])} KiB/conn, " if idle else "")
                + (f"active {res['rps']:,.0f} req/s" if res else "active failed"))
    report.add(f"\n== Scale: HTTPS keep-alive, 1 KiB bodies, {args.scale_duration} s measured "
               f"per level; idle = one request per connection, then held open {args.idle_hold:g} s; active RSS = "
               f"(peak RSS - RSS at start) / connections\n" + table(headers, rows))
    return idle_per_conn


# ---------------------------------------------------------------- churn

def rss_limit(rss0):
    return rss0 * 1.10 + 4096


def churn_run(args, loader, targets, report):
    headers = ["target", "scheme", "connections", "seconds", "errors", "fds start", "fds peak",
               "fds end", "RSS start MiB", "RSS peak MiB", "RSS end MiB", "back to start"]
    rows = []
    for target in targets:
        if target.name not in args.churn_targets:
            continue
        for scheme in ("https", "http"):
            target.start()
            try:
                procs = target.procs
                # Warm-up at the same concurrency: caches, lazily made state and the memory
                # for that many connections at once exist before the baseline is taken, so
                # what remains afterwards is growth, not the first high-water mark.
                warm = max(500, args.churn_connections // 10)
                loader.run(target, scheme, "/small", "newconn", args.churn_concurrency,
                           ["--requests", warm, "--duration", args.churn_limit])
                time.sleep(1)
                fds0, rss0 = procs.fds(), procs.rss()
                with Sampler(procs) as sampler:
                    res = loader.run(target, scheme, "/small", "newconn", args.churn_concurrency,
                                     ["--requests", args.churn_connections,
                                      "--duration", args.churn_limit])
                # give closed connections time to be noticed and freed
                deadline = time.time() + args.settle
                while True:
                    fds1, rss1 = procs.fds(), procs.rss()
                    if (fds1 <= fds0 and rss1 <= rss_limit(rss0)) or time.time() > deadline:
                        break
                    time.sleep(0.25)
                back = fds1 <= fds0 and rss1 <= rss_limit(rss0)
                verdict = "no traffic" if res["requests"] == 0 else "yes" if back else "NO"
                rows.append([target.name, scheme, res["requests"], res["seconds"], res["errors"],
                             fds0, sampler.peak_fds, fds1, rss0 / 1024, sampler.peak_rss / 1024,
                             rss1 / 1024, verdict])
                log(f"  churn {target.name:16} {scheme:5}: {res['requests']} connections, fds "
                    f"{fds0} -> {fds1}, RSS {rss0 / 1024:.1f} -> {rss1 / 1024:.1f} MiB")
            except RuntimeError as e:
                log(f"  churn {target.name} {scheme}: failed: {e}")
            finally:
                target.stop()
    report.add("\n== Churn: short connections one after another (new connection per request); "
               "'back to start' = descriptors at or below the start and RSS within "
               "10% + 4 MiB of it\n" + table(headers, rows))
