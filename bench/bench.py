#!/usr/bin/env python3
"""Runs one set of workloads, side by side in one run, against an nginx origin: directly, through
Lumiqo's proxy_host (with and without its events file), mitmdump, http-mitm-proxy and nginx
re-encrypting as a reverse proxy; then the scale run, the churn run and the system calls per
request of Lumiqo, and prints the floors Lumiqo is judged by; last the desktop part
(bench/desktop.py: the main window's first paint and the capture view's filter changes).

Started by scripts/bench.sh, which builds the tools, installs the peers and raises the descriptor
limit first. Everything runs on loopback.
"""

import argparse
import json
import resource
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import desktop  # noqa: E402  (bench/desktop.py: the desktop part)
from processes import (HTTP_MITM_PROXY_DIR, ORIGIN_WORKERS, ROOT, log, machine_load,
    new_file_write_rate, run_checked, usable_cores)
from targets import Direct, HttpMitmProxy, Lumiqo, Mitmdump, NginxReencrypt, Origin, nginx_exe
from load import Loader
from report import Report
from runs import WORKLOADS, churn_run, compare_run, scale_run
from traces import allocations_run, syscalls_run
from floors import Rig, floors


# ---------------------------------------------------------------- set-up

def make_test_authority(work):
    """A test authority and the origin's certificate signed by it, made with the openssl command."""
    ca_key, ca_crt = work / "ca.key", work / "ca.crt"
    run_checked(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-nodes", "-keyout", str(ca_key), "-out", str(ca_crt), "-days", "2",
                 "-subj", "/CN=Lumiqo Bench Test Authority",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    ext = work / "origin.ext"
    ext.write_text("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n"
                   "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=serverAuth\n")
    run_checked(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", str(work / "origin.key"), "-out", str(work / "origin.csr"),
                 "-subj", "/CN=localhost"])
    run_checked(["openssl", "x509", "-req", "-in", str(work / "origin.csr"), "-CA", str(ca_crt),
                 "-CAkey", str(ca_key), "-CAcreateserial", "-days", "2",
                 "-out", str(work / "origin.crt"), "-extfile", str(ext)])
    return ca_crt


def version_of(cmd):
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           timeout=20)
        return p.stdout.strip().splitlines()[0] if p.stdout.strip() else "?"
    except (OSError, subprocess.SubprocessError):
        return "?"


def versions():
    parts = []
    if nginx_exe():
        parts.append(version_of([nginx_exe(), "-v"]).replace("nginx version: ", ""))
    if shutil.which("mitmdump"):
        parts.append("mitmdump " + version_of(["mitmdump", "--version"]).split()[-1])
    package = HTTP_MITM_PROXY_DIR / "node_modules" / "http-mitm-proxy" / "package.json"
    if package.exists() and shutil.which("node"):
        parts.append(f"http-mitm-proxy {json.loads(package.read_text())['version']} on node "
                     + version_of(["node", "--version"]))
    parts.append(" ".join(version_of(["openssl", "version"]).split()[:2]))
    commit = version_of(["git", "-C", str(ROOT), "describe", "--always", "--dirty"])
    return f"lumiqo {commit}; " + "; ".join(parts)


TARGETS = ["direct", "lumiqo-events", "lumiqo-no-events", "mitmdump", "http-mitm-proxy",
           "nginx-reencrypt"]
