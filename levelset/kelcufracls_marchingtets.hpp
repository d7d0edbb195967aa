// The mesher's public interface in one include: the grid record and cell
// addressing (grid.hpp), the area pass (area_pass.hpp),
// the mesh pass (mesh_pass.hpp), the chunk pass's exact areas of
// slabs of any grid (chunk_pass.hpp) and the Hausdorff experiment
// (hausdorff.hpp).
#pragma once

#include "levelset/area_pass.hpp"
#include "levelset/chunk_pass.hpp"
#include "levelset/grid.hpp"
#include "levelset/grid_pass.hpp"
#include "levelset/hausdorff.hpp"
#include "levelset/mesh_pass.hpp"
