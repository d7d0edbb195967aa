#!/usr/bin/env python3
"""Runs the commands the README, CONTRIBUTING.md and docs/*.md show, and compares
what they print with what the pages say they print.

    tools/docs/check_examples.py BUILD_DIR

What is run:
- in any fenced block, a line '$ COMMAND' is run, and the lines after it, up to
  the next '$' line or the block's end, are what it must print (standard output
  and standard error together; its exit status is not compared, so a page can
  show an error, and says it with 'echo "exit $?"' where it matters);
- in a ```sh block, every line that is not blank or a '#' comment is a command
  (a line ending in '\\' goes on on the next one) that must exit 0; what it
  prints is not compared;
- a ```python block is run whole by Debian's /usr/bin/python3 with the build's
  module (PYTHONPATH=build/python) and matplotlib drawing off screen
  (MPLBACKEND=Agg), and must exit 0.
A command is its text with a trailing ' # comment' dropped. The commands of one
page run in order in one scratch folder of their own, which holds 'build' (the
build under test) and 'scripts', 'tools' and 'examples' (the tree's), so the
pages' relative names work and every file a command writes stays in the
scratch folder.

How output is compared (the rule for what varies):
- lines are compared exactly, without their trailing blanks and without blank
  lines at the end;
- a line '...' on the page matches any number of lines, none included;
- in a row of a table (niter,N,msec,area,area/h/h: five fields split by
  commas), the msec field, a processor time, is not compared.
No other part of an output is left out, so a page shows no other timing, no
load average or temporary name in its expected lines, only in a '...' or in a
block of its own without '$'.

Commands that cannot run in a test (hours of work, other machines, a batch
system, the tree's own build, test and install) are in NOT_RUN, each with the
reason; a few have a stand-in that makes the files the next commands read.
An entry that no page shows any more is a finding too, so the table follows
the pages.

Prints one line per finding and exits 1 when there is any, 0 otherwise.
"""
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = os.path.dirname(os.path.abspath(__file__))
TREE_FOLDERS = ("scripts", "tools", "examples", "cmake", "docs")  # docs: the results the pages read
COMMAND_TIMEOUT = 120
ANY_LINES = "..."
PYTHON = "PYTHONPATH=build/python MPLBACKEND=Agg /usr/bin/python3 -"
TABLE_ROW = re.compile(r"^(\d+,\d+,)[^,]+(,[^,]+,[^,]+)$")

# The full table of `ruvidez` takes about four minutes of processor time, two
# minutes on two cores. ruvidez_table.txt is that table as the host build of
# this tree prints it (its areas are the regression snapshot's, its msec column
# one run's); when a change is meant to change the table's bits, remake it with
# `build/bin/ruvidez > tools/docs/ruvidez_table.txt`.
TABLE_STAND_IN = "cp " + shlex.quote(os.path.join(HERE, "ruvidez_table.txt")) + " table.txt"
BUILDS = "builds the tree; scripts/test and CI build it"