# With --baseline: another proxy_host measured beside this one (an earlier build, say).
BASELINE_TARGETS = ["baseline-events", "baseline-no-events"]
PARTS = ["compare", "scale", "churn", "syscalls", "allocations", "desktop"]


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=str(ROOT / "build-release" / "bin"),
                   help="folder of the programs (default: build-release/bin)")
    p.add_argument("--lumiqo", default=None, help="proxy_host program (default: BUILD/proxy_host)")
    p.add_argument("--baseline", default=None,
                   help="another proxy_host, measured beside this one as the targets "
                        + " and ".join(BASELINE_TARGETS) + " (added to --targets)")
    p.add_argument("--lumiqo-args", default="",
                   help="further arguments for proxy_host, one string (e.g. \"--loops 8\")")
    p.add_argument("--targets", default=",".join(TARGETS),
                   help="comma list, default all: " + ",".join(TARGETS))
    p.add_argument("--workloads", default="",
                   help="comma list of names or prefixes (https-keepalive), default all: "
                        + ",".join(w[0] for w in WORKLOADS))
    p.add_argument("--parts", default=",".join(PARTS),
                   help="comma list of the parts to run, default all: " + ",".join(PARTS))
    for part in PARTS:
        p.add_argument(f"--no-{part}", action="store_true", help=f"leave out the {part} part")
    p.add_argument("--duration", type=float, default=5, help="seconds measured per workload")
    p.add_argument("--download-duration", type=float, default=8,
                   help="seconds measured per download workload")
    p.add_argument("--warmup", type=float, default=1, help="seconds before measuring")
    p.add_argument("--loader-threads", type=int, default=4,
                   help="threads of the load generator, the same for every target (default 4)")
    p.add_argument("--timeout", type=float, default=30,
                   help="seconds without progress before a connection counts as failed")
    p.add_argument("--scale-levels", default="1,10,100,1000")
    p.add_argument("--scale-duration", type=float, default=3)
    p.add_argument("--idle-hold", type=float, default=12,
                   help="seconds the idle connections are held before the memory is read (default 12: "
                        "past Lumiqo's idleUpstreamTimeout of 10 s, when an idle client keeps its own "
                        "TLS session only)")
    p.add_argument("--churn-targets", default="lumiqo-events",
                   help="targets of the churn run (comma list)")
    p.add_argument("--churn-connections", type=int, default=10000)
    p.add_argument("--churn-concurrency", type=int, default=32)
    p.add_argument("--churn-limit", type=float, default=120,
                   help="seconds a churn run may take at most")
    p.add_argument("--settle", type=float, default=10,
                   help="seconds allowed after a churn run for descriptors and RSS to return")
    p.add_argument("--syscall-window", type=float, default=5,
                   help="seconds over which system calls are counted")
    p.add_argument("--syscall-connections", type=int, default=20)
    p.add_argument("--alloc-requests", type=int, default=200000,
                   help="keep-alive requests over which allocations are counted (default 200000)")
    p.add_argument("--alloc-connections", type=int, default=20)
    p.add_argument("--alloc-counter", default=None,
                   help="the counting library to preload (default: BUILD/../lib/"
                        "libbench_alloc_count.so)")
    p.add_argument("--syscall-tool", choices=["auto", "perf", "strace"], default="auto",
                   help="perf's syscall tracepoints (auto: when usable) or strace -c -f")
    p.add_argument("--quiet-wait", type=float, default=0,
                   help="before each measurement wait up to this many seconds for other work on "
                        "the machine to use less than half a core (default 0: do not wait)")
    p.add_argument("--quick", action="store_true",
                   help="short run: 2 s per workload, scale up to 100, 2000 churn connections")
    desktop.add_arguments(p, ROOT)
    p.add_argument("--report", default=None, help="also write the tables to this file")
    p.add_argument("--keep", action="store_true", help="keep the work folder (logs, certificates)")
    if "--quick" in sys.argv[1:]:
        # shorter defaults; options given explicitly still win
        p.set_defaults(duration=2, warmup=0.5, download_duration=3, scale_levels="1,10,100",
                       scale_duration=2, churn_connections=2000, syscall_window=2,
                       alloc_requests=50000, startup_runs=5, filter_runs=1)
    args = p.parse_args()
    args.workloads = [w for w in args.workloads.split(",") if w]
    for w in args.workloads:
        if not any(name.startswith(w) for name, *_ in WORKLOADS):
            p.error(f"unknown workload {w}")
    args.targets = [t for t in args.targets.split(",") if t]
    if args.baseline:
        args.targets += [t for t in BASELINE_TARGETS if t not in args.targets]
    args.churn_targets = [t for t in args.churn_targets.split(",") if t]
    known = TARGETS + (BASELINE_TARGETS if args.baseline else [])
    for t in args.targets + args.churn_targets:
        if t not in known:
            p.error(f"unknown target {t}" + (" (without --baseline)" if t in BASELINE_TARGETS else ""))
    args.parts = [x for x in args.parts.split(",") if x and not getattr(args, f"no_{x}", False)]
    for x in args.parts:
        if x not in PARTS:
            p.error(f"unknown part {x}")
    args.lumiqo_args = shlex.split(args.lumiqo_args)
    return args


