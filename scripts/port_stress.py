#!/usr/bin/env python3
"""Loopback port stress: holds many TCP connections open on loopback and keeps replacing some of
them, each new connection bound to port 0 before it connects, so that the machine's ephemeral
ports are nearly all taken and keep changing hands while a command runs.

    port_stress.py [--hold N] [--churn N] [--rate N] [--workers N] [-- command ...]

With a command the stress starts, waits until every connection is held, runs the command, stops
and exits with the command's exit code; without one it runs until SIGINT or SIGTERM. Either way
it prints what it held and how fast it replaced connections.

A static hold alone rarely hurts a test that picks a port by binding port 0 and closing it again:
the churn does, since a port that is free one moment is some connection's source port the next.
The load is felt by everything in the network namespace it runs in; to keep it to one run, start
both in a namespace of their own (as root):

    unshare -n sh -c 'ip link set lo up; python3 scripts/port_stress.py -- .ci/run'
"""
import argparse
import math
import multiprocessing
import os
import resource
import signal
import socket
import struct
import subprocess
import sys
import time

HOST = "127.0.0.1"
# Closing with SO_LINGER 0 resets the connection: no TIME_WAIT entry piles up per replacement.
RESET = struct.pack("ii", 1, 0)


def log(text):
    print(f"port_stress: {text}", file=sys.stderr, flush=True)


def ephemeral_ports():
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low, high = (int(n) for n in f.read().split())
    return low, high


def open_pair(listener, bind_first):
    """A connection to the listener: (client, accepted). With `bind_first` the client is bound to
    port 0 before it connects, as a test's bind-and-close pick is; otherwise the connect itself
    takes the port."""
    client = socket.socket()
    try:
        client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, RESET)
        if bind_first:
            client.bind((HOST, 0))
        client.connect(listener.getsockname())
        accepted, _ = listener.accept()
        accepted.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, RESET)
        return client, accepted
    except OSError:
        client.close()
        raise


def worker(listener, hold, churn, rate, ready, stop, counters):
    """Holds `hold` connections plus `churn` more, and replaces the churn ones `rate` times a
    second, oldest first. All workers connect to one listener, so that no two connections share a
    source port (connections to different destinations could), and each accepts whichever
    connection comes next: it holds as many ends as it made."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    # Linux hands a connect the even ports of the range first and a bind to port 0 the odd ones:
    # held connections that connect alone fill the even half and part of the odd one, and the
    # replacements compete for the rest of the odd ports, the very ones a bind to port 0 gets.
    held = [open_pair(listener, False) for _ in range(hold)]
    ring = [open_pair(listener, True) for _ in range(churn)]
    ready.release()
    start = time.monotonic()
    done = failed = 0
    next_slot = 0
    while not stop.is_set():
        due = int((time.monotonic() - start) * rate) - done - failed
        if due <= 0:
            time.sleep(0.001)
            continue
        for _ in range(min(due, 256)):
            for sock in ring[next_slot]:
                sock.close()
            try:
                ring[next_slot] = open_pair(listener, True)
                done += 1
            except OSError:
                ring[next_slot] = ()
                failed += 1
            next_slot = (next_slot + 1) % len(ring)
        with counters.get_lock():
            counters[0], counters[1] = done, failed
    for pair in held + ring:
        for sock in pair:
            sock.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--hold", type=int, default=25000, help="connections held open (default 25000)")
    parser.add_argument("--churn", type=int, default=2000, help="further connections, replaced in turn (default 2000)")
    parser.add_argument("--rate", type=int, default=4000, help="replacements per second in all (default 4000)")
    parser.add_argument("--workers", type=int, default=4, help="processes sharing the load (default 4; more when "
                                                                   "the descriptor limit asks for it)")
    parser.add_argument("command", nargs=argparse.REMAINDER, help="-- and the command to run under the stress")
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command

    low, high = ephemeral_ports()
    total = args.hold + args.churn
    if total >= high - low + 1:
        parser.error(f"{total} connections would take every port of the ephemeral range {low}-{high}")
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    # Each connection is two descriptors here (both of its ends).
    workers = max(args.workers, math.ceil(2 * total / max(1, hard - 64)))

    listener = socket.socket()
    listener.bind((HOST, 0))
    listener.listen(4096)
    listener.settimeout(5)
    ready = multiprocessing.Semaphore(0)
    stop = multiprocessing.Event()
    counters = [multiprocessing.Array("q", 2) for _ in range(workers)]
    processes = []
    for n in range(workers):
        share = lambda amount: amount // workers + (1 if n < amount % workers else 0)  # noqa: E731
        p = multiprocessing.Process(target=worker, args=(listener, share(args.hold), share(args.churn),
                                                         share(args.rate), ready, stop, counters[n]))
        p.start()
        processes.append(p)

    def finish(code):
        stop.set()
        for p in processes:
            p.join(30)
            if p.is_alive():
                p.kill()
                p.join()
        return code

    started = time.monotonic()
    for _ in range(workers):
        while not ready.acquire(timeout=1):
            if any(not p.is_alive() for p in processes):
                log("a worker ended before it held its connections (out of ports or descriptors?)")
                return finish(2)
    log(f"holding {args.hold} connections and replacing {args.churn} more {args.rate} times a second "
        f"(ephemeral range {low}-{high}, {workers} workers, ready after {time.monotonic() - started:.1f} s)")

    def totals():
        done = failed = 0
        for c in counters:
            with c.get_lock():
                done += c[0]
                failed += c[1]
        return done, failed

    begun = time.monotonic()
    code = 0
    interrupted = []
    signal.signal(signal.SIGTERM, lambda *_: interrupted.append(True))
    try:
        if command:
            child = subprocess.Popen(command)
            while child.poll() is None:
                try:
                    child.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    done, failed = totals()
                    log(f"{done / (time.monotonic() - begun):.0f} replacements a second so far, {failed} failed")
                if interrupted:
                    child.terminate()
            code = child.returncode
        else:
            while not interrupted:
                time.sleep(10)
                done, failed = totals()
                log(f"{done / (time.monotonic() - begun):.0f} replacements a second so far, {failed} failed")
    except KeyboardInterrupt:
        code = 130
    done, failed = totals()
    seconds = time.monotonic() - begun
    log(f"replaced {done} connections in {seconds:.0f} s ({done / max(seconds, 1e-9):.0f} a second), "
        f"{failed} replacements failed")
    return finish(code)


if __name__ == "__main__":
    sys.exit(main())
