"""The survey and the mesh tool on a real Slurm cluster of test hosts.

scripts/cluster makes the hosts (network namespaces with their own address,
host name and /tmp, one bridge, munge, slurmctld and a slurmd on each); the
jobs go through sbatch and srun as on a cluster, and Open MPI's ranks talk
TCP between the hosts. What is tested:

- the documented job script's survey and the MPI mesh equal one process's
  (table bits apart from msec; the mesh file byte for byte);
- a host cut off mid-run (every packet dropped): the job ends within a
  bound with one line naming the host, the journal stays intact, and the
  job resubmitted on the remaining hosts prints the identical table; the
  link, back after the job ended, returns the host to the cluster;
- a host that is slow but alive (a 40 ms link) is not declared lost;
- `down` leaves nothing behind, also after a failed `up`.

Needs root and network namespaces, Slurm, munge and nftables (and
vde_switch and wirefilter for the slow link); skips with one line where any
is missing. RUVIDEZ_BIN_DIR names the build's bin/ folder.
"""
import os
import shutil
import subprocess
import tempfile
import time
import uuid

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLUSTER = os.path.join(ROOT, "scripts", "cluster")
JOB = os.path.join(ROOT, "examples", "cluster", "survey.sbatch")
BIN = os.path.abspath(os.environ.get("RUVIDEZ_BIN_DIR", os.path.join(ROOT, "build", "bin")))
# Small grids: seconds of work, so the whole file stays within a few minutes on 2 cores.
PLAN = ["--niter", "8,32", "--n", "32..128", "--chunk-planes", "16"]
# Long enough to be cut in the middle on any machine: many small chunks.
LONG_PLAN = ["--niter", "256", "--n", "512", "--chunk-planes", "2"]
# The cluster keeps Slurm's default of 300 s before it declares a silent
# node down, as a real one does: the bound is the survey's own deadline.
RANK_TIMEOUT = ["--rank-timeout", "15"]
LOSS_BOUND_SECONDS = 60


def missing_requirements():
    if os.geteuid() != 0:
        return "not root"
    for tool in ["ip", "unshare", "nsenter", "munged", "slurmctld", "slurmd", "sbatch", "nft"]:
        if shutil.which(tool) is None:
            return "no " + tool
    if not os.path.exists(os.path.join(BIN, "ruvidez_survey")):
        return "no ruvidez_survey in " + BIN
    probe = subprocess.run(["ip", "netns", "add", "rvzprobe"], capture_output=True)
    if probe.returncode != 0:
        return "cannot make network namespaces"
    subprocess.run(["ip", "netns", "delete", "rvzprobe"], capture_output=True)
    return None


why_not = missing_requirements()
pytestmark = pytest.mark.skipif(why_not is not None, reason="a Slurm cluster cannot run here: %s" % why_not)


class Cluster:
    def __init__(self, state, name, work):
        self.env = dict(os.environ, RUVIDEZ_CLUSTER_DIR=state, RUVIDEZ_CLUSTER_NAME=name)
        self.name = name
        self.state = state
        self.work = work

    def run(self, *args, timeout=120, check=True):
        r = subprocess.run([CLUSTER, *args], env=self.env, cwd=self.work, capture_output=True, text=True,
                           timeout=timeout)
        if check and r.returncode != 0:
            raise AssertionError("cluster %s failed (%d):\n%s%s" % (" ".join(args), r.returncode, r.stdout, r.stderr))
        return r

    def on(self, host, *command, timeout=300, check=True):
        return self.run("exec", host, *command, timeout=timeout, check=check)

    def sbatch(self, nodes, out, *survey_args, extra=()):
        """Submits the job script and waits for the job's end; returns sbatch's run."""
        return self.on("h1", "env", "RUVIDEZ_BIN_DIR=" + BIN, "sbatch", "--wait", "--nodes=%d" % nodes,
                       "--cpus-per-task=2", "--output=" + out, *extra, JOB, *survey_args, check=False)

    def wait_idle(self, hosts, seconds=60):
        deadline = time.time() + seconds
        while time.time() < deadline:
            r = self.on("h1", "sinfo", "-h", "-N", "-o", "%N %t", check=False)
            states = dict(line.split() for line in r.stdout.splitlines() if line.strip())
            if all(states.get(h) == "idle" for h in hosts):
                return
            time.sleep(0.5)
        raise AssertionError("hosts %s not idle: %s" % (hosts, r.stdout))


