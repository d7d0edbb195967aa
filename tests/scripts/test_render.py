"""scripts/render, and ruvidez_mesh --png through it, on hostile meshes and
hostile picture paths.

Meshes are made here, byte by byte (a binary PLY as ruvidez_mesh writes it,
binary and ASCII STL), so that each damage is exactly the one named. Paths
that are devices are only ever the devices of a private mount namespace
with its own /dev (in_private_dev); a full disk is a tiny tmpfs mounted in
such a namespace.
"""
import os
import random
import stat
import struct
import subprocess

import pytest

SOURCE = os.environ.get("RUVIDEZ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
RENDER = os.path.join(SOURCE, "scripts", "render")
MESH_TOOL = os.path.join(os.environ.get("RUVIDEZ_BIN_DIR", os.path.join(SOURCE, "build", "bin")), "ruvidez_mesh")
PNG = b"\x89PNG\r\n\x1a\n"
# Longer than this, a render of these small meshes is stuck, not slow.
SECONDS = 60

# An octahedron: six vertices, eight faces, closed.
VERTICES = [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)]
FACES = [(0, 2, 4), (2, 1, 4), (1, 3, 4), (3, 0, 4), (2, 0, 5), (1, 2, 5), (3, 1, 5), (0, 3, 5)]


def ply_bytes(vertices=VERTICES, faces=FACES, claimed_vertices=None):
    header = ("ply\nformat binary_little_endian 1.0\ncomment made by a test\nelement vertex %d\n"
              "property float x\nproperty float y\nproperty float z\nelement face %d\n"
              "property list uchar int vertex_indices\nend_header\n"
              % (len(vertices) if claimed_vertices is None else claimed_vertices, len(faces)))
    body = b"".join(struct.pack("<3f", *v) for v in vertices)
    body += b"".join(struct.pack("<B3i", 3, *f) for f in faces)
    return header.encode() + body


def binary_stl_bytes(vertices=VERTICES, faces=FACES):
    facets = b"".join(struct.pack("<3f9fH", 0, 0, 0, *vertices[a], *vertices[b], *vertices[c], 0) for a, b, c in faces)
    return b"binary STL made by a test".ljust(80, b" ") + struct.pack("<I", len(faces)) + facets


def ascii_stl_bytes(vertices=VERTICES, faces=FACES):
    lines = ["solid test"]
    for f in faces:
        lines += ["facet normal 0 0 0", "outer loop"] + ["vertex %s %s %s" % vertices[k] for k in f]
        lines += ["endloop", "endfacet"]
    return ("\n".join(lines + ["endsolid test", ""])).encode()


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=SECONDS, **kw)


def render(mesh, out, *more):
    return run([RENDER, str(mesh), "-o", str(out), "--size", "64", *more])


def one_line(stderr):
    lines = stderr.splitlines()
    assert len(lines) == 1, stderr
    return lines[0]


def test_good_meshes_of_every_kind_are_drawn(tmp_path):
    for name, data in [("m.ply", ply_bytes()), ("m.stl", binary_stl_bytes()), ("a.stl", ascii_stl_bytes())]:
        (tmp_path / name).write_bytes(data)
        r = render(tmp_path / name, tmp_path / (name + ".png"))
        assert r.returncode == 0, r.stderr
        assert (tmp_path / (name + ".png")).read_bytes().startswith(PNG)


def nan_vertices():
    return [(float("nan"), 0, 0)] + VERTICES[1:]


