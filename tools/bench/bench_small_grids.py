#!/usr/bin/python3
"""Small grids on one thread and on all: wall time of the area pass, side by side.

    tools/bench/bench_small_grids.py [--build DIR] [--base DIR] [--n 32,96,128] [--niter 64]
                                     [--threads T] [--repeat R]

Runs build/bin/ruvidez_bench --n N --niter K (the area pass on the Hausdorff
experiment's box) with RUVIDEZ_HOST_THREADS=1 and =T (default: every
hardware thread), R times each (default 9), this build and --base's one
after the other in every round, so that a change of the machine's load
falls on both alike. Prints per grid and thread count the median wall and
processor seconds of the area pass (ruvidez_bench's own timers, which leave
out the program's start) with their range, the base's, and the ratio of the
medians; then, per build, how much faster all threads are than one.

A benchmark, not a test: it asserts nothing, and its figures depend on what
else the machine runs (the load average is printed before and after).
"""
import argparse
import os
import statistics
import subprocess
import sys


def area_pass(build, n, niter, threads):
    env = dict(os.environ, RUVIDEZ_HOST_THREADS=str(threads))
    out = subprocess.run([os.path.join(build, "bin", "ruvidez_bench"), "--n", str(n), "--niter", str(niter)],
                         env=env, capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        f = line.split()
        if f[:2] == ["bench", "engine_area"]:
            return float(f[f.index("wall") + 1]), float(f[f.index("core") + 1])
    sys.exit("bench_small_grids: no engine_area line from %s" % build)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    ap.add_argument("--base", help="a build before a change, measured in the same rounds")
    ap.add_argument("--n", default="32,96,128")
    ap.add_argument("--niter", type=int, default=64)
    ap.add_argument("--threads", type=int, default=os.cpu_count())
    ap.add_argument("--repeat", type=int, default=9)
    args = ap.parse_args()
    builds = [("this build", args.build)] + ([("base", args.base)] if args.base else [])
    print("area pass, niter %d, %d rounds; load average %.1f at the start" % (args.niter, args.repeat,
                                                                              os.getloadavg()[0]))
    print("%5s %7s  %-11s %10s %17s %10s" % ("N", "threads", "build", "wall s", "(range)", "core s"))
    medians = {}
    for n in [int(v) for v in args.n.split(",")]:
        for threads in (1, args.threads):
            runs = {label: [] for label, _ in builds}
            for _ in range(args.repeat):
                for label, build in builds:
                    runs[label].append(area_pass(build, n, args.niter, threads))
            for label, _ in builds:
                wall = [r[0] for r in runs[label]]
                core = [r[1] for r in runs[label]]
                medians[(n, threads, label)] = statistics.median(wall)
                print("%5d %7d  %-11s %10.4f %17s %10.4f" % (n, threads, label, statistics.median(wall),
                                                            "(%.4f-%.4f)" % (min(wall), max(wall)),
                                                            statistics.median(core)))
            if args.base:
                print("%5d %7d  %-11s %10.2fx" % (n, threads, "this / base",
                                                  medians[(n, threads, "this build")] / medians[(n, threads, "base")]))
    print("all threads against one, wall time:")
    for n in [int(v) for v in args.n.split(",")]:
        print("  %5d: " % n + ", ".join("%s %.2fx" % (label, medians[(n, 1, label)] / medians[(n, args.threads, label)])
                                        for label, _ in builds))
    print("load average %.1f at the end" % os.getloadavg()[0])


if __name__ == "__main__":
    sys.exit(main())