# command -> (why it is not run, the command run in its place or None)
NOT_RUN = {
    "scripts/run": ("installs what is missing, builds the tree and prints the full table", None),
    "scripts/test": ("the tests themselves (this check is one of them)", None),
    "build/bin/ruvidez > table.txt": ("the full table, minutes on 2 cores", TABLE_STAND_IN),
    "build/bin/ruvidez_survey --niter 32,256 --n 32..1024 --journal survey.journal "
    "--csv survey.csv > survey.txt": ("a 1024-cubed survey, hours", None),
    "scripts/hausdorff_report survey.txt": ("reads the 1024-cubed survey before it", None),
    "RUVIDEZ_HOST_THREADS=8 build/bin/ruvidez_survey --niter 32,256 --n 32..1024 "
    "--journal science.journal --csv science.csv > science.txt": ("a 1024-cubed survey, hours", None),
    "scripts/hausdorff_report -o docs/survey_niter32_256.png science.txt": (
        "reads the survey before it and writes the tree's picture", None),
    "mpirun --bind-to none -np 4 build/bin/ruvidez_survey --niter 256 --n 2048 "
    "--journal s.journal --csv s.csv > s.txt": ("a 2048-cubed survey, hours; tests/tools run "
                                                 "the survey under mpirun on small grids", None),
    "mpirun --hostfile nodes --map-by ppr:1:node --bind-to none build/bin/ruvidez_survey "
    "--niter 256 --n 4096 --journal /shared/s4096.journal --csv s4096.csv > s4096.txt": (
        "16 nodes and a shared folder", None),
    "srun --nodes=16 --ntasks-per-node=1 --cpus-per-task=64 build/bin/ruvidez_survey "
    "--niter 256 --n 4096 --journal /shared/s4096.journal > s4096.txt": (
        "a Slurm cluster of 16 nodes", None),
    "mpirun -np 4 build/bin/ruvidez_mesh --n 512 --niter 32 --format binary --out /shared/m512.stl": (
        "a shared folder; tests/tools write the mesh under mpirun on small grids", None),
    "sbatch --nodes=16 --cpus-per-task=64 examples/cluster/survey.sbatch --niter 32,256 "
    "--n 32..4096 --journal /shared/s4096.journal --csv s4096.csv": ("a Slurm cluster of 16 nodes", None),
    "scripts/cluster up --hosts 3": ("network namespaces and Slurm daemons; tests/cluster runs them", None),
    "scripts/cluster exec h1 sbatch --wait --nodes=3 --cpus-per-task=2 examples/cluster/survey.sbatch "
    "--niter 32 --n 32..256 --journal s.journal": ("needs the test cluster; tests/cluster runs it", None),
    "scripts/cluster cut h3": ("needs the test cluster; tests/cluster runs it", None),
    "scripts/cluster heal h3": ("needs the test cluster; tests/cluster runs it", None),
    "scripts/cluster slow h3 40": ("needs the test cluster; tests/cluster runs it", None),
    "scripts/cluster fast h3": ("needs the test cluster; tests/cluster runs it", None),
    "scripts/cluster down": ("needs the test cluster; tests/cluster runs it", None),
    "tools/bench/bench_ranks.py": ("a benchmark: minutes, and its figures are the machine's", None),
    "tools/bench/bench_host_engine.py --base OLD_BUILD --no-kernels --table --repeat 3": (
        "a benchmark against a second build, minutes", None),
    "RUVIDEZ_HOST_THREADS=1 tools/bench/bench_host_engine.py --base OLD_BUILD --no-kernels --repeat 2": (
        "a benchmark against a second build, minutes", None),
    "tools/bench/bench_survey.py --base OLD_BUILD --n 256,512": (
        "a benchmark against a second build, minutes", None),
    "scripts/build build host": (BUILDS, None),
    "scripts/build build-cuda cuda": (BUILDS, None),
    "cmake --build build --target test_levelset -j": (BUILDS, None),
    "cmake --build build --target ruvidez_mesh -j": (BUILDS, None),
    "ctest --test-dir build -R '^levelset\\.'": ("runs tests; CTest runs them all", None),
    "ctest --test-dir build -R 'IndexedMesh' --output-on-failure": ("runs tests; CTest runs them all", None),
    "git worktree add ../before HEAD && scripts/build ../before/build host": (
        "a second work tree and build", None),
    "tools/regression/snapshot ../before/build /tmp/before --table": (
        "the regression snapshot with the table, minutes", None),
    "tools/regression/snapshot build /tmp/after --table": ("the regression snapshot with the table, minutes", None),
    "diff -r /tmp/before /tmp/after": ("compares the two snapshots before it", None),
    "tools/regression/snapshot OLD_BUILD BASE --table": ("the regression snapshot of a second build, minutes", None),
    "tools/regression/snapshot build OUT --table && diff -r BASE OUT": (
        "the regression snapshot with the table, minutes, against a second build's", None),
    "RUVIDEZ_HOST_ISA=avx2 tools/regression/snapshot build OUT2 --table && diff -r BASE OUT2": (
        "the regression snapshot with the table, minutes, against a second build's", None),
    "RUVIDEZ_HOST_ISA=sse2 tools/regression/snapshot build OUT3 --table": (
        "the regression snapshot with the table, minutes", None),
    "python3 -m venv env && env/bin/pip install .": (
        "builds and installs the package; scripts/test installs it in two fresh environments", None),
    "cmake --install build --prefix \"$HOME/opt/ruvidez\"": (
        "an install into the home folder; examples/build_against_install, run on the same page, "
        "installs into a temporary prefix", None),
}


def doc_pages():
    pages = ["README.md", "CONTRIBUTING.md"]
    pages += sorted("docs/" + n for n in os.listdir(os.path.join(ROOT, "docs")) if n.endswith(".md"))
    return pages


def without_comment(command):
    return re.sub(r"\s+#(\s.*)?$", "", command).strip()


def joined(lines, i):
    """The command that starts at lines[i] (continued after a trailing '\\'), and the index after it."""
    parts = [lines[i]]
    while parts[-1].endswith("\\") and i + 1 < len(lines):
        parts[-1] = parts[-1][:-1].rstrip()
        i += 1
        parts.append(lines[i].strip())
    return " ".join(parts), i + 1