BAD_MESHES = [
    ("PLY cut inside its faces", "m.ply", ply_bytes()[:-7], "cut short"),
    ("PLY cut inside its vertices", "m.ply", ply_bytes()[:len(ply_bytes()) - 8 * 13 - 5], "cut short"),
    ("PLY header claiming 1e9 vertices", "m.ply", ply_bytes(claimed_vertices=10**9), "does not tell the truth"),
    ("PLY with a NaN vertex", "m.ply", ply_bytes(vertices=nan_vertices()), "not a finite number"),
    ("PLY face naming vertex 6 of 6", "m.ply", ply_bytes(faces=FACES[:-1] + [(0, 3, 6)]), "does not exist"),
    ("PLY header without end_header", "m.ply", b"ply\nformat ascii 1.0\n" + b"comment x\n" * 8000, "end_header"),
    ("1000 random bytes as STL", "m.stl", random.Random(7).randbytes(1000), "not an STL"),
    ("binary STL with a NaN vertex", "m.stl", binary_stl_bytes(vertices=nan_vertices()), "not a finite number"),
    ("binary STL one byte short", "m.stl", binary_stl_bytes()[:-1], "not an STL"),
    ("ASCII STL with an inf vertex", "m.stl", ascii_stl_bytes(vertices=[(0, "inf", 0)] + VERTICES[1:]),
     "not a finite number"),
    ("ASCII STL cut inside a facet", "m.stl", ascii_stl_bytes()[:ascii_stl_bytes().index(b"endloop")], "cut short"),
    ("ASCII STL of one long line", "m.stl", b"solid " + b"x" * 100000, "longer than"),
    ("binary STL of no facet", "m.stl", binary_stl_bytes(faces=[]), "no triangles"),
    ("an empty file", "m.stl", b"", "no triangles"),
]


@pytest.mark.parametrize("what, name, data, says", BAD_MESHES, ids=[c[0] for c in BAD_MESHES])
def test_bad_meshes_are_refused_with_one_line_and_status_two(tmp_path, what, name, data, says):
    (tmp_path / name).write_bytes(data)
    r = render(tmp_path / name, tmp_path / "p.png")
    assert r.returncode == 2, (r.returncode, r.stderr)
    assert says in one_line(r.stderr)
    assert sorted(os.listdir(tmp_path)) == [name]


def test_picture_paths_that_cannot_be_written_give_one_line_before_anything_is_drawn(tmp_path):
    mesh = tmp_path / "m.ply"
    mesh.write_bytes(ply_bytes())
    (tmp_path / "a_directory").mkdir()
    cases = [
        ("x.png/", "ends in '/'"),
        ("c" * 252 + ".png", "File name too long"),
        ("no_dir/p.png", "does not exist"),
        ("a_directory", "Is a directory"),
        ("m.ply/p.png", "Not a directory"),
    ]
    for out, says in cases:
        r = render(mesh, "%s/%s" % (tmp_path, out))  # as a string: pathlib drops a trailing '/'
        assert r.returncode == 2 and says in one_line(r.stderr), (out[:20], r.returncode, r.stderr)
    assert sorted(os.listdir(tmp_path)) == ["a_directory", "m.ply"]
    missing = render(tmp_path / "no_such.ply", tmp_path / "p.png")
    assert missing.returncode == 2 and "No such file or directory" in one_line(missing.stderr)


def test_a_name_as_long_as_the_directory_allows_is_written_with_a_shorter_temporary(tmp_path):
    mesh = tmp_path / "m.ply"
    mesh.write_bytes(ply_bytes())
    out = tmp_path / ("c" * 251 + ".png")  # 255 bytes: no room for a suffix
    r = render(mesh, out)
    assert r.returncode == 0, r.stderr
    assert out.read_bytes().startswith(PNG)
    assert sorted(os.listdir(tmp_path)) == sorted(["m.ply", out.name])


def in_private_dev(script):
    """Runs a shell script in a private mount namespace whose /dev is a fresh tmpfs holding
    null, full and the standard-stream links; the script's status, output and errors."""
    prelude = "\n".join([
        "set -e",
        "mount --make-rprivate / 2>/dev/null || true",
        "mount -t tmpfs ruvidez_private_dev /dev",
        "grep ' /dev ' /proc/self/mountinfo | tail -n 1 | grep -q ' ruvidez_private_dev ' ||"
        " { echo 'the private /dev is not in place' >&2; exit 99; }",
        "mknod -m 666 /dev/null c 1 3",
        "mknod -m 666 /dev/full c 1 7",
        "ln -s /proc/self/fd /dev/fd",
        "ln -s /proc/self/fd/1 /dev/stdout",
        "ln -s /proc/self/fd/2 /dev/stderr",
        "set +e",
    ])
    return run(["unshare", "-m", "sh", "-c", prelude + "\n" + script])


def private_mounts_available():
    return run(["unshare", "-m", "sh", "-c", "mount -t tmpfs probe /mnt && umount /mnt"]).returncode == 0


