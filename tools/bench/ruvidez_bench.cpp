// ruvidez_bench: wall and processor time of the host engine's area and mesh
// passes, and of the area pass with the kernels as written, on one grid of
// the Hausdorff experiment's box and function; or, with --table, of the area
// pass on each of the Hausdorff table's 20 grids. Host backend only.
//
//   ruvidez_bench --n N --niter K [--kernels] [--fast-power]
//   ruvidez_bench --table
//
// Prints one line per measurement, "bench <name> [niter <k> n <n>] wall <s>
// core <s> steps <n> area <float> [triangles <n>] points <n> skipped <n>
// escapes <n> cycles <n> mirrored <n> reused <n>", after the passes' own
// output. core is the process's processor time (all threads); the rest are
// the engine's counters over the measurement: steps the power-map steps made
// (point-iterations), points the samples evaluated, skipped the steps the
// cycle skip saved, escapes and cycles the orbits that escaped or were found
// periodic, mirrored the samples that took their mirror image's value, reused
// the samples a fill took from its count. For the kernels as written, which
// evaluate all 15 points of every cell, steps are estimated from every 97th
// cell. With --kernels it also says whether the two area passes gave the same
// bits. --table ends with a line "bench table_total" over all 20 rows.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cuda_standin/launch.hpp"
#include "levelset/detail/host_engine/host_engine.hpp"
#include "levelset/fast_power.hpp"
#include "levelset/kelcufracls_bagoftriangles.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/mesh_pass.hpp"
#include "math/device_math.hpp"

