#!/usr/bin/python3
"""Where the lanes' step spends its samples: vector spills and NaN blends.

    tools/bench/step_spills.py [--build DIR] [--base DIR] [--n 192] [--niter 64] [--threads 3]

Records the area pass (build/bin/ruvidez_mesh --area-only) with
`perf record -e cpu-clock` on each vocabulary of the x86 family with fused
multiply-adds that the build's processor runs (RUVIDEZ_HOST_ISA=avx2, avx512),
and with --base on the base build's default, then reads `perf annotate` of the
lanes' step of the standard map and prints, per run, its samples and the
share of them on vector moves to and from the stack (spills and reloads
around SLEEF's calls, which save no vector register) and on the NaN
compares and blends. The shares are of a sampled profile: a sample often
lands on the instruction after the one that waited (a reload after a call
return takes the call's tail), so read them as where the step's time goes,
not as exact costs. Needs perf (Debian: linux-perf).

A benchmark, not a test: it asserts nothing.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

STEP = r"lanes_of<[^\n]*%s[^\n]*step<\(ruvidez::fractallevelset::mt_power_map\)0>"
STORE = re.compile(r"vmov\w*\s+%[xyz]mm\d+,-?0x[0-9a-f]+\(%r[sb]p\)")
LOAD = re.compile(r"-?0x[0-9a-f]+\(%r[sb]p\),%[xyz]mm")


def profile(build, isa, n, niter, threads, work):
    data = os.path.join(work, "perf.data")
    env = dict(os.environ, RUVIDEZ_HOST_THREADS=str(threads))
    if isa:
        env["RUVIDEZ_HOST_ISA"] = isa
    command = [os.path.join(build, "bin", "ruvidez_mesh"), "--n", str(n), "--niter", str(niter), "--area-only"]
    subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-o", data] + command, env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return subprocess.run(["perf", "annotate", "-i", data, "--stdio"], capture_output=True, text=True).stdout


def shares(annotation, vocabulary):
    for block in annotation.split("\n Percent |"):
        if not re.search(STEP % vocabulary, block[:3000]):
            continue
        samples = int(re.search(r"\((\d+) samples", block).group(1))
        stores = loads = nan = 0.0
        for line in block.split("\n"):
            m = re.match(r"\s*([0-9.]+)\s*:\s*[0-9a-f]+:\s*(.*)", line)
            if not m:
                continue
            share, instruction = float(m.group(1)), m.group(2)
            if STORE.match(instruction):
                stores += share
            elif LOAD.search(instruction):
                loads += share
            if "vcmpunord" in instruction or "vblendv" in instruction:
                nan += share
        return samples, stores, loads, nan
    return None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    ap.add_argument("--base", help="a build before a change, profiled in the same run")
    ap.add_argument("--n", type=int, default=192)
    ap.add_argument("--niter", type=int, default=64)
    ap.add_argument("--threads", type=int, default=3)
    args = ap.parse_args()
    runs = [("this build, avx2", args.build, "avx2", "vocabulary_avx2"),
            ("this build, avx512", args.build, "avx512", "vocabulary_avx512")]
    if args.base:
        runs.insert(0, ("base build, its default", args.base, None, "vocabulary_avx"))
    print("area pass %d^3, niter %d, %d threads, perf record -e cpu-clock; the lanes' step of the standard map"
          % (args.n, args.niter, args.threads))
    print("%-26s %9s %16s %16s %16s" % ("run", "samples", "stack stores %", "stack loads %", "NaN blends %"))
    with tempfile.TemporaryDirectory() as work:
        for label, build, isa, vocabulary in runs:
            found = shares(profile(build, isa, args.n, args.niter, args.threads, work), vocabulary)
            if found is None:
                print("%-26s (no samples in the step: the processor lacks the set, or perf failed)" % label)
                continue
            print("%-26s %9d %16.1f %16.1f %16.1f" % ((label,) + found))
    print("shares are of the step's own samples; samples count processor time at perf's default rate")


if __name__ == "__main__":
    sys.exit(main())
