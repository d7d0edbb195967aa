#!/usr/bin/python3
"""Device-buffer reductions, this build and an older one side by side.

    tools/bench/bench_reductions.py [--build DIR] [--n N] [--repeat R]
                                    [--baseline SRC_DIR BUILD_DIR]

Runs build/bin/ruvidez_bench_reductions (dbuff_sum, dbuff_sum_tree and
dbuff_minmax on N uniform floats, seconds per call after a warm-up). With
--baseline, the same benchmark source is compiled against an older source
tree and the libruvidez.a of its host build (only the library target is
needed: cmake --build BUILD_DIR --target ruvidez), without the tree sum when
that tree has none, and both run in turn, three times each, alternating, so
that both see the same load. Prints the best wall time of each, their ratio
and the values: dbuff_sum and dbuff_minmax must give the same value in both
builds.

A benchmark, not a test: it asserts nothing, and its figures depend on the
machine and on what else runs on it (the load average is printed). On the
host backend the kernels run on the stand-in's thread pool: dbuff_sum has
10 blocks, so it uses at most 10 threads however many the machine has.
"""
import argparse
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))


def compile_against(src, build, out):
    """The benchmark built against another tree's headers and host library."""
    with open(os.path.join(src, "array", "kelcuarray_dops.hpp")) as f:
        has_tree = "dbuff_sum_tree" in f.read()
    cmd = ["g++", "-std=c++17", "-O2", "-ffp-contract=off", "-DRUVIDEZ_BACKEND_HOST=1",
           "-DRUVIDEZ_BENCH_SUM_TREE=%d" % has_tree, "-I", src,
           os.path.join(here, "reductions_bench.cpp"), os.path.join(build, "libruvidez.a"),
           "-lsleef", "-lpthread", "-o", out]
    subprocess.run(cmd, check=True)


def run(program, n, repeat):
    out = subprocess.run([program, "--n", str(n), "--repeat", str(repeat)], check=True,
                         capture_output=True, text=True).stdout
    rows = {}
    for line in out.splitlines():
        w = line.split()
        if len(w) >= 8 and w[0] == "bench":
            rows[w[1]] = (float(w[5]), w[7])
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    ap.add_argument("--n", type=int, default=1 << 24)
    ap.add_argument("--repeat", type=int, default=20)
    ap.add_argument("--baseline", nargs=2, metavar=("SRC_DIR", "BUILD_DIR"))
    args = ap.parse_args()

    programs = [("this build", os.path.join(args.build, "bin", "ruvidez_bench_reductions"))]
    with tempfile.TemporaryDirectory() as tmp:
        if args.baseline:
            base = os.path.join(tmp, "bench_baseline")
            compile_against(args.baseline[0], args.baseline[1], base)
            programs.insert(0, ("baseline", base))
        load = os.getloadavg()[0]
        best = {}
        for _ in range(3 if args.baseline else 1):
            for name, program in programs:
                for op, (wall, value) in run(program, args.n, args.repeat).items():
                    key = (name, op)
                    if key not in best or wall < best[key][0]:
                        best[key] = (wall, value)

    print("reductions of %d floats, %d calls each; machine: %d cores, load average %.2f at the start"
          % (args.n, args.repeat, os.cpu_count(), load))
    print("%-16s %-12s %12s %10s  %s" % ("operation", "build", "s per call", "vs first", "value"))
    for op in ("dbuff_sum", "dbuff_sum_tree", "dbuff_minmax"):
        first = None
        for name, _ in programs:
            if (name, op) not in best:
                continue
            wall, value = best[(name, op)]
            first = first or wall
            print("%-16s %-12s %12.6f %10.2f  %s" % (op, name, wall, wall / first, value))
        if op == "dbuff_sum_tree" and ("this build", "dbuff_sum") in best and ("this build", op) in best:
            print("%-16s %-12s %12s %10.2f  (tree sum / dbuff_sum, this build)"
                  % ("", "", "", best[("this build", op)][0] / best[("this build", "dbuff_sum")][0]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