def leftovers(name, state):
    """What a cluster named `name` left on the machine."""
    found = []
    netns = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    found += [line.split()[0] for line in netns.splitlines() if line.startswith(name + "-")]
    if os.path.exists(state):
        found.append(state)
    ps = subprocess.run(["ps", "-eo", "args"], capture_output=True, text=True).stdout
    found += [line for line in ps.splitlines() if state in line and "pytest" not in line]
    return found


def shared_folder():
    """A folder every host sees: the build tree, as a cluster's shared home (each host's /tmp is its own)."""
    return tempfile.mkdtemp(prefix="cluster-test-", dir=os.path.dirname(BIN))


@pytest.fixture(scope="module")
def cluster():
    work = shared_folder()
    name = "rz" + uuid.uuid4().hex[:4]
    state = os.path.join("/run", "ruvidez-cluster-" + name)
    c = Cluster(state, name, work)
    c.run("up", "--hosts", "3")
    yield c
    c.run("down")
    assert leftovers(name, state) == []
    shutil.rmtree(work, ignore_errors=True)


def table_without_msec(path):
    with open(path) as f:
        return [",".join(line.rstrip("\n").split(",")[:2] + line.rstrip("\n").split(",")[3:]) for line in f]


def single_process_table(work, args, name):
    out = os.path.join(work, name)
    with open(out, "w") as f:
        subprocess.run([os.path.join(BIN, "ruvidez_survey"), *args], stdout=f, check=True, timeout=600,
                       env=dict(os.environ, RUVIDEZ_HOST_THREADS="2"))
    return table_without_msec(out)


def test_the_job_script_survey_and_the_mpi_mesh_equal_one_process(cluster):
    w = cluster.work
    job = cluster.sbatch(3, "job.out", *PLAN, "--journal", os.path.join(w, "job.journal"),
                         "--csv", os.path.join(w, "job.csv"))
    assert job.returncode == 0, job.stdout + job.stderr + open(os.path.join(w, "job.out")).read()
    rows = [line for line in table_without_msec(os.path.join(w, "job.out")) if not line.startswith("Submitted")]
    assert rows == single_process_table(w, PLAN, "one.txt")
    with open(os.path.join(w, "job.csv")) as f:
        lines = [line for line in f.read().splitlines() if not line.startswith("#")]
    last = dict(zip(lines[0].split(","), lines[-1].split(",")))
    assert (last["threads"], last["processes"]) == ("6", "3"), "three ranks of two threads"

    mesh = ["--n", "48", "--niter", "8", "--format", "binary"]
    ranks = cluster.on("h1", "env", "OMPI_MCA_pml=ob1", "OMPI_MCA_btl=self,vader,tcp",
                       "OMPI_MCA_btl_tcp_if_include=eth0", "RUVIDEZ_HOST_THREADS=2", "srun", "--nodes=3",
                       "--ntasks-per-node=1", "--mpi=pmix", os.path.join(BIN, "ruvidez_mesh"), *mesh,
                       "--out", os.path.join(w, "ranks.stl"))
    assert ranks.returncode == 0
    subprocess.run([os.path.join(BIN, "ruvidez_mesh"), *mesh, "--out", os.path.join(w, "one.stl")], check=True,
                   capture_output=True, timeout=300)
    with open(os.path.join(w, "ranks.stl"), "rb") as a, open(os.path.join(w, "one.stl"), "rb") as b:
        assert a.read() == b.read()


def journal_records(path):
    try:
        with open(path) as f:
            return sum(1 for _ in f) - 1
    except FileNotFoundError:
        return 0


