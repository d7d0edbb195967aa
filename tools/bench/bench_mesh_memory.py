#!/usr/bin/python3
"""ruvidez_mesh's peak memory and wall time while it writes a mesh, beside a base build.

    tools/bench/bench_mesh_memory.py [--build DIR] [--base DIR] [--n 256,512,1024]
                                     [--niter 32] [--ratio-n 256] [--ratio-niter 64]
                                     [--dir DIR] [--ratio-dir DIR] [--base-up-to 512]
                                     [--stl-up-to 512] [--repeat 3]

    tools/bench/bench_mesh_memory.py --ranks 1,2,4 [--n 256,512] [--build DIR] [--base DIR] [--dir DIR]

(--n '' leaves out the first part.)

1. Peak memory: for each N, `ruvidez_mesh --n N --niter K --format ply`
   and `--format binary` (up to --stl-up-to: at 1024^3 the STL is 26 GB)
   into DIR (default: a scratch directory under /dev/shm, a tmpfs, whose
   pages are not the process's; give a disk for 1024^3), each run a child of
   its own whose VmHWM (the peak resident set, ru_maxrss from wait4) is
   printed with the file's size, the faces and the wall seconds; the base
   build (which holds the whole mesh) beside it up to --base-up-to, since it
   needs about 1.5 bytes resident a byte of file.
2. The wall-time ratio: at --ratio-n cells a side, niter --ratio-niter, the
   PLY into --ratio-dir (default /dev/shm, a tmpfs) against `--area-only` on the same threads, the best of
   --repeat runs of each, the two builds and the two passes taking turns so
   that a change of the machine's load falls on all four; printed side by
   side for this build and the base build, with the processor seconds (user
   + system) of the same runs, which a loaded machine stretches less, and
   whether the two builds' PLY files are the same bytes.
3. With --ranks, only this: for each N and each number of ranks R,
   `mpirun -np R ruvidez_mesh --n N --niter K --format binary` into DIR,
   every rank started under GNU time, which prints the rank's VmHWM (its
   peak resident set, ru_maxrss); the smallest and largest rank's are
   printed with the faces and the wall seconds, for this build and the base
   beside it (up to --base-up-to). The ranks share the machine's threads
   unless RUVIDEZ_HOST_THREADS says otherwise; mpirun's own memory is not a
   rank's and is left out.

A benchmark, not a test: it only says whether the two builds' files are the
same bytes where both ran (a base from before a change of the mesh's bytes
differs), and its times depend on what else the machine
runs (the load average is printed with them).
"""
import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BUILD = os.path.join(HERE, "..", "..", "build")


