#!/usr/bin/python3
"""The Python module against the mesh tool, side by side in one run.

    tools/bench/bench_python.py [--build DIR] [--before DIR] [--n 256] [--niter 64] [--repeat 3] [--hook-only]

Measures on the Hausdorff experiment's box [-1.2, 1.2]^3 (level 2, bailout 10):
  - area: processor time (all threads) of ruvidez.area against that of
    `ruvidez_mesh --area-only` on the same grid (the program's whole run,
    start-up included), for N/2 and N;
  - mesh: wall time of ruvidez.mesh (the indexed mesh) and of
    ruvidez.mesh(soup=True) against `ruvidez_mesh --format binary` writing
    to /dev/null, and `ruvidez_mesh --format ply` to /dev/null;
  - PLY writing: ruvidez.write_ply of that mesh to a tmpfs (/dev/shm), in MB/s;
  - the progress and cancellation hook: the area pass at N with the module's
    observer polled at every plane (the GIL taken, signals checked: what
    every call does) and with no observer at all, runs interleaved; and the
    cost of one report, on a grid of one-cell planes on one thread.
With --before DIR the mesh tool of another build (the tree before a change)
is timed too, on the same grid in the same run.
Each figure is the best of --repeat runs. The module is warmed up first (its
worker pool starts at the first call, as the program's does at start).

A benchmark, not a test: it asserts nothing, and its figures depend on the
machine and on what else runs on it (the load average is printed).
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time


def child_seconds():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def run_tool(tool, args, repeat):
    """Best (wall, processor) seconds of the mesh tool over repeat runs."""
    best_wall, best_core = float("inf"), float("inf")
    for _ in range(repeat):
        core0, wall0 = child_seconds(), time.perf_counter()
        subprocess.run([tool, *args], check=True, stdout=subprocess.DEVNULL)
        best_wall = min(best_wall, time.perf_counter() - wall0)
        best_core = min(best_core, child_seconds() - core0)
    return best_wall, best_core


def run_call(body, repeat):
    """Best (wall, processor) seconds of a call in this process, and its last result."""
    best_wall, best_core, result = float("inf"), float("inf"), None
    for _ in range(repeat):
        core0, wall0 = time.process_time(), time.perf_counter()
        result = body()
        best_wall = min(best_wall, time.perf_counter() - wall0)
        best_core = min(best_core, time.process_time() - core0)
    return best_wall, best_core, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--before", help="another build tree whose ruvidez_mesh is timed too")
    parser.add_argument("--n", type=int, default=256)
    parser.add_argument("--niter", type=int, default=64)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--hook-only", action="store_true", help="only the hook's figure")
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import ruvidez

    tool = os.path.join(args.build, "bin", "ruvidez_mesh")
    print("load average %.1f %.1f %.1f, %d cores" % (*os.getloadavg(), os.cpu_count()))
    ruvidez.area(n=16, niter=4)

    if not args.hook_only:
        compare_with_the_tool(ruvidez, tool, args)
    hook_figure(ruvidez, args)


def compare_with_the_tool(ruvidez, tool, args):
    print("\narea: processor seconds (all threads)")
    print("  %-10s %12s %12s %8s" % ("grid", "ruvidez.area", "CLI", "ratio"))
    for n in (args.n // 2, args.n):
        flags = ["--n", str(n), "--niter", str(args.niter), "--area-only"]
        _, cli = run_tool(tool, flags, args.repeat)
        _, mine, _ = run_call(lambda: ruvidez.area(n=n, niter=args.niter), args.repeat)
        print("  %-10s %12.2f %12.2f %8.3f" % ("%d^3" % n, mine, cli, mine / cli))

    grid = ["--n", str(args.n), "--niter", str(args.niter)]
    print("\nmesh of %d^3 cells, niter %d: wall seconds" % (args.n, args.niter))
    binary, _ = run_tool(tool, grid + ["--format", "binary", "--out", "/dev/null"], args.repeat)
    ply_tool, _ = run_tool(tool, grid + ["--format", "ply", "--out", "/dev/null"], args.repeat)
    indexed, _, (vertices, faces) = run_call(lambda: ruvidez.mesh(n=args.n, niter=args.niter), args.repeat)
    soup, _, triangles = run_call(lambda: ruvidez.mesh(n=args.n, niter=args.niter, soup=True), args.repeat)
    rows = [("ruvidez_mesh --format binary > /dev/null", binary), ("ruvidez_mesh --format ply > /dev/null", ply_tool),
            ("ruvidez.mesh()", indexed), ("ruvidez.mesh(soup=True)", soup)]
    if args.before:
        before, _ = run_tool(os.path.join(args.before, "bin", "ruvidez_mesh"),
                             grid + ["--format", "binary", "--out", "/dev/null"], args.repeat)
        rows.insert(1, ("before: ruvidez_mesh --format binary > /dev/null", before))
    for name, seconds in rows:
        print("  %-50s %8.2f  (%.3f x binary)" % (name, seconds, seconds / binary))
    print("  %d vertices, %d faces; the soup holds %d triangles" % (len(vertices), len(faces), len(triangles)))

    shm = "/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir()
    path = os.path.join(shm, "ruvidez_bench_%d.ply" % os.getpid())
    try:
        wall, _, _ = run_call(lambda: ruvidez.write_ply(path, vertices, faces), args.repeat)
        size = os.path.getsize(path)
    finally:
        if os.path.exists(path):
            os.unlink(path)
    print("\nPLY writing to %s: %.1f MB in %.3f s = %.0f MB/s" % (shm, size / 1e6, wall, size / 1e6 / wall))



def hook_figure(ruvidez, args):
    # The extension's own entry, which can leave the observer out. Wall and
    # processor seconds, best of each; on a loaded machine a single pinned
    # thread (RUVIDEZ_HOST_THREADS=1 taskset -c K) gives the steadiest figure.
    box = ((-1.2,) * 3, (1.2,) * 3)
    wall = {True: float("inf"), False: float("inf")}
    core = {True: float("inf"), False: float("inf")}
    results = set()
    for _ in range(args.repeat):
        for polls in (False, True):
            w, c, a = run_call(lambda: ruvidez._core.area(args.n, args.niter, 2.0, 10.0, *box, False, None, polls), 1)
            wall[polls] = min(wall[polls], w)
            core[polls] = min(core[polls], c)
            results.add(a)
    print("\nthe hook: area of %d^3 cells, niter %d, best of %d, interleaved" % (args.n, args.niter, args.repeat))
    print("  %-40s %10s %10s" % ("", "wall s", "processor s"))
    print("  %-40s %10.3f %10.3f" % ("no observer", wall[False], core[False]))
    print("  %-40s %10.3f %10.3f" % ("observer polled at every plane", wall[True], core[True]))
    print("  %-40s %10.4f %10.4f" % ("ratio", wall[True] / wall[False], core[True] / core[False]))
    print("  the same area both ways: %s" % (len(results) == 1))
    # What one report costs, where nothing else hides it: planes of one cell
    # on one thread (a child process, as the pool's size is fixed at start).
    code = """
import sys, time
sys.path.insert(0, %r)
import ruvidez
box, nz, best = ((-1.2,) * 3, (1.2,) * 3), 200000, {True: 1e9, False: 1e9}
for _ in range(%d):
    for polls in (False, True):
        t = time.perf_counter()
        ruvidez._core.area((1, 1, nz), 0, 2.0, 10.0, *box, False, None, polls)
        best[polls] = min(best[polls], time.perf_counter() - t)
print("  one report: %%.3f us (1 x 1 x %%d cells on one thread: %%.3f s without, %%.3f s with)" %% (
    (best[True] - best[False]) / nz * 1e6, nz, best[False], best[True]))
""" % (os.path.join(args.build, "python"), args.repeat)
    subprocess.run([sys.executable, "-c", code], check=True, env=dict(os.environ, RUVIDEZ_HOST_THREADS="1"))

if __name__ == "__main__":
    main()
