// The progress observer as the passes' cancellation: an observer that
// answers false stops the area pass, the mesh pass (in its count or in its
// fill; on the host engine or in launched kernels), the indexed mesh on
// either engine, the chunk pass and the grid pass at the next boundary. Each
// then returns mt_cancelled, prints no error line, hears no further report
// and leaves no output (area 0, an emptied bag or mesh, cleared chunk
// results); the next pass with an observer that goes on is whole again. The
// host engine's cases run on the host backend; the kernels' wherever the
// kernels can run.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "levelset/area_pass.hpp"
#include "levelset/grid_pass.hpp"
#include "levelset/indexed_mesh.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/mesh_pass.hpp"
#include "levelset/progress.hpp"
#include "support/kernel_settings.hpp"
#include "support/test_support.hpp"
#include "util/defs.hpp"

namespace {

using namespace ruvidez::fractallevelset;
using ruvidez_test::engine_switch;
using ruvidez_test::launch_size;

marchingtet_pars grid16() {
  marchingtet_pars p;
  p.nx = p.ny = p.nz = 16;
  p.fpars.niter = 8;
  p.fpars.level = 2.0f;
  p.fpars.bailout = 10.0f;
  p.lowercorner = ruvidez::cuvec3f(-1.2f, -1.2f, -1.2f);
  p.uppercorner = ruvidez::cuvec3f(1.2f, 1.2f, 1.2f);
  return p;
}

// While it lives: an observer that answers false to its report number
// `stop_at` (counting from 1) and true to every other; 0 never stops.
#if defined(RUVIDEZ_BACKEND_HOST)
constexpr bool has_host_engine = true;
#else
constexpr bool has_host_engine = false;
#endif

struct stopping_observer {
  long stop_at;
  long heard = 0;
  mt_progress_observer previous;

  explicit stopping_observer(long at) : stop_at(at) {
    mt_progress_observer mine;
    mine.report = [](void* self, long, long) {
      auto* o = static_cast<stopping_observer*>(self);
      return ++o->heard != o->stop_at;
    };
    mine.context = this;
    previous = mt_set_progress_observer(mine);
  }
  ~stopping_observer() { mt_set_progress_observer(previous); }
  stopping_observer(const stopping_observer&) = delete;
  stopping_observer& operator=(const stopping_observer&) = delete;
};

// One pass: runs it and says whether its output is empty.
struct pass_case {
  const char* name;
  bool engine;
  long stop_at;  // the report that asks to stop
  std::function<int(bool* empty)> run;
  long launch_cells = 0;  // the kernels: cells a launch covers (0: their own choice)
};

TEST(ProgressObserver, AnObserverThatAnswersFalseStopsThePassWithNoOutput) {
  RUVIDEZ_REQUIRE_DEVICE();
  const marchingtet_pars p = grid16();
  const auto area = [p](bool* empty) {
    float a = -1.0f;
    const int status = marchingtets_area_gpu_checked(p, &a);
    *empty = a == 0.0f;
    return status;
  };
  const auto soup = [p](bool* empty) {
    bagoftriangles bag;
    const int status = marchingtets_gpu_checked(p, &bag);
    *empty = bag.trianglebuffer.length == 0 && bag.triangle_count() == 0;
    return status;
  };
  const auto indexed = [p](bool* empty) {
    mt_indexed_mesh m;
    const int status = mt_indexed_mesh_pass(p, mt_power_map::standard, &m);
    *empty = m.nvertices == 0 && m.nfaces == 0 && m.vertices == nullptr && m.faces == nullptr && m.message[0] == 0;
    return status;
  };
  const auto grid = [p](bool* empty) {
    const int niters[2] = {4, 8};
    mt_chunk_result out[2];
    // Chunks of 4 planes: the stop comes inside the grid's second chunk.
    const int status = mt_grid_pass_niters(p, mt_standard_kernels(), niters, 2, 4, out);
    *empty = out[0].triangles == 0 && out[1].triangles == 0 && ruvidez::exact_sum_to_double(out[0].area) == 0.0 &&
             ruvidez::exact_sum_to_double(out[1].area) == 0.0;
    return status;
  };
  const auto chunk = [p](bool* empty) {
    mt_chunk_result out;
    const int status = mt_chunk_pass(p, mt_standard_kernels(), 0, 16, &out);
    *empty = out.triangles == 0 && ruvidez::exact_sum_to_double(out.area) == 0.0;
    return status;
  };
  const pass_case cases[] = {
      {"area pass, host engine", true, 3, area},
      {"area pass, kernels (a report a launch)", false, 3, area, 512},
      {"mesh pass, kernels, stopped in its count", false, 2, soup, 512},
      {"mesh pass, kernels, stopped in its fill", false, 10, soup, 512},
      {"mesh pass, stopped in its count", true, 2, soup},
      {"mesh pass, stopped in its fill", true, 17, soup},
      {"indexed mesh, host engine", true, 5, indexed},
      {"indexed mesh, kernels", false, 5, indexed},
      {"chunk pass, host engine", true, 7, chunk},
      {"chunk pass, kernels (one report at its end)", false, 1, chunk},
      {"grid pass, host engine", true, 6, grid},
  };
  for (const pass_case& c : cases) {
    if (c.engine && !has_host_engine) continue;
    SCOPED_TRACE(c.name);
    const engine_switch engine(c.engine);
    const launch_size launches(c.launch_cells);
    {
      stopping_observer observer(c.stop_at);
      bool empty = false;
      int status = 0;
      const std::string printed = ruvidez_test::capture_stdout([&] { status = c.run(&empty); });
      EXPECT_EQ(status, mt_cancelled);
      EXPECT_TRUE(empty);
      EXPECT_EQ(observer.heard, c.stop_at) << "reports after the stop";
      EXPECT_EQ(printed.find("error"), std::string::npos) << printed;
    }
    // The stop does not stay: the same pass under an observer that goes on is whole.
    stopping_observer goes_on(0);
    bool empty = true;
    int status = 0;
    ruvidez_test::capture_stdout([&] { status = c.run(&empty); });
    EXPECT_EQ(status, ruvidez::kelcu_success);
    EXPECT_FALSE(empty);
    EXPECT_GT(goes_on.heard, 0);
  }
}

}  // namespace