def raise_fd_limit(want=65536):
    """1000 connections through a proxy need about 3000 descriptors among the processes."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    target = want if hard == resource.RLIM_INFINITY else min(want, hard)
    if soft != resource.RLIM_INFINITY and soft < target:
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def make_targets(args, work, origin, build):
    made = {
        "direct": lambda: Direct(origin),
        "lumiqo-events": lambda: Lumiqo(work, args.lumiqo or build / "proxy_host", origin.ca,
                                        True, args.lumiqo_args),
        "lumiqo-no-events": lambda: Lumiqo(work, args.lumiqo or build / "proxy_host", origin.ca,
                                           False, args.lumiqo_args),
        "baseline-events": lambda: Lumiqo(work, args.baseline, origin.ca, True, args.lumiqo_args,
                                          "baseline"),
        "baseline-no-events": lambda: Lumiqo(work, args.baseline, origin.ca, False, args.lumiqo_args,
                                             "baseline"),
        "mitmdump": lambda: Mitmdump(work, origin.ca),
        "http-mitm-proxy": lambda: HttpMitmProxy(work, origin.ca),
        "nginx-reencrypt": lambda: NginxReencrypt(work, origin),
    }
    targets = []
    for name in args.targets:
        target = made[name]()
        why = target.available()
        if why:
            log(f"{name}: skipped: {why}")
        else:
            targets.append(target)
    return targets


def proxy_run(args, report):
    """The proxy's parts: the rig (nginx, the load generator, the targets) and its tables."""
    limit = raise_fd_limit()
    if limit != resource.RLIM_INFINITY and limit < 4096:
        log(f"warning: only {limit} file descriptors allowed; the 1000-connection runs may fail")
    build = Path(args.build).resolve()
    if not (build / "bench_load").is_file():
        sys.exit(f"{build / 'bench_load'} is missing: run scripts/bench.sh (it builds it)")
    if not nginx_exe():
        sys.exit("nginx is missing (Debian package nginx-light): run scripts/bench.sh")
    work = Path(tempfile.mkdtemp(prefix="lumiqo-bench-"))
    origin = None
    targets = []
    try:
        ca = make_test_authority(work)
        origin = Origin(work, ca)
        loader = Loader(build, args.loader_threads, args.timeout, origin, args.quiet_wait)
        targets = make_targets(args, work, origin, build)
        rig = Rig(args.loader_threads)
        report.add(f"{usable_cores()} cores; origin nginx with {ORIGIN_WORKERS} workers "
                   f"(http {origin.http_port}, https {origin.https_port}); load generator "
                   f"{args.loader_threads} threads; nothing pinned; {versions()}")
        log(f"work folder {work}")
        report.add(f"writing a new file (the events file's path): {new_file_write_rate(work):,.0f} MB/s")
        others = machine_load()
        if others >= 0.5:
            log(f"warning: other processes keep {others:.1f} cores busy; the figures will be noisy")
        compare = idle_per_conn = None
        if "compare" in args.parts:
            compare = compare_run(args, loader, targets, report, rig)
        if "scale" in args.parts:
            idle_per_conn = scale_run(args, loader, targets, report, rig)
        if "churn" in args.parts:
            churn_run(args, loader, targets, report)
        if "syscalls" in args.parts:
            syscalls_run(args, loader, targets, report, work)
        if "allocations" in args.parts:
            allocations_run(args, loader, targets, report, work, build)
        if rig.seconds:
            rig.summary(report)
        if compare or idle_per_conn:
            floors(compare, idle_per_conn, report, rig)
    finally:
        for target in targets:
            target.stop()
        if origin:
            origin.stop()
        if args.keep:
            log(f"work folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


def main():
    args = parse_args()
    report = Report()
    started = time.time()
    if any(part != "desktop" for part in args.parts):
        proxy_run(args, report)
    if "desktop" in args.parts:
        # After the proxy's parts: nothing of their rig runs beside the desktop's programs.
        desktop.desktop_run(args, report)
    log(f"\nrun took {(time.time() - started) / 60:.1f} minutes")
    if args.report:
        report.write(args.report)


if __name__ == "__main__":
    main()
