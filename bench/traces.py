"""System calls and allocations per request of the proxy.
"""

import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

from processes import log
from targets import Lumiqo
from report import table


# ---------------------------------------------------------------- system calls per request

def perf_usable():
    if not shutil.which("perf"):
        return False
    probe = subprocess.run(["perf", "stat", "-x,", "-e", "syscalls:sys_enter_getpid", "--",
                            "true"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return probe.returncode == 0 and "sys_enter_getpid" in probe.stderr


def trace_syscalls(pid, load, seconds, tool, work):
    """Counts the system calls of a process (all its threads) for `seconds` while `load` runs
    through it. Returns ({name: count}, requests completed meanwhile)."""
    out = work / "syscalls.txt"
    if tool == "perf":
        # Counting starts disabled and is switched on and off through perf's control fifos, so
        # that the slow set-up of some 360 tracepoints per thread is not part of the window.
        ctl, ack = work / "perf-ctl", work / "perf-ack"
        for fifo in (ctl, ack):
            fifo.unlink(missing_ok=True)
            os.mkfifo(fifo)
        perf = subprocess.Popen(["perf", "stat", "-x,", "-o", str(out), "-e", "syscalls:sys_enter_*",
                                 "-p", str(pid), "-D", "-1", "--control", f"fifo:{ctl},{ack}"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(ctl, "w") as control, open(ack) as answer:
            def say(command):
                control.write(command + "\n")
                control.flush()
                answer.readline()
            say("enable")
            before = load.count()
            time.sleep(seconds)
            after = load.count()
            say("disable")
        perf.send_signal(signal.SIGINT)
        perf.wait(60)
        counts = {}
        for line in out.read_text().splitlines():
            fields = line.split(",")
            if len(fields) > 2 and fields[2].startswith("syscalls:sys_enter_"):
                if fields[0].isdigit() and int(fields[0]) > 0:
                    counts[fields[2][len("syscalls:sys_enter_"):]] = int(fields[0])
        return counts, after - before
    before = load.count()
    proc = subprocess.Popen(["strace", "-c", "-f", "-q", "-o", str(out), "-p", str(pid)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    proc.send_signal(signal.SIGINT)
    proc.wait(60)
    after = load.count()
    counts = {}
    for line in out.read_text().splitlines():
        fields = line.split()
        # % time, seconds, usecs/call, calls, [errors,] syscall
        if len(fields) >= 5 and fields[3].isdigit() and fields[-1] != "total":
            counts[fields[-1]] = int(fields[3])
    return counts, after - before


def syscalls_run(args, loader, targets, report, work):
    tool = "perf" if args.syscall_tool in ("auto", "perf") and perf_usable() else "strace"
    if args.syscall_tool == "perf" and tool != "perf":
        log("syscalls: perf's syscall tracepoints are not usable here; using strace")
    if tool == "strace" and not shutil.which("strace"):
        log("syscalls: skipped: neither perf's syscall tracepoints nor strace are available")
        return
    per_target = {}
    for target in targets:
        if not isinstance(target, Lumiqo):
            continue
        target.start()
        try:
            window = args.syscall_window
            # long enough for any set-up of the tracer; stopped once counted
            load = loader.start(target, "https", "/small", "keepalive", args.syscall_connections,
                                ["--duration", window + 120, "--warmup", args.warmup])
            for text in load.lines():
                if text == "window open":
                    break
            counts, requests = trace_syscalls(target.proc.pid, load, window, tool, work)
            load.stop()
        except (RuntimeError, subprocess.SubprocessError, OSError) as e:
            log(f"  syscalls {target.name}: failed: {e}")
            continue
        finally:
            target.stop()
        per_target[target.name] = (counts, requests)
        log(f"  syscalls {target.name:16}: {sum(counts.values()):,} calls for {requests:,} "
            f"requests")
    if not per_target:
        return
    names = list(per_target)
    kinds = {}
    for counts, _ in per_target.values():
        for kind, n in counts.items():
            kinds[kind] = kinds.get(kind, 0) + n
    order = sorted(kinds, key=lambda k: -kinds[k])
    rows = []
    for kind in order:
        row = [kind]
        for name in names:
            counts, requests = per_target[name]
            row.append(counts[kind] / requests if kind in counts and requests else None)
        rows.append(row)
    rows.append([""] * (len(names) + 1))
    rows.append(["all"] + [sum(c.values()) / r if r else None for c, r in per_target.values()])
    rows.append(["requests traced"] + [r for _, r in per_target.values()])
    report.add(f"\n== System calls per request: HTTPS keep-alive, {args.syscall_connections} "
               f"connections, {args.syscall_window} s counted with {tool} (all threads of "
               f"proxy_host)\n" + table(["system call"] + names, rows))


# ---------------------------------------------------------------- allocations per request

class AllocationCounter:
    """The counting library (bench/tools/alloc_count.c) preloaded into proxy_host, read through
    its two named pipes."""

    def __init__(self, library, folder):
        self.library = library
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)
        for name in ("ask", "answer"):
            (folder / name).unlink(missing_ok=True)
            os.mkfifo(folder / name)

    def read(self):
        """(all allocations, aligned ones) so far."""
        with open(self.folder / "ask", "w") as ask:
            ask.write("?")
        with open(self.folder / "answer") as answer:
            fields = dict(f.split("=") for f in answer.readline().split())
        return int(fields["allocations"]), int(fields["aligned"])


def allocations_run(args, loader, targets, report, work, build):
    library = Path(args.alloc_counter) if args.alloc_counter else \
        build.parent / "lib" / "libbench_alloc_count.so"
    if not library.is_file():
        log(f"allocations: skipped: {library} not built yet")
        return
    rows = []
    for target in targets:
        if not isinstance(target, Lumiqo):
            continue
        target.counter = AllocationCounter(library, work / f"alloc-{target.name}")
        target.start()
        load = None
        try:
            # Counted from the warmed-up window's start until the fixed number of requests is
            # through; connection set-up stays outside.
            load = loader.start(target, "https", "/small", "keepalive", args.alloc_connections,
                                ["--duration", 600, "--warmup", args.warmup])
            for text in load.lines():
                if text == "window open":
                    break
            a0, g0 = target.counter.read()
            r0 = r = load.count()
            while r - r0 < args.alloc_requests:
                time.sleep(0.05)
                r = load.count()
            a1, g1 = target.counter.read()
            n = r - r0
        except (RuntimeError, subprocess.SubprocessError, OSError, KeyError, ValueError) as e:
            log(f"  allocations {target.name}: failed: {e}")
            continue
        finally:
            if load:
                load.stop()
            target.stop()
            target.counter = None
        rows.append([target.name, n, (a1 - a0) / n, (g1 - g0) / n])
        log(f"  allocations {target.name:16}: {(a1 - a0) / n:.1f} per request over {n:,}")
    if rows:
        report.add(f"\n== Allocations per request: HTTPS keep-alive, {args.alloc_connections} "
                   f"connections, at least {args.alloc_requests:,} requests after {args.warmup} s "
                   f"warm-up "
                   f"(all threads of proxy_host; 'asio blocks' = aligned allocations: coroutine "
                   f"frames and asynchronous operations not found in asio's per-thread cache)\n"
                   + table(["target", "requests counted", "allocations per request",
                            "of them asio blocks"], rows))
