"""The commands that ``pip install`` gives: the programs ruvidez_mesh and
ruvidez_survey and the scripts hausdorff_report and render, installed inside
the package (bin/ and scripts/) and started from here with the command's
arguments, so that every command runs the package's own build."""
import os
import runpy
import sys
from typing import NoReturn, Optional

_HERE = os.path.dirname(os.path.abspath(__file__))


def _missing(path: str) -> NoReturn:
    sys.stderr.write("ruvidez: %s is not part of this installation of the package\n" % path)
    raise SystemExit(2)


def _program(name: str) -> NoReturn:
    path = os.path.join(_HERE, "bin", name)
    if not os.access(path, os.X_OK):
        _missing(path)
    os.execv(path, [name, *sys.argv[1:]])


def _script(name: str) -> None:
    path = os.path.join(_HERE, "scripts", name)
    if not os.path.isfile(path):
        _missing(path)
    sys.argv[0] = path
    runpy.run_path(path, run_name="__main__")


def _beside_this_command(name: str) -> Optional[str]:
    """The path of the console script name that pip installed beside the
    one running now (the same environment's bin/), or None."""
    here = os.path.dirname(os.path.abspath(sys.argv[0]))
    path = os.path.join(here, name)
    return path if os.access(path, os.X_OK) else None


def mesh() -> NoReturn:
    # ruvidez_mesh --png runs a renderer. Its own fallback is the source
    # tree's scripts/render, which an installed package does not have, so
    # point it at this environment's ruvidez-render, unless the user chose.
    if not os.environ.get("RUVIDEZ_RENDER"):
        renderer = _beside_this_command("ruvidez-render")
        if renderer is not None:
            os.environ["RUVIDEZ_RENDER"] = renderer
    _program("ruvidez_mesh")


def survey() -> NoReturn:
    _program("ruvidez_survey")


def report() -> None:
    _script("hausdorff_report")


def render() -> None:
    _script("render")
