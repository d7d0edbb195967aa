"""The Python scripts' output rule (scripts/lib/output_path.py) where it
differs from a plain open-and-write: a replaced file keeps its permissions,
and a temporary file never outlives a failed or killed write."""
import os
import signal
import stat
import subprocess
import sys
import time

from test_render import PNG, RENDER, SOURCE, ply_bytes, run

LIB = os.path.join(SOURCE, "scripts", "lib")
REPORT = os.path.join(SOURCE, "scripts", "hausdorff_report")
TABLE = os.path.join(SOURCE, "tests", "scripts", "fixtures", "table.txt")


def test_a_replaced_picture_keeps_its_permissions(tmp_path):
    mesh = tmp_path / "m.ply"
    mesh.write_bytes(ply_bytes())
    for script, args in [("render", [RENDER, str(mesh), "--size", "64", "-o"]), ("report", [REPORT, TABLE, "-o"])]:
        for mode in (0o444, 0o640):
            out = tmp_path / ("%s-%o.png" % (script, mode))
            out.write_bytes(b"old")
            os.chmod(out, mode)
            r = run([*args, str(out)])
            assert r.returncode == 0, r.stderr
            assert out.read_bytes().startswith(PNG)
            assert stat.S_IMODE(os.stat(out).st_mode) == mode, (script, oct(os.stat(out).st_mode))


def in_child(code):
    # SIGINT as in an interactive session: a job started in the background
    # (`scripts/test &`) hands its children SIGINT ignored.
    return subprocess.Popen([sys.executable, "-c", "import sys; sys.path.insert(0, %r)\n" % LIB + code],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))


def test_a_failed_or_killed_write_leaves_the_old_file_and_no_temporary(tmp_path):
    out = tmp_path / "p.png"
    out.write_bytes(b"old")
    failing = in_child("import output_path\n"
                       "def write(f):\n    f.write(b'half')\n    raise OSError(28, 'No space left on device')\n"
                       "try:\n    output_path.write_output(%r, write)\nexcept OSError as e:\n    print(e.strerror)\n"
                       % str(out))
    assert failing.communicate(timeout=60)[0] == "No space left on device\n"
    # Killed while writing: SIGTERM, SIGHUP and an interrupt remove the temporary file on the way out.
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        child = in_child("import output_path, time\n"
                         "def write(f):\n    f.write(b'half')\n    print('writing', flush=True)\n    time.sleep(60)\n"
                         "output_path.write_output(%r, write)\n" % str(out))
        assert child.stdout.readline() == "writing\n"
        assert len(os.listdir(tmp_path)) == 2, "the temporary file is there while writing"
        child.send_signal(sig)
        child.communicate(timeout=60)
        assert child.returncode != 0
        assert os.listdir(tmp_path) == ["p.png"], signal.Signals(sig).name
        assert out.read_bytes() == b"old"