def test_a_host_lost_mid_run_ends_the_job_and_the_resubmitted_job_prints_the_same_table(cluster):
    w = cluster.work
    journal = os.path.join(w, "loss.journal")
    args = [*LONG_PLAN, *RANK_TIMEOUT, "--journal", journal]
    env_job = ["env", "RUVIDEZ_BIN_DIR=" + BIN, "sbatch", "--wait", "--nodes=3", "--cpus-per-task=2",
               "--no-requeue", "--output=" + os.path.join(w, "loss.out"), JOB, *args]
    job = subprocess.Popen([CLUSTER, "exec", "h1", *env_job], env=cluster.env, cwd=w, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
    try:
        deadline = time.time() + 240
        while journal_records(journal) < 4 and job.poll() is None and time.time() < deadline:
            time.sleep(0.2)
        assert job.poll() is None, "the survey ended before its host could be cut"
        cluster.run("cut", "h3")
        cut_at = time.time()
        job.wait(timeout=LOSS_BOUND_SECONDS + 30)
        ended_after = time.time() - cut_at
    finally:
        if job.poll() is None:
            job.kill()
    with open(os.path.join(w, "loss.out")) as f:
        out = f.read()
    assert ended_after < LOSS_BOUND_SECONDS, "the job ran on %.0f s after its host was lost" % ended_after
    lost = [line for line in out.splitlines() if line.startswith("ruvidez_survey:")]
    assert len(lost) == 1 and "rank 2 (host h3) has not answered for 15 s" in lost[0], out
    records = journal_records(journal)
    assert records >= 4

    # Resubmitted on the two hosts left, it resumes and prints the single process's table.
    job = cluster.sbatch(2, "resumed.out", *args, extra=("--exclude=h3",))
    assert job.returncode == 0, open(os.path.join(w, "resumed.out")).read()
    rows = [line for line in table_without_msec(os.path.join(w, "resumed.out")) if line.startswith(("#", "2")) or
            line == ""]
    assert rows == single_process_table(w, LONG_PLAN, "long.txt")

    # The link comes back after the job ended: the host rejoins and takes work again.
    cluster.run("heal", "h3")
    # The controller retries the lost job's end on h3 at its own pace, so h3 may stay
    # "completing" for a while after the link is back, longer on a busy machine of few cores.
    cluster.wait_idle(["h1", "h2", "h3"], seconds=240)
    again = cluster.on("h1", "srun", "--nodes=3", "--ntasks-per-node=1", "--mpi=none", "hostname")
    assert sorted(again.stdout.split()) == ["h1", "h2", "h3"]


def test_a_slow_host_is_not_declared_lost(cluster):
    if shutil.which("vde_switch") is None or shutil.which("wirefilter") is None:
        pytest.skip("no vde_switch or wirefilter (Debian: vde-switch vde-wirefilter)")
    w = cluster.work
    cluster.wait_idle(["h1", "h2", "h3"])
    cluster.run("slow", "h3", "40")
    try:
        rtt = cluster.on("h1", "ping", "-c", "3", "-q", "10.231.57.13", check=False).stdout
        job = cluster.sbatch(3, "slow.out", *PLAN, "--journal", os.path.join(w, "slow.journal"))
    finally:
        cluster.run("fast", "h3")
    assert job.returncode == 0, open(os.path.join(w, "slow.out")).read()
    if "rtt" in rtt:
        assert float(rtt.split("=")[1].split("/")[1]) >= 40, rtt
    rows = [line for line in table_without_msec(os.path.join(w, "slow.out")) if not line.startswith("Submitted")]
    assert rows == single_process_table(w, PLAN, "one-slow.txt")


def test_down_after_a_failed_up_leaves_nothing():
    name = "rf" + uuid.uuid4().hex[:4]
    state = os.path.join("/run", "ruvidez-cluster-" + name)
    work = shared_folder()
    c = Cluster(state, name, work)
    # A slurmctld that refuses to start (on the shared file system, where the hosts look it up): up fails
    # after the namespaces, munged and the host names exist, and must take all of them down again.
    fake = os.path.join(work, "slurmctld")
    with open(fake, "w") as f:
        f.write("#!/bin/sh\necho 'slurmctld: refused' >&2\nexit 1\n")
    os.chmod(fake, 0o755)
    env = dict(c.env, PATH=work + ":" + os.environ["PATH"])
    r = subprocess.run([CLUSTER, "up", "--hosts", "2"], env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode != 0 and "refused" in r.stderr
    assert leftovers(name, state) == []
    r = subprocess.run([CLUSTER, "down"], env=c.env, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and leftovers(name, state) == []
    shutil.rmtree(work, ignore_errors=True)
