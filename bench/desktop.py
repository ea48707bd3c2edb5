"""The desktop part of scripts/bench.sh: how soon the main window first paints beside a bare Qt
window (bench/startup.py), and how long the capture view's filter changes take over 100,000
exchanges (bench_capture_view), every program pinned to the same few cores. With a second build
(--desktop-compare, another commit's), its programs run in the same turns, so that before and
after are figures of one run.
"""

import json
import os
import statistics
import subprocess
import tempfile

import startup

# The longest of the four filter changes over 100,000 exchanges, in milliseconds.
FILTER_FLOOR_MS = 12.0
FILTERS = [("filter1VideoMs", "video"), ("filter2AllMs", "all"), ("filter3ImageMs", "image"),
           ("filter4VideoMs", "video again"), ("filterMaxMs", "longest")]


def add_arguments(parser, root):
    parser.add_argument("--desktop-build", default=str(root / "build-release-app" / "bin"),
                        help="folder of Lumiqo, bench_bare_window and bench_capture_view for the desktop "
                             "part (default: build-release-app/bin)")
    parser.add_argument("--desktop-compare", default=None,
                        help="folder of another build's desktop programs, measured in the same turns")
    parser.add_argument("--desktop-cpus", default=None,
                        help="cores the desktop programs run on (taskset -c; default: the last 4)")
    parser.add_argument("--startup-runs", type=int, default=11, help="starts of each kind (default 11)")
    parser.add_argument("--filter-runs", type=int, default=3,
                        help="runs of the 100,000-exchange capture view (about 25 s each, default 3)")


def default_cpus():
    """The last four cores this process may use, as a taskset list."""
    usable = sorted(os.sched_getaffinity(0))
    return ",".join(str(c) for c in usable[-4:])


def capture_view(folder, cpus):
    """bench_capture_view's counters for 100,000 exchanges, one run."""
    with tempfile.TemporaryDirectory(prefix="lumiqo-bench-view-") as scratch:
        figures = os.path.join(scratch, "figures.json")
        # The figures go to a file of their own: the app's log lines share the standard output.
        command = ["taskset", "-c", cpus, os.path.join(folder, "bench_capture_view"),
                   "--benchmark_filter=BM_CaptureView/100000/", f"--benchmark_out={figures}",
                   "--benchmark_out_format=json"]
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                       timeout=600)
        with open(figures) as f:
            return json.load(f)["benchmarks"][0]


def filter_lines(figures, builds, runs, cpus):
    """The filter changes' table: per build the median of the runs and the worst run."""
    names = [name for name, _ in builds]
    lines = [f"capture view, 100,000 exchanges: {runs} runs each on cores {cpus}, ms (median / worst)"]
    header = f"  {'filter change':14}" + "".join(f"{name:>22}" for name in names)
    lines.append(header)
    for key, label in FILTERS:
        cells = ""
        for name in names:
            values = [run[key] for run in figures[name]]
            cells += f"{f'{statistics.median(values):.1f} / {max(values):.1f}':>22}"
        lines.append(f"  {label:14}{cells}")
    longest = statistics.median(run["filterMaxMs"] for run in figures[names[0]])
    verdict = "met" if longest <= FILTER_FLOOR_MS else "NOT met"
    lines.append(f"  floor: the longest <= {FILTER_FLOOR_MS:g} ms ({names[0]}, median): {verdict}")
    return lines


def desktop_run(args, report):
    builds = [("this build", args.desktop_build)]
    if args.desktop_compare:
        builds.append(("compared", args.desktop_compare))
    programs = ["Lumiqo", "bench_capture_view"]
    missing = [os.path.join(folder, p) for _, folder in builds for p in programs
               if not os.access(os.path.join(folder, p), os.X_OK)]
    if not os.access(os.path.join(args.desktop_build, "bench_bare_window"), os.X_OK):
        missing.append(os.path.join(args.desktop_build, "bench_bare_window"))
    if missing:
        report.add(f"\ndesktop: skipped: {', '.join(missing)} not built")
        return
    cpus = args.desktop_cpus or default_cpus()
    report.add("\n" + "\n".join(startup.report(startup.measure(builds, args.startup_runs, cpus), builds,
                                               args.startup_runs, cpus)))
    figures = {name: [] for name, _ in builds}
    for _ in range(args.filter_runs):
        for name, folder in builds:
            figures[name].append(capture_view(folder, cpus))
    report.add("\n" + "\n".join(filter_lines(figures, builds, args.filter_runs, cpus)))
