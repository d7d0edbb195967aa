// The passes on a GPU that cannot run the library's kernels (no code for
// the device, a lost context), with each of their allocations failing in
// turn: every pass still fails at once with its one line, throws nothing
// and allocates no device memory.
#include <gtest/gtest.h>

#include <string>

#include "allocation_failures/fault_loop.hpp"
#include "cuda_standin/detail/fault_injection.hpp"
#include "levelset/kelcufracls_marchingtets.hpp"
#include "levelset/kernel_set.hpp"
#include "support/grids.hpp"
#include "support/kernel_settings.hpp"
#include "support/test_support.hpp"
#include "util/gpu_state.hpp"

namespace {

using namespace ruvidez::fractallevelset;
using alloc_faults::armed_run;
using alloc_faults::at_fault;
using alloc_faults::fault_loop;
using alloc_faults::run_armed;
using ruvidez::kelcu_failure;
using ruvidez_test::capture_stdout;

// Puts the GPU into each of two unusable states and runs the area and mesh passes there under
// fault_loop. The reason is read once per state and built into the line each pass must print, so a
// trial that blames memory instead of the GPU fails the comparison. Fault injection and GPU state
// outlive a single pass, so every trial rebuilds them before arming, and the test resets both at
// its end.
const marchingtet_pars pars = ruvidez_test::grid({-1.2f, -1.2f, -1.2f}, {1.2f, 1.2f, 1.2f}, 4, 4, 4, 4, 2.0f);

TEST(UnusableGpuUnderAllocationFailure, PassesFailWithTheirLine) {
  const ruvidez_test::engine_switch kernels_as_written(false);
  struct gpu_case {
    const char* what;
    void (*make_unusable)();  // on a fresh context
  };
  const gpu_case cases[] = {
      {"no code for the device", [] { cuda_standin::lack_kernel_image(6, 1); }},
      {"a lost context",
       [] {
         // The injected failure needs a kernel launch to strike, so a pass is run here and its
         // output thrown away; the context is then already lost when the measured pass starts.
         cuda_standin::fail_kernel(1, true);
         float area = 0.0f;
         capture_stdout([&] { marchingtets_area_gpu_checked(pars, &area); });
       }},
  };
  for (const gpu_case& c : cases) {
    // Clearing comes first, so that nothing injected for the previous trial can disturb this
    // setup. It runs before run_armed, which keeps its own allocations out of the numbering.
    const auto fresh = [&] {
      cuda_standin::clear_fault_injection();
      ruvidez::reset_gpu_state();
      c.make_unusable();
    };
    fresh();
    const std::string line = ruvidez::gpu_unusable_reason();
    ASSERT_NE(line, "") << c.what;
    struct pass_case {
      const char* name;
      std::string line;
      std::function<int()> run;
    };
    bagoftriangles bag;
    float area = -1.0f;
    const pass_case passes[] = {
        {"area pass", "marchingtets_area_gpu error: " + line + "\n",
         [&] { return marchingtets_area_gpu_checked(pars, &area); }},
        {"mesh pass", "marchingtets_gpu error: " + line + "\n", [&] { return marchingtets_gpu_checked(pars, &bag); }},
    };
    for (const pass_case& p : passes) {
      const std::string what = std::string(p.name) + ", " + c.what;
      fault_loop(what, [&](long k) {
        fresh();
        int status = 0;
        armed_run r;
        // The capture encloses the armed run, not the reverse, so k counts the pass's allocations
        // and not those of the capture.
        const std::string out = capture_stdout([&] { r = run_armed(k, [&] { status = p.run(); }); });
        EXPECT_EQ(status, kelcu_failure) << at_fault(what, k);
        EXPECT_EQ(out, p.line) << at_fault(what, k);
        EXPECT_EQ(bag.trianglebuffer.length, 0) << at_fault(what, k);
        return r;
      });
    }
  }
  cuda_standin::clear_fault_injection();
  ruvidez::reset_gpu_state();
}

}  // namespace
