// The Hausdorff experiment: the level set's area for iteration counts 32, 64,
// 128 and 256 on grids of 32^3 to 512^3 cells over the box [-1.2, 1.2]^3,
// level 2.0, bailout 10.0. Each row is "niter,N,msec,area,area/h/h"; the last
// field is the area in units of one cell face, whose growth with N shows the
// surface's fractal dimension. The rows are compared byte for byte; progress
// goes to standard error, and only when it is a terminal. A run whose pass
// failed still prints its row (area 0, never a partial sum); the
// checked forms count such runs, so that the program can exit with 1.
#include <unistd.h>
#include <cstdio>

#include "levelset/kelcufracls_marchingtets.hpp"
#include "util/defs.hpp"
#include "util/kelcu_util.hpp"
#include "util/messages.hpp"

namespace ruvidez {
namespace fractallevelset {

namespace {

marchingtet_pars experiment_pars(int niter, int N) {
  marchingtet_pars pars;
  pars.lowercorner = cuvec3f(-1.2f, -1.2f, -1.2f);
  pars.uppercorner = cuvec3f(1.2f, 1.2f, 1.2f);
  pars.nx = N;
  pars.ny = N;
  pars.nz = N;
  pars.fpars.niter = niter;
  pars.fpars.level = 2.0f;
  pars.fpars.bailout = 10.0f;
  return pars;
}

// The table loop; run returns each run's status, and the loop counts the failures.
template <class Run>
int table_loop(const Run& run) {
  const int iterationcounts[4] = {32, 64, 128, 256};
  const bool progress = isatty(STDERR_FILENO) != 0;
  int runs_done = 0;
  int failed = 0;
  for (const int niter : iterationcounts) {
    int N = 32;
    for (int r = 0; r < 5; ++r) {
      ++runs_done;
      if (progress) {
        std::fprintf(stderr, "\rrun %d of 20: niter %d, N %d ...", runs_done, niter, N);
        std::fflush(stderr);
      }
      float elapsed = 0.0f;
      float area = 0.0f;
      float scaledarea = 0.0f;
      if (run(niter, N, elapsed, area, scaledarea) != kelcu_success) ++failed;
      util::print_message("%d,%d,%1.6g,%1.6g,%1.6g\n", niter, N, static_cast<double>(elapsed),
                          static_cast<double>(area), static_cast<double>(scaledarea));
      util::flush_messages();
      N *= 2;
    }
    util::print_message("\n");
  }
  if (progress) std::fprintf(stderr, "\r%40s\r", "");
  return failed;
}

}  // namespace

int hausdorff_run_checked(int niter, int N, float& elapsed, float& area, float& scaledarea) {
  const marchingtet_pars pars = experiment_pars(niter, N);
  const float h = (pars.uppercorner.x - pars.lowercorner.x) / static_cast<float>(N);

  const float t0 = static_cast<float>(util::time_msec());
  const int status = marchingtets_area_gpu_checked(pars, &area);
  const float t1 = static_cast<float>(util::time_msec());
  elapsed = t1 - t0;
  scaledarea = (area / h) / h;
  return status;
}

// The same run with its status dropped; marchingtets_area_gpu is the checked pass's area.
void hausdorff_test1a(int niter, int N, float& elapsed, float& area, float& scaledarea) {
  hausdorff_run_checked(niter, N, elapsed, area, scaledarea);
}

void hausdorff_test() { hausdorff_table(hausdorff_test1a); }

int hausdorff_test_checked() { return hausdorff_table_checked(hausdorff_run_checked); }

void hausdorff_table(hausdorff_run run) {
  table_loop([run](int niter, int N, float& elapsed, float& area, float& scaledarea) {
    run(niter, N, elapsed, area, scaledarea);
    return kelcu_success;
  });
}

int hausdorff_table_checked(hausdorff_checked_run run) { return table_loop(run); }

}  // namespace fractallevelset
}  // namespace ruvidez
