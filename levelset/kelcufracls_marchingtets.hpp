// The mesher's public interface in one include: the grid record and cell
// addressing (kelcufracls_grid.hpp), the area pass (kelcufracls_areapass.hpp),
// the mesh pass (kelcufracls_meshpass.hpp), the chunk pass's exact areas of
// slabs of any grid (kelcufracls_chunkpass.hpp) and the Hausdorff experiment
// (kelcufracls_hausdorff.hpp).
#pragma once

#include "levelset/kelcufracls_areapass.hpp"
#include "levelset/kelcufracls_chunkpass.hpp"
#include "levelset/kelcufracls_grid.hpp"
#include "levelset/kelcufracls_gridpass.hpp"
#include "levelset/kelcufracls_hausdorff.hpp"
#include "levelset/kelcufracls_meshpass.hpp"
