#!/usr/bin/python3
"""ruvidez_mesh's peak memory and wall time while it writes a mesh, beside a base build.

    tools/bench/bench_mesh_memory.py [--build DIR] [--base DIR] [--n 256,512,1024]
                                     [--niter 32] [--ratio-n 256] [--ratio-niter 64]
                                     [--dir DIR] [--base-up-to 512] [--repeat 3]

(--n '' leaves out the first part.)

1. Peak memory: for each N, `ruvidez_mesh --n N --niter K --format ply`
   and `--format binary` into DIR (default: a scratch directory under
   /dev/shm, a tmpfs, whose pages are not the process's), each run a child of
   its own whose VmHWM (the peak resident set, ru_maxrss from wait4) is
   printed with the file's size, the faces and the wall seconds; the base
   build (which holds the whole mesh) beside it up to --base-up-to, since it
   needs about 1.5 bytes resident a byte of file.
2. The wall-time ratio: at --ratio-n cells a side, niter --ratio-niter, the
   PLY into DIR against `--area-only` on the same threads, the best of
   --repeat runs of each, taking turns so that a change of the machine's load
   falls on both; for this build and the base build.

A benchmark, not a test: it only says whether the two builds' files are the
same bytes where both ran (a base from before a change of the mesh's bytes
differs), and its times depend on what else the machine
runs (the load average is printed with them).
"""
import argparse
import filecmp
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BUILD = os.path.join(HERE, "..", "..", "build")


def run(program, args):
    """Runs program with args; (wall seconds, VmHWM in MB, stdout)."""
    start = time.monotonic()
    child = subprocess.Popen([program] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out = child.stdout.read()
    err = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("bench_mesh_memory: %s %s failed: %s" % (program, " ".join(args), err.strip()))
    return wall, usage.ru_maxrss / 1024.0, out


def figure(out, name):
    for line in out.splitlines():
        if line.startswith(name + " "):
            return line.split()[1]
    return "?"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=DEFAULT_BUILD)
    parser.add_argument("--base", default=os.path.join(HERE, "..", "..", "build-base"))
    parser.add_argument("--n", default="256,512,1024")
    parser.add_argument("--niter", type=int, default=32)
    parser.add_argument("--ratio-n", type=int, default=256)
    parser.add_argument("--ratio-niter", type=int, default=64)
    parser.add_argument("--dir", default=None)
    parser.add_argument("--base-up-to", type=int, default=512)
    parser.add_argument("--repeat", type=int, default=3)
    a = parser.parse_args()
    mine = os.path.join(a.build, "bin", "ruvidez_mesh")
    base = os.path.join(a.base, "bin", "ruvidez_mesh")
    have_base = os.access(base, os.X_OK)
    scratch = tempfile.TemporaryDirectory(dir=a.dir or "/dev/shm", prefix="bench_mesh_")
    d = scratch.name
    print("load average %s; threads: RUVIDEZ_HOST_THREADS=%s" %
          (" ".join(open("/proc/loadavg").read().split()[:3]), os.environ.get("RUVIDEZ_HOST_THREADS", "(all)")))
    print("build: %s\nbase:  %s%s" % (mine, base, "" if have_base else " (missing: left out)"))

    print("\n1. peak memory, niter %d (VmHWM)" % a.niter)
    print("%6s %-7s %-5s %12s %12s %10s %10s" % ("N", "format", "build", "faces", "file MB", "VmHWM MB", "wall s"))
    for n in [int(x) for x in a.n.split(",") if x]:
        for fmt, ext in (("ply", "ply"), ("binary", "stl")):
            builds = [("this", mine)] + ([("base", base)] if have_base and n <= a.base_up_to else [])
            paths = []
            for label, program in builds:
                path = os.path.join(d, "%s-%d.%s" % (label, n, ext))
                wall, hwm, out = run(program, ["--n", str(n), "--niter", str(a.niter), "--format", fmt, "--out", path])
                size = os.path.getsize(path) / 1e6
                print("%6d %-7s %-5s %12s %12.1f %10.1f %10.2f" % (n, fmt, label, figure(out, "triangles"), size,
                                                                  hwm, wall))
                sys.stdout.flush()
                paths.append(path)
            if len(paths) == 2:
                print("%6s %-7s same bytes as the base: %s" %
                      ("", "", "yes" if filecmp.cmp(paths[0], paths[1], shallow=False) else "NO"))
            for path in paths:
                os.remove(path)

    print("\n2. wall time, %d^3, niter %d: PLY into %s against --area-only (best of %d)" %
          (a.ratio_n, a.ratio_niter, d, a.repeat))
    grid = ["--n", str(a.ratio_n), "--niter", str(a.ratio_niter)]
    for label, program in [("this", mine)] + ([("base", base)] if have_base else []):
        best_mesh = best_area = float("inf")
        path = os.path.join(d, "ratio.ply")
        for _ in range(a.repeat):
            best_mesh = min(best_mesh, run(program, grid + ["--format", "ply", "--out", path])[0])
            best_area = min(best_area, run(program, grid + ["--area-only"])[0])
            os.remove(path)
        print("%-5s mesh %.2f s, area %.2f s, ratio %.2f" % (label, best_mesh, best_area, best_mesh / best_area))


if __name__ == "__main__":
    main()
