#!/usr/bin/python3
"""The survey across MPI ranks on this machine: strong scaling and the cost of a chunk's hand-out.

    tools/bench/bench_ranks.py [--build DIR] [--threads T] [--ranks 1,2,4,8]
                               [--niter K] [--n 512] [--chunk-planes 16] [--repeat 3]
                               [--cluster]

1. Strong scaling: one plan (default niter 32 on 512^3 in chunks of 16
   planes, 32 chunks: the default chunk of 2^25 cells would cut 512^3 into 4,
   too few for 8 ranks) by one process with T host threads (no mpirun), then
   by mpirun -np R with T/R threads a rank, so that the machine runs T
   threads in every case. The configurations take turns, --repeat rounds of
   them, so that a change of the machine's load falls on all of them. Prints
   each one's wall seconds (the whole job, mpirun's start included; the best
   of its runs) and the efficiency t(1 process, T threads) / t(R ranks), and
   checks that every table is the single process's (msec aside).
2. The hand-out: a plan of 480 chunks of at most 64^2 cells at niter 0..3,
   whose computation is negligible, by mpirun -np 2 (one thread a rank),
   against a plan of one such chunk; the difference divided by the chunks is
   what one chunk costs in messages and rank 0's bookkeeping, without and
   with --journal (a durable record a chunk, in a scratch directory).

With --cluster the ranks run across the hosts of the test cluster that
`scripts/cluster up --hosts H` made (network namespaces with their own
addresses, Open MPI over TCP between them, started by srun in an
allocation), the ranks spread evenly over min(R, H) hosts, and the hand-out
is measured between two hosts. The hosts are namespaces of this one machine:
they share its cores, its memory and its caches, and their links are veth
pairs through a bridge (a few microseconds, many Gbit/s). So the figure
shows what the survey's protocol, Slurm's start-up and TCP between hosts
cost, not what a cluster's nodes would add in cores, nor a real network's
latency and bandwidth.

A benchmark, not a test: it asserts nothing but equal tables, and its figures
depend on what else the machine runs (the load average is printed with them).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


CLUSTER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "cluster")
on_cluster = False


def cluster_hosts():
    hosts = subprocess.run([CLUSTER, "exec", "h1", "sinfo", "-h", "-N", "-o", "%N"], capture_output=True, text=True)
    if hosts.returncode != 0:
        sys.exit("bench_ranks: no test cluster is up (scripts/cluster up --hosts 4): " + hosts.stderr.strip())
    return len(hosts.stdout.split())


def mpirun_prefix(ranks):
    if on_cluster:
        nodes = min(ranks, cluster_hosts())
        return [CLUSTER, "exec", "h1", "env", "OMPI_MCA_pml=ob1", "OMPI_MCA_btl=self,vader,tcp",
                "OMPI_MCA_btl_tcp_if_include=eth0", "srun", "--mpi=pmix", "--nodes=%d" % nodes,
                "--ntasks=%d" % ranks, "--distribution=cyclic", "--overcommit"]
    command = [shutil.which("mpirun") or "mpirun", "--oversubscribe", "--bind-to", "none", "-np", str(ranks)]
    return command


def run(command, threads, env_extra=None):
    """Runs command with RUVIDEZ_HOST_THREADS=threads; returns (wall seconds, standard output)."""
    env = dict(os.environ, RUVIDEZ_HOST_THREADS=str(threads))
    if os.geteuid() == 0:
        env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    env.update(env_extra or {})
    start = time.monotonic()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    wall = time.monotonic() - start
    if done.returncode != 0:
        sys.exit("bench_ranks: %s failed with status %d: %s" % (" ".join(command), done.returncode,
                                                                done.stderr.decode()[-500:]))
    return wall, done.stdout.decode()


def without_msec(table):
    lines = []
    for line in table.splitlines():
        fields = line.split(",")
        if len(fields) == 5 and not line.startswith("#"):
            del fields[2]
        lines.append(",".join(fields))
    return "\n".join(lines)


def load():
    return "load average %.1f %.1f %.1f" % os.getloadavg()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "..", "build"))
    parser.add_argument("--threads", type=int, default=8, help="host threads of the whole machine in every run")
    parser.add_argument("--ranks", default="1,2,4,8")
    parser.add_argument("--niter", default="32")
    parser.add_argument("--n", default="512")
    parser.add_argument("--chunk-planes", default="16")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--cluster", action="store_true", help="ranks across the hosts of scripts/cluster")
    args = parser.parse_args()
    global on_cluster
    on_cluster = args.cluster
    args.build = os.path.abspath(args.build)
    survey = os.path.join(args.build, "bin", "ruvidez_survey")
    plan = [survey, "--niter", args.niter, "--n", args.n, "--chunk-planes", args.chunk_planes]
    configs = [("1 process, %d threads" % args.threads, plan, args.threads, 1)]
    for ranks in [int(r) for r in args.ranks.split(",")]:
        threads = max(1, args.threads // ranks)
        configs.append(("%d ranks x %d threads" % (ranks, threads), mpirun_prefix(ranks) + plan, threads, ranks))

    where = "across %d hosts of the test cluster (srun)" % cluster_hosts() if on_cluster else "on this machine (mpirun)"
    print("== strong scaling %s: --niter %s --n %s --chunk-planes %s, %d threads in all (%s)" %
          (where, args.niter, args.n, args.chunk_planes, args.threads, load()))
    walls = [[] for _ in configs]
    tables = [None for _ in configs]
    for _ in range(args.repeat):
        for i, (_, command, threads, _) in enumerate(configs):
            wall, out = run(command, threads)
            walls[i].append(wall)
            tables[i] = out
    one = min(walls[0])
    print("%-28s %9s %11s   (%s)" % ("", "wall s", "efficiency", load()))
    for i, (label, _, threads, ranks) in enumerate(configs):
        same = "" if without_msec(tables[i]) == without_msec(tables[0]) else "  TABLE DIFFERS"
        print("%-28s %9.2f %10.1f%%%s" % (label, min(walls[i]),
                                          100.0 * one * args.threads / (min(walls[i]) * ranks * threads), same))

    print("== the hand-out of a chunk: 2 ranks%s, one thread a rank (%s)" %
          (" on two hosts" if on_cluster else "", load()))
    # On the cluster every host must see the journal's folder: each host's /tmp is its own.
    scratch = tempfile.mkdtemp(prefix="bench_ranks.", dir=args.build if on_cluster else None)
    many = ["--niter", "0,1,2,3", "--n", "8,16,32,64", "--chunk-planes", "1"]  # 4 x 120 chunks
    chunks = 480
    few = ["--niter", "0", "--n", "8", "--chunk-planes", "8"]  # one chunk
    for label, extra in (("no journal", []), ("--journal", ["--journal"])):
        def timed(shape, name):
            walls = []
            for _ in range(args.repeat):
                journal = [os.path.join(scratch, name)] if extra else []
                if journal and os.path.exists(journal[0]):
                    os.remove(journal[0])  # each run computes every chunk
                walls.append(run(mpirun_prefix(2) + [survey] + shape + extra + journal, 1)[0])
            return min(walls)

        t_many = timed(many, "many")
        t_one = timed(few, "one")
        print("%-12s %d chunks %.3f s, one chunk %.3f s: %.3f ms a chunk" %
              (label, chunks, t_many, t_one, 1000.0 * (t_many - t_one) / (chunks - 1)))
    shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
