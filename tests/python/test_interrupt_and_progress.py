"""Ctrl-C and progress: a real SIGINT to a real child interpreter stops a long
area, mesh or survey within half a second with KeyboardInterrupt; progress
callables hear the whole call's cells; progress=True draws a line on
standard error without tqdm; without progress nothing is printed."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

# Each call runs for many seconds on any machine: it must be stopped, not end.
LONG = {
    "area": "ruvidez.area((256, 256, 4096), niter=256)",
    "mesh": "ruvidez.mesh((256, 256, 4096), niter=256)",
    "survey": "ruvidez.survey(512, niter=256)",
}


def default_sigint():
    # A shell that starts a job in the background (`scripts/test &`) hands
    # its children SIGINT ignored, and Python then installs no handler of its
    # own: give the child the disposition of an interactive session.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def child(code):
    env = dict(os.environ)
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=env, preexec_fn=default_sigint)


@pytest.mark.parametrize("call", sorted(LONG))
def test_sigint_stops_a_long_pass_within_half_a_second(call):
    p = child("""
        import sys, time
        import ruvidez
        print("started", flush=True)
        try:
            %s
        except KeyboardInterrupt:
            print("interrupted %%.6f" %% time.monotonic(), flush=True)
            # The module is usable again at once.
            print("after %%r" %% ruvidez.area(8, niter=2), flush=True)
            sys.exit(3)
        print("ended", flush=True)
        """ % LONG[call])
    try:
        assert p.stdout.readline() == "started\n"
        time.sleep(0.7)  # well inside the pass
        assert p.poll() is None
        sent = time.monotonic()
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=30)
    finally:
        p.kill()
        p.wait()
    assert p.returncode == 3, (out, err)
    lines = out.splitlines()
    assert lines[0].startswith("interrupted "), out
    # CLOCK_MONOTONIC is one clock for every process of the machine.
    assert float(lines[0].split()[1]) - sent < 0.5
    assert lines[1].startswith("after "), out


def test_a_progress_callable_hears_the_whole_calls_cells(ruvidez):
    for call, cells in [
        (lambda p: ruvidez.area((9, 10, 11), niter=4, progress=p), 990),
        (lambda p: ruvidez.mesh((9, 10, 11), niter=4, progress=p), 990),
        # the soup's count and fill sweep the grid once each
        (lambda p: ruvidez.mesh((9, 10, 11), niter=4, soup=True, progress=p), 2 * 990),
        # one sweep a grid for all its counts
        (lambda p: ruvidez.survey((6, 8), niter=(2, 4, 8), chunk_planes=3, progress=p), 6**3 + 8**3),
    ]:
        heard = []
        call(lambda done, total: heard.append((done, total)))
        assert heard, "no report"
        done = [d for d, _ in heard]
        assert {t for _, t in heard} == {cells}
        assert done == sorted(done) and len(set(done)) == len(done), done
        assert done[-1] == cells and done[0] > 0
        assert len(heard) > 2, "one report a plane"


def test_a_progress_callable_that_raises_stops_the_pass_with_its_exception(ruvidez):
    class Enough(Exception):
        pass

    heard = []

    def stop_after_three(done, total):
        heard.append(done)
        if len(heard) == 3:
            raise Enough(done)

    for call in (lambda: ruvidez.area(24, niter=4, progress=stop_after_three),
                 lambda: ruvidez.mesh(24, niter=4, progress=stop_after_three),
                 lambda: ruvidez.survey(24, niter=4, progress=stop_after_three)):
        heard.clear()
        with pytest.raises(Enough):
            call()
        assert len(heard) == 3, "the pass went on after the exception"
    # Nothing stays behind: the next call is whole.
    assert ruvidez.area(24, niter=4) == ruvidez.area(24, niter=4, progress=lambda d, t: None)


def test_progress_true_without_tqdm_draws_one_line_on_stderr_and_none_prints_nothing():
    p = subprocess.run([sys.executable, "-c", textwrap.dedent("""
        import sys
        sys.modules["tqdm"] = None  # as if tqdm were not installed
        import ruvidez
        a = ruvidez.area(32, niter=4, progress=True)
        sys.stderr.write("|")
        b = ruvidez.area(32, niter=4)
        ruvidez.mesh(16, niter=4)
        ruvidez.survey(16, niter=4)
        print(a == b)
        """)], capture_output=True, timeout=60)
    assert p.returncode == 0, p.stderr
    assert p.stdout == b"True\n"
    # bytes: a text pipe would turn the line's carriage returns into newlines
    line, after = p.stderr.decode().split("|")
    assert after == "", "something printed without progress"
    assert line.endswith("ruvidez.area: 100.0% of 32768 cells\n"), line
    assert line.startswith("\r") and "\n" not in line[:-1], repr(line)


def test_progress_true_with_tqdm_shows_its_bar():
    pytest.importorskip("tqdm")
    p = subprocess.run([sys.executable, "-c", "import ruvidez; ruvidez.survey(16, niter=4, progress=True)"],
                       capture_output=True, text=True, timeout=60)
    assert p.returncode == 0, p.stderr
    assert "ruvidez.survey" in p.stderr and "cell" in p.stderr


def test_calls_without_progress_print_nothing(ruvidez, capfd):
    ruvidez.area(16, niter=4)
    ruvidez.mesh(16, niter=4)
    ruvidez.mesh(16, niter=4, soup=True)
    ruvidez.survey(16, niter=4)
    ruvidez.field(np.zeros((4, 3), np.float32))
    out, err = capfd.readouterr()
    assert out == "" and err == ""
