// What the GPU and the CPU buffer fills promise alike about null addresses:
// a null state is the global one (used and advanced), a null buffer is
// refused before anything is drawn. One table, both sides.
#include <ostream>
#include <string>

#include "fill_fixtures.hpp"
#include "support/test_support.hpp"

namespace rr = ruvidez::random;
using fill_test::distribution;
using fill_test::distributions;
using fill_test::fill_result;
using fill_test::same_state;
using rr::xs64ss_state;

namespace {

using fill_function = fill_result (*)(int N, xs64ss_state* parent, bool null_buffer);

struct fill_side {
  const char* name;
  // Pointer to the table's member, so one test body picks the gpu or cpu fill of each distribution
  // at run time.
  fill_function distribution::*fill;  // distribution::gpu or distribution::cpu
  bool device;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// fill_side.
void PrintTo(const fill_side& side, std::ostream* os) { *os << side.name; }

class NullContracts : public ::testing::TestWithParam<fill_side> {
 protected:
  void SetUp() override {
    if (GetParam().device) {
      RUVIDEZ_REQUIRE_DEVICE();
    }
  }
  fill_result run(const distribution& d, int N, xs64ss_state* parent, bool null_buffer) const {
    // The inner parentheses are required because a call binds tighter than .* does.
    return (d.*(GetParam().fill))(N, parent, null_buffer);
  }
};

TEST_P(NullContracts, NullStateUsesAndAdvancesTheGlobalState) {
  for (const distribution& d : distributions()) {
    SCOPED_TRACE(d.name);
    rr::rand_seed(21);
    const fill_result fromglobal = run(d, 5000, nullptr, false);
    xs64ss_state own(21u);
    // Starts from the same seed as the global state, so equal values and equal end states show
    // that null meant the global one.
    const fill_result fromown = run(d, 5000, &own, false);
    EXPECT_EQ(fromglobal.status, ruvidez::kelcu_success);
    // NaN never equals itself, so a floating element left unwritten fails this comparison even
    // when both runs missed it.
    EXPECT_EQ(fromglobal.values, fromown.values);
    EXPECT_TRUE(same_state(rr::global_randstate, own));
  }
}

TEST_P(NullContracts, NullBufferIsRefusedWithoutDrawing) {
  for (const distribution& d : distributions()) {
    SCOPED_TRACE(d.name);
    const xs64ss_state start(14u);
    xs64ss_state parent = start;
    const fill_result r = run(d, 20000, &parent, true);
    EXPECT_EQ(r.status, ruvidez::kelcu_failure);
    EXPECT_TRUE(same_state(parent, start));
    // The fixture still allocates a sentinel buffer and passes null in its place, so this reads
    // the buffer the fill was never given.
    for (double v : r.values) ASSERT_TRUE(fill_test::is_sentinel(v));
  }
}

// The names become test name suffixes, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(BothSides, NullContracts,
                         ::testing::Values(fill_side{"gpu", &distribution::gpu, true},
                                           fill_side{"cpu", &distribution::cpu, false}),
                         [](const ::testing::TestParamInfo<fill_side>& info) { return std::string(info.param.name); });

}  // namespace
