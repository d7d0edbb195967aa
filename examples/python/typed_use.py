"""Every function of ruvidez once, on small grids, as a typed program:
`mypy --strict examples/python/typed_use.py` accepts it (the tests check that),
and `python examples/python/typed_use.py` runs it."""
import os
import tempfile
from typing import List, Tuple

import numpy as np
import numpy.typing as npt

import ruvidez


def main() -> None:
    print("ruvidez", ruvidez.__version__, "on the", ruvidez.backend, "backend")
    if not ruvidez.device_present():
        return
    a: float = ruvidez.area(16, niter=8, level=np.float32(2.0))
    heard: List[Tuple[int, int]] = []
    b: float = ruvidez.area((16, 16, 16), niter=np.int64(8), progress=lambda done, total: heard.append((done, total)))
    assert a == b and heard[-1][0] == heard[-1][1]
    vertices, faces = ruvidez.mesh(16, niter=8)
    _, _, normals = ruvidez.mesh(16, niter=8, normals=True)
    soup: npt.NDArray[np.float32] = ruvidez.mesh(16, niter=8, soup=True)
    # The soup is the mesh pass's triangles, which keep the zero-area ones the mesh leaves out.
    assert soup.shape[1:] == (3, 3) and normals.shape == vertices.shape
    values: npt.NDArray[np.float32] = ruvidez.field(vertices, niter=8)
    print("area %.6g, %d faces, median |f| at a vertex %.3g" % (a, len(faces), float(np.median(np.abs(values)))))
    for row in ruvidez.survey((8, 16), niter=(4, 8)):
        print(row["niter"], row["n"], row["area"])
    with tempfile.TemporaryDirectory() as folder:
        ruvidez.write_ply(os.path.join(folder, "m.ply"), vertices, faces)


if __name__ == "__main__":
    main()
