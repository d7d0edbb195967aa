// Implementation detail of the host engine: what the count kernel of a mesh
// pass keeps for its fill kernel, so that the pass evaluates the field once.
//
// The fill writes triangles only for the cells that have some, the cells the
// surface cuts (a few percent of a fractal's grid). The count walk keeps each
// such cell's index in its plane and its 15 values, plane by plane and, within
// a plane, unit of work by unit of work in the order the walk met them
// (cell_walk.cpp). The fill replays a kept plane unit by unit instead of
// evaluating it: each cube gets the same corners and the same values, so it
// writes the same triangles at the same offsets, and a cell left out has no
// triangle to write. Nothing else differs, so counts, offsets and triangle
// bytes are those of two full walks.
//
// Memory: 64 bytes a kept cell, held per plane (one block per unit of work)
// and given back plane by plane as the fill replays them. Keeping stops at
// the first plane that would take the total past the budget (an eighth of the
// machine's memory) or whose memory cannot be had; the kept planes are then
// a prefix 0 ... planes_kept - 1, and the fill evaluates the others as before.
// A record belongs to one map, stride, grid record and instruction set; a fill
// with anything else ignores it.
#pragma once

#include <atomic>

#include "levelset/grid.hpp"
#include "levelset/power_map.hpp"
#include "math/device_math.hpp"

namespace ruvidez {
namespace fractallevelset {
namespace host_engine {

struct kept_cell {
  int c;  // i + nx * j in its plane
  float fvals[15];
};

struct kept_unit {
  kept_cell* cells = nullptr;
  long count = 0;
};

struct kept_plane {
  kept_unit* units = nullptr;
  long nunits = 0;
};

struct kept_cells {
  mt_power_map map;
  long stride = 0;
  marchingtet_pars pars;
  devmath::host_isa isa;
  long nz = 0;
  kept_plane* planes = nullptr;  // nz of them
  long planes_kept = 0;          // planes 0 ... planes_kept - 1 are complete
  bool stopped = false;          // a plane could not be kept; none after it is
  std::atomic<long> bytes{0};
  long budget = 0;
};

// A record for a pass with the active instruction set; null when its memory cannot be had.
kept_cells* kept_cells_create(mt_power_map map, long stride, const marchingtet_pars& pars);

// Releases the record and every plane it still holds (mt_count_memory::release).
void kept_cells_release(void* kept);

// True when the record was made for this map, stride, record and the active instruction set.
bool kept_cells_belong(const kept_cells& kept, mt_power_map map, long stride, const marchingtet_pars& pars);

// Plane k is about to be walked in nunits units; false when keeping has stopped.
bool kept_cells_begin_plane(kept_cells* kept, long k, long nunits);

// Keeps unit u of plane k (count cells, copied); false when the budget or the memory refuses.
bool kept_cells_store_unit(kept_cells* kept, long k, long u, const kept_cell* cells, long count);

// After plane k's walk: complete (every unit stored) makes it kept; otherwise
// the plane is given back and keeping stops.
void kept_cells_end_plane(kept_cells* kept, long k, bool complete);

// Gives back plane k's memory (after the fill has replayed it).
void kept_cells_drop_plane(kept_cells* kept, long k);

}  // namespace host_engine
}  // namespace fractallevelset
}  // namespace ruvidez