def examples(page):
    """(line, command, expected lines or None, standard input or None) of every command the
    page shows, in order."""
    with open(os.path.join(ROOT, page), encoding="utf-8") as f:
        lines = f.read().splitlines()
    found, i = [], 0
    while i < len(lines):
        if not lines[i].startswith("```"):
            i += 1
            continue
        language, start = lines[i][3:].strip(), i + 1
        end = start
        while end < len(lines) and not lines[end].startswith("```"):
            end += 1
        body = lines[start:end]
        if any(line.startswith("$ ") for line in body):
            j = 0
            while j < len(body):
                if not body[j].startswith("$ "):
                    j += 1
                    continue
                line = start + j + 1
                command, j = joined(body, j)
                k = j
                while k < len(body) and not body[k].startswith("$ "):
                    k += 1
                found.append((line, without_comment(command[2:]), body[j:k], None))
                j = k
        elif language == "sh":
            j = 0
            while j < len(body):
                if not body[j].strip() or body[j].lstrip().startswith("#"):
                    j += 1
                    continue
                line = start + j + 1
                command, j = joined(body, j)
                found.append((line, without_comment(command), None, None))
        elif language == "python":
            found.append((start + 1, PYTHON, None, "\n".join(body) + "\n"))
        i = end + 1
    return found


def trimmed(lines):
    lines = [line.rstrip() for line in lines]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def same_line(expected, actual):
    row_e, row_a = TABLE_ROW.match(expected), TABLE_ROW.match(actual)
    if row_e and row_a:
        return row_e.groups() == row_a.groups()
    return expected == actual


def matches(expected, actual):
    """Whether the actual lines match the page's, where a '...' line matches any lines."""
    memo = {}

    def match(e, a):
        if (e, a) not in memo:
            if e == len(expected):
                memo[e, a] = a == len(actual)
            elif expected[e] == ANY_LINES:
                memo[e, a] = any(match(e + 1, b) for b in range(a, len(actual) + 1))
            else:
                memo[e, a] = a < len(actual) and same_line(expected[e], actual[a]) and match(e + 1, a + 1)
        return memo[e, a]

    return match(0, 0)


def scratch_folder(build_dir):
    folder = tempfile.mkdtemp(prefix="check_examples.")
    os.symlink(os.path.abspath(build_dir), os.path.join(folder, "build"))
    for name in TREE_FOLDERS:
        os.symlink(os.path.join(ROOT, name), os.path.join(folder, name))
    return folder


def run(command, folder, stdin=None):
    """(exit status or None after the timeout, lines printed). A command that runs too long
    is ended with everything it started: it runs in a process group of its own."""
    with subprocess.Popen(["bash", "-c", command], cwd=folder, stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          start_new_session=True) as child:
        try:
            out, _ = child.communicate((stdin or "").encode(), timeout=COMMAND_TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            child.communicate()
            return None, []
    return child.returncode, out.decode("utf-8", "replace").splitlines()


def check_page(page, build_dir):
    """The findings on one page, and the NOT_RUN commands it shows."""
    findings, seen = [], set()
    shown = examples(page)
    if not shown:
        return findings, seen
    folder = scratch_folder(build_dir)
    try:
        for line, command, expected, stdin in shown:
            where = f"{page}:{line}"
            what = "the python block" if stdin else f"'{command}'"
            if command in NOT_RUN:
                seen.add(command)
                stand_in = NOT_RUN[command][1]
                if stand_in and run(stand_in, folder)[0] != 0:
                    findings.append(f"{where}: the stand-in '{stand_in}' failed")
                continue
            status, output = run(command, folder, stdin)
            if status is None:
                findings.append(f"{where}: {what} ran longer than {COMMAND_TIMEOUT} s")
            elif expected is None and status != 0:
                tail = "".join("\n    " + o for o in output[-5:])
                findings.append(f"{where}: {what} exited {status}" + (":" + tail if tail else ""))
            elif expected is not None and not matches(trimmed(expected), trimmed(output)):
                printed = "".join("\n    " + o for o in trimmed(output))
                findings.append(f"{where}: {what} printed, not what the page shows:{printed}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return findings, seen


def main():
    if len(sys.argv) != 2:
        print("usage: check_examples.py BUILD_DIR", file=sys.stderr)
        return 2
    findings, seen = [], set()
    # Pages are independent (a scratch folder each), so a few run at once.
    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        for page_findings, page_seen in pool.map(lambda page: check_page(page, sys.argv[1]), doc_pages()):
            findings += page_findings
            seen |= page_seen
    for command in sorted(set(NOT_RUN) - seen):
        findings.append(f"NOT_RUN lists '{command}', which no page shows")
    for f in findings:
        print("check_examples: " + f)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
