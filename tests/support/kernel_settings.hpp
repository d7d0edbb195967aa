// Settings of the mesher's launches for the span of a scope: the host engine
// on or off, and the most cells one launch covers. Each puts the previous
// setting back when the scope ends.
#pragma once

#include "levelset/kernel_set.hpp"

namespace ruvidez_test {

struct engine_switch {
  bool previous;
  explicit engine_switch(bool on) : previous(ruvidez::fractallevelset::set_accelerated_kernels(on)) {}
  ~engine_switch() { ruvidez::fractallevelset::set_accelerated_kernels(previous); }
};

struct launch_size {
  long previous;
  explicit launch_size(long cells) : previous(ruvidez::fractallevelset::set_cells_per_launch(cells)) {}
  ~launch_size() { ruvidez::fractallevelset::set_cells_per_launch(previous); }
};

}  // namespace ruvidez_test