def run(program, args):
    """Runs program with args; (wall seconds, VmHWM in MB, stdout, processor seconds)."""
    start = time.monotonic()
    child = subprocess.Popen([program] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out = child.stdout.read()
    err = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("bench_mesh_memory: %s %s failed: %s" % (program, " ".join(args), err.strip()))
    return wall, usage.ru_maxrss / 1024.0, out, usage.ru_utime + usage.ru_stime


def figure(out, name):
    for line in out.splitlines():
        if line.startswith(name + " "):
            return line.split()[1]
    return "?"


def run_ranks(program, ranks, args, d):
    """program with args as `ranks` MPI ranks; (wall seconds, [VmHWM in MB of each rank], stdout)."""
    mpirun = shutil.which("mpirun") or sys.exit("bench_mesh_memory: --ranks needs mpirun on PATH")
    gnu_time = shutil.which("time", path="/usr/bin:/bin") or sys.exit("bench_mesh_memory: --ranks needs GNU time")
    env = dict(os.environ)
    if os.geteuid() == 0:
        env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    hwm = os.path.join(d, "hwm")
    # Each rank's own peak, in KB, into hwm.<rank> (the rank number is only known inside the job).
    rank = 'exec %s -f %%M -o %s.$OMPI_COMM_WORLD_RANK "$0" "$@"' % (gnu_time, hwm)
    command = [mpirun, "--oversubscribe", "--bind-to", "none", "-np", str(ranks), "sh", "-c", rank, program] + args
    start = time.monotonic()
    child = subprocess.run(command, env=env, capture_output=True, text=True)
    wall = time.monotonic() - start
    if child.returncode != 0:
        sys.exit("bench_mesh_memory: %s failed: %s" % (" ".join(command), child.stderr.strip()))
    peaks = []
    for r in range(ranks):
        with open("%s.%d" % (hwm, r)) as f:
            peaks.append(int(f.read().split()[-1]) / 1024.0)
        os.remove("%s.%d" % (hwm, r))
    return wall, peaks, child.stdout


def ranks_part(a, mine, base, have_base, d):
    print("\n3. peak memory of each rank, niter %d, binary STL (VmHWM of the smallest and largest rank)" % a.niter)
    print("%6s %5s %-5s %12s %12s %12s %12s %10s" %
          ("N", "ranks", "build", "faces", "file MB", "least MB", "most MB", "wall s"))
    for n in [int(x) for x in a.n.split(",") if x]:
        for ranks in [int(x) for x in a.ranks.split(",") if x]:
            builds = [("this", mine)] + ([("base", base)] if have_base and n <= a.base_up_to else [])
            paths = []
            for label, program in builds:
                path = os.path.join(d, "%s-%d-%d.stl" % (label, n, ranks))
                wall, peaks, out = run_ranks(program, ranks,
                                             ["--n", str(n), "--niter", str(a.niter), "--format", "binary", "--out",
                                              path], d)
                print("%6d %5d %-5s %12s %12.1f %12.1f %12.1f %10.2f" %
                      (n, ranks, label, figure(out, "triangles"), os.path.getsize(path) / 1e6, min(peaks),
                       max(peaks), wall))
                sys.stdout.flush()
                paths.append(path)
            if len(paths) == 2:
                print("%6s %5s same bytes as the base: %s" %
                      ("", "", "yes" if filecmp.cmp(paths[0], paths[1], shallow=False) else "NO"))
            for path in paths:
                os.remove(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=DEFAULT_BUILD)
    parser.add_argument("--base", default=os.path.join(HERE, "..", "..", "build-base"))
    parser.add_argument("--n", default="256,512,1024")
    parser.add_argument("--niter", type=int, default=32)
    parser.add_argument("--ratio-n", type=int, default=256)
    parser.add_argument("--ratio-niter", type=int, default=64)
    parser.add_argument("--dir", default=None)
    parser.add_argument("--ratio-dir", default="/dev/shm")
    parser.add_argument("--base-up-to", type=int, default=512)
    parser.add_argument("--stl-up-to", type=int, default=512)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--ranks", default="", help="numbers of MPI ranks: run only the ranks' part")
    a = parser.parse_args()
    mine = os.path.join(a.build, "bin", "ruvidez_mesh")
    base = os.path.join(a.base, "bin", "ruvidez_mesh")
    have_base = os.access(base, os.X_OK)
    scratch = tempfile.TemporaryDirectory(dir=a.dir or "/dev/shm", prefix="bench_mesh_")
    d = scratch.name
    print("load average %s; threads: RUVIDEZ_HOST_THREADS=%s" %
          (" ".join(open("/proc/loadavg").read().split()[:3]), os.environ.get("RUVIDEZ_HOST_THREADS", "(all)")))
    print("build: %s\nbase:  %s%s" % (mine, base, "" if have_base else " (missing: left out)"))
    if a.ranks:
        ranks_part(a, mine, base, have_base, d)
        return

    print("\n1. peak memory, niter %d (VmHWM)" % a.niter)
    print("%6s %-7s %-5s %12s %12s %10s %10s" % ("N", "format", "build", "faces", "file MB", "VmHWM MB", "wall s"))
    for n in [int(x) for x in a.n.split(",") if x]:
        for fmt, ext in (("ply", "ply"), ("binary", "stl"))[:2 if n <= a.stl_up_to else 1]:
            builds = [("this", mine)] + ([("base", base)] if have_base and n <= a.base_up_to else [])
            paths = []
            for label, program in builds:
                path = os.path.join(d, "%s-%d.%s" % (label, n, ext))
                wall, hwm, out, _ = run(program, ["--n", str(n), "--niter", str(a.niter), "--format", fmt, "--out", path])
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

    ratio_scratch = tempfile.TemporaryDirectory(dir=a.ratio_dir, prefix="bench_mesh_")
    d = ratio_scratch.name
    print("\n2. wall time, %d^3, niter %d: PLY into %s against --area-only (best of %d, turn by turn)" %
          (a.ratio_n, a.ratio_niter, d, a.repeat))
    grid = ["--n", str(a.ratio_n), "--niter", str(a.ratio_niter)]
    builds = [("this", mine)] + ([("base", base)] if have_base else [])
    best = {(label, p): (float("inf"), float("inf")) for label, _ in builds for p in ("mesh", "area")}
    for _ in range(a.repeat):
        for label, program in builds:
            wall, _, _, cpu = run(program, grid + ["--format", "ply", "--out", os.path.join(d, label + ".ply")])
            best[label, "mesh"] = (min(best[label, "mesh"][0], wall), min(best[label, "mesh"][1], cpu))
            wall, _, _, cpu = run(program, grid + ["--area-only"])
            best[label, "area"] = (min(best[label, "area"][0], wall), min(best[label, "area"][1], cpu))
    print("%-6s %8s %8s %8s %10s %10s" % ("build", "mesh s", "area s", "ratio", "mesh cpu", "area cpu"))
    for label, _ in builds:
        m, ar = best[label, "mesh"], best[label, "area"]
        print("%-6s %8.2f %8.2f %8.2f %10.2f %10.2f" % (label, m[0], ar[0], m[0] / ar[0], m[1], ar[1]))
    if have_base:
        same = filecmp.cmp(os.path.join(d, "this.ply"), os.path.join(d, "base.ply"), shallow=False)
        print("same bytes as the base: %s" % ("yes" if same else "NO"))
    for label, _ in builds:
        os.remove(os.path.join(d, label + ".ply"))
    print("load average after: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))


if __name__ == "__main__":
    main()
