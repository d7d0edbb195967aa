#!/usr/bin/python3
"""The double field against the float field, side by side in one run.

    tools/bench/bench_double_field.py [--build DIR] [--base DIR] [--n 256] [--niter 64] [--repeat 2] [--fast-power]

Evaluates ruvidez.field at the (N+1)^3 corners of the N^3 cells of the
Hausdorff experiment's box [-1.2, 1.2]^3 (level 2, bailout 10), in slabs
of planes so that memory stays small, once with precision="float" (float32
points) and once with precision="double" (float64 points), and prints the
processor time (all threads) per cell of each and their ratio. Only the
field calls are timed, not building the points. Each figure is the best of
--repeat runs, the two precisions interleaved. With --base, a second build
(an older tree, say) is measured the same way in the same run, its runs
interleaved with this build's, each in its own process (one Python process
can import only one ruvidez), and its figures are printed beside.

A benchmark, not a test: it asserts nothing, and its figures depend on the
machine and on what else runs on it (the load average is printed).
"""
import argparse
import os
import subprocess
import sys
import time

import numpy as np


def slabs(n, planes):
    axis = np.linspace(-1.2, 1.2, n + 1)
    y, x = np.meshgrid(axis, axis, indexing="ij")
    for first in range(0, n + 1, planes):
        zs = axis[first:first + planes]
        pts = np.empty((len(zs), n + 1, n + 1, 3))
        pts[..., 0] = x
        pts[..., 1] = y
        pts[..., 2] = zs[:, None, None]
        yield pts.reshape(-1, 3)


def timed(ruvidez, n, niter, precision, fast):
    core = 0.0
    for pts in slabs(n, 32):
        given = pts.astype(np.float32) if precision == "float" else pts
        c0 = time.process_time()
        ruvidez.field(given, niter=niter, fast_power=fast, precision=precision)
        core += time.process_time() - c0
    return core


def measure(build, n, niter, precision, fast):
    """Processor seconds of one precision's field calls, in a process of its own."""
    out = subprocess.run([sys.executable, __file__, "--build", build, "--n", str(n), "--niter", str(niter),
                          "--only", precision] + (["--fast-power"] if fast else []),
                         check=True, capture_output=True, text=True).stdout
    return float(out.split()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--base", help="a second build to measure beside this one")
    ap.add_argument("--n", type=int, default=256)
    ap.add_argument("--niter", type=int, default=64)
    ap.add_argument("--repeat", type=int, default=2)
    ap.add_argument("--fast-power", action="store_true")
    ap.add_argument("--only", choices=["float", "double"], help=argparse.SUPPRESS)
    a = ap.parse_args()
    if a.only is not None:
        sys.path.insert(0, os.path.join(a.build, "python"))
        import ruvidez

        ruvidez.field(np.zeros((64, 3), np.float32))  # starts the worker pool
        print(timed(ruvidez, a.n, a.niter, a.only, a.fast_power))
        return
    builds = [a.build] + ([a.base] if a.base else [])
    best = {(b, p): float("inf") for b in builds for p in ("float", "double")}
    for _ in range(a.repeat):
        for key in best:
            best[key] = min(best[key], measure(key[0], a.n, a.niter, key[1], a.fast_power))
    cells = a.n**3
    print(f"load average {os.getloadavg()[0]:.1f}; {a.n}^3 cells, niter {a.niter}, "
          f"{'fast' if a.fast_power else 'standard'} map, best of {a.repeat}")
    for b in builds:
        print(f"{b}:")
        for precision in ("float", "double"):
            seconds = best[(b, precision)]
            print(f"  field {precision:6s} {seconds:8.2f} s processor  {seconds / cells * 1e9:8.1f} ns/cell")
        print(f"  double / float       {best[(b, 'double')] / best[(b, 'float')]:.2f}x")


if __name__ == "__main__":
    main()