needs_private_mounts = pytest.mark.skipif(not private_mounts_available(), reason="no private mount namespace here")


@needs_private_mounts
def test_devices_links_and_fifos_are_written_in_place_and_never_replaced(tmp_path):
    mesh = tmp_path / "m.ply"
    mesh.write_bytes(ply_bytes())
    t = str(tmp_path)
    os.mkfifo(tmp_path / "fifo")
    (tmp_path / "target.png").write_bytes(b"old")
    os.symlink("target.png", tmp_path / "link.png")
    render_to = "'%s' '%s' --size 64 -o" % (RENDER, mesh)
    r = in_private_dev("\n".join([
        "%s /dev/null; echo null $?" % render_to,
        "%s /dev/full 2>%s/full.err; echo full $?" % (render_to, t),
        "%s /dev/stdout > %s/stdout.png; echo stdout $?" % (render_to, t),
        # The reader gives up by itself: a renderer that replaced the FIFO would leave it waiting.
        "timeout 20 cat %s/fifo > %s/fifo.png & %s %s/fifo; echo fifo $?; wait" % (t, t, render_to, t),
        "%s %s/link.png; echo link $?" % (render_to, t),
        "stat -c '%%n %%F' /dev/null /dev/full /dev/stdout %s/fifo %s/link.png" % (t, t),
    ]))
    assert r.stdout.splitlines() == [
        "null 0", "full 1", "stdout 0", "fifo 0", "link 0",
        "/dev/null character special file",
        "/dev/full character special file",
        "/dev/stdout symbolic link",
        "%s/fifo fifo" % t,
        "%s/link.png symbolic link" % t,
    ], r.stderr
    assert "No space left on device" in one_line((tmp_path / "full.err").read_text())
    for picture in ["stdout.png", "fifo.png", "target.png"]:
        assert (tmp_path / picture).read_bytes().startswith(PNG), picture


@needs_private_mounts
def test_a_full_disk_gives_one_line_status_one_and_leaves_nothing(tmp_path):
    mesh = tmp_path / "m.ply"
    mesh.write_bytes(ply_bytes())
    disk = tmp_path / "disk"
    disk.mkdir()
    r = in_private_dev("mount -t tmpfs -o size=4k ruvidez_full_disk '%s' && '%s' '%s' --size 256 -o '%s/p.png';"
                       " status=$?; ls -A '%s'; exit $status" % (disk, RENDER, mesh, disk, disk))
    assert r.returncode == 1, r.stderr
    assert "No space left on device" in one_line(r.stderr)
    assert r.stdout == "", "the temporary picture is left behind"


def mesh_tool_meshes():
    """False where the mesh tool cannot run its passes (the cuda backend without a GPU)."""
    r = run([MESH_TOOL, "--n", "2", "--niter", "0", "--level", "1", "--area-only"])
    return r.returncode == 0


@needs_private_mounts
@pytest.mark.skipif(not mesh_tool_meshes(), reason="ruvidez_mesh cannot mesh here (no GPU on the cuda backend?)")
def test_mesh_tool_png_on_a_device_leaves_the_device(tmp_path):
    r = in_private_dev("'%s' --n 8 --niter 0 --level 1 --format ply --out /dev/null --png /dev/null >/dev/null;"
                       " echo $?; stat -c '%%F' /dev/null" % MESH_TOOL)
    assert r.stdout.splitlines() == ["0", "character special file"], r.stderr


def test_mesh_tool_checks_the_picture_path_before_the_mesh_pass(tmp_path):
    mesh = tmp_path / "m.ply"
    for png, says in [("no_dir/p.png", "does not exist"), ("p.png/", "ends in '/'"),
                      ("c" * 252 + ".png", "File name too long")]:
        r = run([MESH_TOOL, "--n", "8", "--niter", "0", "--level", "1", "--format", "ply", "--out", str(mesh),
                 "--png", "%s/%s" % (tmp_path, png)])
        assert r.returncode == 2 and says in one_line(r.stderr), (png[:20], r.returncode, r.stderr)
        assert r.stdout == "" and not mesh.exists(), "the mesh pass ran before the picture's path was checked"