namespace {

using namespace ruvidez::fractallevelset;

double processor_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct timing {
  double wall;
  double core;
  long steps;
  host_engine::engine_counters counts;  // what the engine did meanwhile
};

host_engine::engine_counters difference(const host_engine::engine_counters& a, const host_engine::engine_counters& b) {
  host_engine::engine_counters d;
  d.points = a.points - b.points;
  d.steps = a.steps - b.steps;
  d.skipped = a.skipped - b.skipped;
  d.escapes = a.escapes - b.escapes;
  d.cycles = a.cycles - b.cycles;
  d.mirrored = a.mirrored - b.mirrored;
  d.reused = a.reused - b.reused;
  return d;
}

template <class Body>
timing measure(Body body) {
  const host_engine::engine_counters before = host_engine::counters();
  const double core0 = processor_seconds();
  const auto wall0 = std::chrono::steady_clock::now();
  body();
  const auto wall1 = std::chrono::steady_clock::now();
  const host_engine::engine_counters counts = difference(host_engine::counters(), before);
  return {std::chrono::duration<double>(wall1 - wall0).count(), processor_seconds() - core0, counts.steps, counts};
}

// Power-map steps of the kernels as written: 15 evaluations a cell, estimated from every 97th cell.
long kernel_steps_estimate(const marchingtet_pars& pars, bool fast) {
  const long cells = static_cast<long>(pars.nx) * pars.ny * pars.nz;
  const long every = 97;
  std::vector<float> x, y, z;
  mtcube cube;
  long sampled = 0;
  for (long I = 0; I < cells; I += every, ++sampled) {
    mtgetcube(pars, I, cube);
    for (int i = 0; i < 15; ++i) {
      const ruvidez::cuvec3f p = cube.get_point(i);
      x.push_back(p.x);
      y.push_back(p.y);
      z.push_back(p.z);
    }
  }
  std::vector<float> out(x.size());
  const long steps =
      host_engine::evaluate_points(pars.fpars, fast ? mt_power_map::fast : mt_power_map::standard, x.data(), y.data(),
                                   z.data(), out.data(), static_cast<long>(x.size()));
  return sampled == 0 ? 0 : static_cast<long>(static_cast<double>(steps) * static_cast<double>(cells) / sampled);
}

void print(const char* name, const timing& t, float area, long triangles = -1) {
  const host_engine::engine_counters& c = t.counts;
  std::printf("bench %s wall %.4f core %.4f steps %ld area %.9g", name, t.wall, t.core, t.steps,
              static_cast<double>(area));
  if (triangles >= 0) std::printf(" triangles %ld", triangles);
  std::printf(" points %ld skipped %ld escapes %ld cycles %ld mirrored %ld reused %ld\n", c.points, c.skipped,
              c.escapes, c.cycles, c.mirrored, c.reused);
  std::fflush(stdout);
}

marchingtet_pars table_grid(int n, int niter) {
  marchingtet_pars pars;
  pars.lowercorner = ruvidez::cuvec3f(-1.2f, -1.2f, -1.2f);
  pars.uppercorner = ruvidez::cuvec3f(1.2f, 1.2f, 1.2f);
  pars.nx = n;
  pars.ny = n;
  pars.nz = n;
  pars.fpars = {niter, 2.0f, 10.0f};
  return pars;
}

// The area pass on every grid of the Hausdorff table, in the table's order.
int run_table() {
  std::printf("bench setup table pool %d isa %s map standard\n", cuda_standin::pool_size(),
              ruvidez::devmath::host_isa_name(ruvidez::devmath::active_host_isa()));
  timing total{0.0, 0.0, 0, {}};
  const host_engine::engine_counters before = host_engine::counters();
  for (const int niter : {32, 64, 128, 256}) {
    for (int n = 32; n <= 512; n *= 2) {
      const marchingtet_pars pars = table_grid(n, niter);
      float area = 0.0f;
      const timing t = measure([&] { area = marchingtets_area_gpu(pars); });
      const std::string name = "table_row niter " + std::to_string(niter) + " n " + std::to_string(n);
      print(name.c_str(), t, area);
      total.wall += t.wall;
      total.core += t.core;
    }
  }
  total.counts = difference(host_engine::counters(), before);
  total.steps = total.counts.steps;
  print("table_total", total, 0.0f);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 256;
  int niter = 64;
  bool kernels = false;
  bool fast = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--n" && i + 1 < argc) {
      n = std::atoi(argv[++i]);
    } else if (a == "--niter" && i + 1 < argc) {
      niter = std::atoi(argv[++i]);
    } else if (a == "--kernels") {
      kernels = true;
    } else if (a == "--fast-power") {
      fast = true;
    } else if (a == "--table") {
      return run_table();
    } else {
      std::fprintf(stderr, "usage: ruvidez_bench --n N --niter K [--kernels] [--fast-power] | --table\n");
      return 2;
    }
  }
  if (n < 1 || niter < 0) {
    std::fprintf(stderr, "ruvidez_bench: N must be positive and K not negative\n");
    return 2;
  }
  const marchingtet_pars pars = table_grid(n, niter);
  std::printf("bench setup n %d niter %d pool %d isa %s map %s\n", n, niter, cuda_standin::pool_size(),
              ruvidez::devmath::host_isa_name(ruvidez::devmath::active_host_isa()), fast ? "fast" : "standard");

  float area = 0.0f;
  const timing ta = measure([&] { area = fast ? marchingtets_area_gpu_fastpower(pars) : marchingtets_area_gpu(pars); });
  print("engine_area", ta, area);

  // The mesh pass alone is timed; the bag is summed up (and released) outside.
  bagoftriangles bag;
  const timing tm = measure([&] {
    if (fast) {
      marchingtets_gpu_checked_fastpower(pars, &bag);
    } else {
      marchingtets_gpu_checked(pars, &bag);
    }
  });
  double mesh_area = 0.0;
  for (int i = 0; i < bag.triangle_count(); ++i) mesh_area += bag_triangle(bag, i).area();
  print("engine_mesh", tm, static_cast<float>(mesh_area), bag.triangle_count());
  bag.trianglebuffer.resize(0);

  if (kernels) {
    const bool previous = set_accelerated_kernels(false);
    float kernel_area = 0.0f;
    timing tk =
        measure([&] { kernel_area = fast ? marchingtets_area_gpu_fastpower(pars) : marchingtets_area_gpu(pars); });
    set_accelerated_kernels(previous);
    tk.steps = kernel_steps_estimate(pars, fast);
    print("kernels_area", tk, kernel_area);
    std::printf("bench same_bits %s\n", std::memcmp(&area, &kernel_area, sizeof area) == 0 ? "yes" : "no");
  }
  return 0;
}
