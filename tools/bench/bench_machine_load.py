#!/usr/bin/python3
"""What a busy machine does to one job's processor time, side by side in one run.

    tools/bench/bench_machine_load.py [--build DIR] [--n 256] [--niter 64] [--jobs P]

Runs the same area pass (ruvidez_mesh --area-only) three ways:
  1. one process on one thread, the machine otherwise idle;
  2. P such processes at once, one thread each (P = the machine's cores by
     default): the same work per process, nothing shared but the machine;
  3. one process on P threads (RUVIDEZ_HOST_THREADS=P).
and prints each job's processor seconds (user + system, from wait4) with
the ratio to (1). (2) over (1) is what the machine itself costs when all
its cores are busy (shared caches, memory, the host's scheduling of the
virtual processors, clock rates); (3) over (2) is what running as threads
of one process adds to that. The processor time of a pass on many threads
is best read against (2), not against a run on an idle machine.

A benchmark, not a test: it asserts nothing and its figures depend on the
machine and on what else runs on it (the load average is printed).
"""
import argparse
import os
import subprocess
import sys
import time


def start(tool, n, niter, threads):
    env = dict(os.environ, RUVIDEZ_HOST_THREADS=str(threads))
    command = [tool, "--area-only", "--n", str(n), "--niter", str(niter)]
    return subprocess.Popen(command, stdout=subprocess.DEVNULL, env=env)


def wait_all(processes):
    """Processor seconds of each process (user + system), in the order given."""
    seconds = {}
    pending = {p.pid: p for p in processes}
    while pending:
        pid, status, usage = os.wait4(-1, 0)
        if pid not in pending:
            continue
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"bench_machine_load: process {pid} failed ({status})")
        seconds[pid] = usage.ru_utime + usage.ru_stime
        del pending[pid]
    return [seconds[p.pid] for p in processes]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--n", type=int, default=256)
    parser.add_argument("--niter", type=int, default=64)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    args = parser.parse_args()
    tool = os.path.join(args.build, "bin", "ruvidez_mesh")
    p = args.jobs
    print(f"area pass {args.n}^3, niter {args.niter}; {os.cpu_count()} cores, "
          f"load average {os.getloadavg()[0]:.2f} at the start")

    alone = wait_all([start(tool, args.n, args.niter, 1)])[0]
    t0 = time.monotonic()
    crowd = wait_all([start(tool, args.n, args.niter, 1) for _ in range(p)])
    crowd_wall = time.monotonic() - t0
    t0 = time.monotonic()
    threads = wait_all([start(tool, args.n, args.niter, p)])[0]
    threads_wall = time.monotonic() - t0

    mean = sum(crowd) / len(crowd)
    print(f"{'run':46} {'core s per job':>16} {'vs alone':>9}")
    print(f"{'1. one process, one thread, machine idle':46} {alone:16.2f} {1.0:9.2f}")
    print(f"{f'2. {p} processes at once, one thread each':46} {mean:16.2f} {mean / alone:9.2f}"
          f"   (range {min(crowd):.2f}-{max(crowd):.2f}, wall {crowd_wall:.2f} s)")
    print(f"{f'3. one process, {p} threads':46} {threads:16.2f} {threads / alone:9.2f}"
          f"   (wall {threads_wall:.2f} s)")
    print(f"threads of one process over separate processes at the same load: {threads / mean:.2f}")


if __name__ == "__main__":
    main()
