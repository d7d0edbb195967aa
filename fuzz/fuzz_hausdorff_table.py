#!/usr/bin/python3
"""fuzz/fuzz_hausdorff_table.py [SECONDS]    (default 10)

Fuzzes scripts/hausdorff_report's table reader (read_any_table, both kinds
of table) and the slopes it computes from what it accepts, starting from the
committed corpus in fuzz/corpus/fuzz_hausdorff_table/, which is only read.

Each input, as text, must either be refused with a TableError (the one-line
message the report prints) or give a table whose every series holds
positive N increasing and finite positive S, from which the local and
fitted slopes and the report's lines are computed without an exception.
Anything else is a crash.

Under atheris (PyPI's coverage-guided fuzzer for Python, run through
scripts/test in a virtual environment) the inputs are guided by coverage;
new ones go to a scratch corpus that is removed at the end. Without atheris a plain loop mutates the
corpus (bytes flipped, inserted, deleted, lines repeated or spliced from
another input) with a fixed seed. Either way the inputs tried are printed
(libFuzzer's stat::number_of_executed_units under atheris); a crash prints
the input (atheris also saves it as ./crash-*) and exits with a non-zero
status.
"""
import importlib.machinery
import importlib.util
import io
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus", "fuzz_hausdorff_table")


def load_report():
    path = os.path.join(ROOT, "scripts", "hausdorff_report")
    loader = importlib.machinery.SourceFileLoader("hausdorff_report", path)
    spec = importlib.util.spec_from_loader("hausdorff_report", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


report = load_report()


def one_input(data):
    text = data.decode("utf-8", errors="replace")
    try:
        read = report.read_any_table(io.StringIO(text, newline=""))
    except report.TableError as e:
        assert "\n" not in str(e), "a refusal of more than one line"
        return
    table, survey = read.series, read.survey
    assert table, "an accepted table without a row"
    if not survey:
        assert len(table) == 4 and all(len(series) == 5 for series in table.values()), "not 4 blocks of 5 rows"
    for niter, series in table.items():
        assert niter >= 0
        assert all(n > 0 for n, _ in series)
        assert all(b[0] > a[0] for a, b in zip(series, series[1:])), "N does not increase"
        assert all(math.isfinite(s) and s > 0 for _, s in series), "an S that is not finite and positive"
        if survey:
            report.survey_lines(series)
        else:
            report.local_slopes(series)
        report.fitted_slope(series)


def mutate(data, corpus, rng):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        choice = rng.randrange(6)
        at = rng.randrange(len(data) + 1)
        if choice == 0 and data:
            data[min(at, len(data) - 1)] ^= 1 << rng.randrange(8)
        elif choice == 1:
            data[at:at] = bytes([rng.choice(b"0123456789,.-+eE\n\r nai")])
        elif choice == 2:
            del data[at:at + rng.randint(1, 8)]
        elif choice == 3:
            lines = bytes(data).split(b"\n")
            k = rng.randrange(len(lines))
            lines[k:k] = [lines[k]] * rng.randint(1, 3)
            data = bytearray(b"\n".join(lines))
        elif choice == 4:
            other = rng.choice(corpus)
            cut = rng.randrange(len(other) + 1)
            data = data[:at] + bytearray(other[cut:])
        else:
            data[at:at] = str(rng.choice([0, -1, 2**31, 10**400, 1e-46, 3.4e38])).encode()
    return bytes(data)


def read_corpus():
    inputs = []
    for name in sorted(os.listdir(CORPUS)):
        with open(os.path.join(CORPUS, name), "rb") as f:
            inputs.append(f.read())
    return inputs


def plain_loop(seconds):
    corpus = read_corpus()
    rng = random.Random(20270102)
    tried = 0
    deadline = time.monotonic() + seconds
    for data in corpus:
        one_input(data)
        tried += 1
    while time.monotonic() < deadline:
        data = mutate(rng.choice(corpus), corpus, rng)
        try:
            one_input(data)
        except Exception:
            print("fuzz_hausdorff_table: crash on the input %r" % data[:2000], file=sys.stderr)
            raise
        tried += 1
    print("fuzz_hausdorff_table: %d inputs in %d s (plain mutation loop: no atheris), no crash" % (tried, seconds))


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    try:
        import atheris
    except ImportError:
        plain_loop(seconds)
        return
    atheris.instrument_func(one_input)
    for name in ("read_any_table", "read_table", "read_survey_table", "bounded_lines", "_parse_row",
                 "survey_lines", "survey_slopes", "settling", "printed_bound", "local_slopes"):
        setattr(report, name, atheris.instrument_func(getattr(report, name)))
    if len(sys.argv) < 3:
        # libFuzzer adds new inputs to its first corpus folder, and ends the process itself when the
        # time is up: it runs in a child, with a scratch folder that is removed afterwards, so the
        # committed corpus is only read.
        scratch = tempfile.mkdtemp(prefix="fuzz_hausdorff_table.")
        try:
            status = subprocess.call([sys.executable, os.path.realpath(__file__), str(seconds), scratch])
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        sys.exit(status)
    atheris.Setup([sys.argv[0], "-max_total_time=%d" % seconds, "-timeout=10", "-print_final_stats=1",
                   "-artifact_prefix=" + os.path.join(sys.argv[2], ""),
                   sys.argv[2], CORPUS], one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
