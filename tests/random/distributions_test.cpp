// Distributions on the xoroshiro64** state: seeded sequences, the global
// state, range and boundary behaviour, and how many steps each draw consumes.
#include <climits>
#include <cmath>
#include <set>

#include "random/kelcurandom1.hpp"
#include "support/test_support.hpp"

namespace rr = ruvidez::random;
using rr::xs64ss_state;

namespace {

// A state whose next output is exactly u: the output depends on s0 alone,
// rotl(s0 * 0x9E3779BB, 5) * 5, and both multipliers are odd, so it inverts.
xs64ss_state state_yielding(unsigned int u) {
  // Modular inverse of an odd a, mod 2^32. The starting guess x = a already has 3 correct low
  // bits, since a * a is 1 mod 8 for odd a. The rounds take that to 6, 12, 24 and then past 32, so
  // the fifth is spare. An even a has no inverse.
  auto inverse = [](unsigned int a) {
    unsigned int x = a;  // Newton's iteration doubles the correct low bits each round
    for (int i = 0; i < 5; ++i) x *= 2u - a * x;
    return x;
  };
  // The output steps are undone in reverse: the multiplication by 5, the left rotation by 5, then
  // the first multiplication.
  const unsigned int rotated = u * inverse(5u);
  const unsigned int product = (rotated >> 5) | (rotated << 27);
  // The second word has no effect on the first output, but being nonzero it keeps the state from
  // being all zero when u is 0.
  return xs64ss_state(product * inverse(0x9E3779BBu), 0x12345678u);
}

TEST(RandomSequences, SeededGlobalStateGivesTheDocumentedDraws) {
  rr::rand_seed(1);
  EXPECT_EQ(rr::randui32(), 3308818989u);
  EXPECT_EQ(rr::randui32(), 2919225448u);
  EXPECT_EQ(rr::randui32(), 1885241192u);

  // Reseeding makes randf consume the same first output as above: 3308818989 / 2^32, about 0.7704.
  rr::rand_seed(1);
  EXPECT_FLOAT_EQ(rr::randf(), 3308818989.0f * 0x1p-32f);

  // Seed 0 must still give a working state; an all-zero one would produce nothing but zeros.
  rr::rand_seed(0);
  EXPECT_NEAR(rr::rand(), 0.995, 0.0005);
  EXPECT_NEAR(rr::rand(), 0.218, 0.0005);
  EXPECT_NEAR(rr::rand(), 0.501, 0.0005);
}

TEST(RandomSequences, GlobalStateMatchesAnOwnedStateFromTheSameSeed) {
  for (unsigned int seed : {0u, 2u, 123456789u}) {
    rr::rand_seed(seed);
    xs64ss_state own(seed);
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(rr::randui32(nullptr), rr::randui32(&own)) << "seed " << seed << " draw " << i;
    }
    // Outputs depend on s0 alone, so comparing both words also catches a difference in s1 after
    // the last draw.
    EXPECT_EQ(rr::global_randstate.s0, own.s0);
    EXPECT_EQ(rr::global_randstate.s1, own.s1);
  }
}

// Step counts are part of the contract: a draw that took one more or one less would shift every
// later value from the same state. Each case draws from one copy of a state and steps another by
// hand, and the two must end equal.
TEST(RandomSequences, DrawsConsumeOneStepNormalsTwo) {
  struct draw_case {
    const char* name;
    void (*draw)(xs64ss_state*);
    int steps;
  };
  const draw_case cases[] = {
      {"rand_next", [](xs64ss_state* s) { rr::rand_next(s); }, 1},
      {"randui32", [](xs64ss_state* s) { rr::randui32(s); }, 1},
      {"randint", [](xs64ss_state* s) { rr::randint(0, 10, s); }, 1},
      {"randint empty range", [](xs64ss_state* s) { rr::randint(4, 4, s); }, 1},
      {"randf", [](xs64ss_state* s) { rr::randf(s); }, 1},
      {"rand", [](xs64ss_state* s) { rr::rand(s); }, 1},
      {"randnf", [](xs64ss_state* s) { rr::randnf(s); }, 2},
      {"randn", [](xs64ss_state* s) { rr::randn(s); }, 2},
      {"rand_state_increment(0)", [](xs64ss_state* s) { rr::rand_state_increment(0, s); }, 1},
  };
  for (const draw_case& c : cases) {
    xs64ss_state drawn(99u);
    xs64ss_state stepped(99u);
    c.draw(&drawn);
    for (int i = 0; i < c.steps; ++i) ruvidez::random::xoroshiro::xs64ss_next(&stepped);
    EXPECT_EQ(drawn.s0, stepped.s0) << c.name;
    EXPECT_EQ(drawn.s1, stepped.s1) << c.name;
  }
}

TEST(RandomStateIncrement, AddsToTheFirstWordWithWrapAround) {
  const struct {
    unsigned int s0;
    int k;
    // The first word after the addition but before the step that follows it, e.g. 5 + (-6) wraps
    // to 0xFFFFFFFF.
    unsigned int expected_s0;
  } cases[] = {{10u, 5, 15u}, {0xFFFFFFFEu, 3, 1u}, {5u, -6, 0xFFFFFFFFu}, {7u, INT_MIN, 0x80000007u}};
  for (const auto& c : cases) {
    xs64ss_state s(c.s0, 0xABCDEFu);
    rr::rand_state_increment(c.k, &s);
    xs64ss_state expected(c.expected_s0, 0xABCDEFu);
    ruvidez::random::xoroshiro::xs64ss_next(&expected);
    EXPECT_EQ(s.s0, expected.s0) << c.s0 << " + " << c.k;
    EXPECT_EQ(s.s1, expected.s1) << c.s0 << " + " << c.k;
  }
}

TEST(RandomInt, RangesOfTheDocumentedBounds) {
  const struct {
    int lo, hi;
    int min_allowed, max_allowed;
    // A lower bound on the different values seen, so that a constant result inside the allowed
    // range does not pass.
    int distinct_at_least;
  } cases[] = {
      {0, 10, 0, 9, 10},                        // the usual case
      {5, 6, 5, 5, 1},                          // a single value
      {0, 100000, 0, 65535, 1000},              // only 16 bits of the output are used
      {10, 7, 10, 12, 3},                       // hi < lo counts upward from lo
      {-3, 3, -3, 2, 6},                        // negative lo
      {INT_MIN, INT_MAX, INT_MIN, INT_MIN, 1},  // hi - lo wraps to -1: every remainder is 0
  };
  for (const auto& c : cases) {
    xs64ss_state s(31u);
    std::set<int> seen;
    for (int i = 0; i < 20000; ++i) {
      const int v = rr::randint(c.lo, c.hi, &s);
      ASSERT_GE(v, c.min_allowed) << c.lo << ".." << c.hi;
      ASSERT_LE(v, c.max_allowed) << c.lo << ".." << c.hi;
      seen.insert(v);
    }
    EXPECT_GE(static_cast<int>(seen.size()), c.distinct_at_least) << c.lo << ".." << c.hi;
  }
}

// Bit 0 and the bits above 16 must not matter: 0x0001FFFE and 0x0001FFFF both give r = 65535 and
// 100 + 65535 % 7 = 101, while 0x00020000 gives r = 0 and 100.
TEST(RandomInt, UsesBitsOneToSixteenOfTheOutput) {
  for (unsigned int u : {0u, 1u, 2u, 0x0001FFFEu, 0x0001FFFFu, 0xFFFFFFFFu, 0x80000000u, 0x00020000u}) {
    xs64ss_state s = state_yielding(u);
    const int r = static_cast<int>((u >> 1) & 0xFFFFu);
    EXPECT_EQ(rr::randint(100, 107, &s), 100 + r % 7) << u;
  }
}

// With hi == lo the remainder would divide by zero, so this case needs its own path, which must
// still consume a step.
TEST(RandomInt, EmptyRangeReturnsLoAndStillSteps) {
  for (int lo : {0, -5, 42, INT_MAX, INT_MIN}) {
    xs64ss_state s(8u);
    xs64ss_state stepped(8u);
    ruvidez::random::xoroshiro::xs64ss_next(&stepped);
    EXPECT_EQ(rr::randint(lo, lo, &s), lo);
    EXPECT_EQ(s.s0, stepped.s0);
    EXPECT_EQ(s.s1, stepped.s1);
  }
}

// Floats just below 2^32 are 256 apart. 4294967168 is 2^32 - 128, a tie that rounds up to 2^32, so
// randf returns 1; one less rounds down. A double holds all 32 bits exactly, so rand stays below
// 1.
TEST(RandomUniform, BoundaryOutputs) {
  const struct {
    unsigned int u;
    bool randf_is_one;
  } cases[] = {{0xFFFFFFFFu, true}, {4294967168u, true}, {4294967167u, false}, {0u, false}};
  for (const auto& c : cases) {
    xs64ss_state a = state_yielding(c.u);
    xs64ss_state b = state_yielding(c.u);
    const float f = rr::randf(&a);
    const double d = rr::rand(&b);
    EXPECT_EQ(f == 1.0f, c.randf_is_one) << c.u;
    EXPECT_LE(f, 1.0f);
    EXPECT_LT(d, 1.0) << c.u;
    EXPECT_EQ(d, static_cast<double>(c.u) / 4294967296.0) << c.u;
  }
  xs64ss_state top = state_yielding(0xFFFFFFFFu);
  EXPECT_EQ(rr::rand(&top), 1.0 - 0x1p-32);
}

TEST(RandomNormal, ZeroUniformGivesInfinityAndOneGivesZero) {
  xs64ss_state s = state_yielding(0u);  // the first uniform is exactly 0
  EXPECT_TRUE(std::isinf(rr::randnf(&s)));
  // The state is rebuilt because the previous draw has moved it past the chosen output.
  s = state_yielding(0u);
  EXPECT_TRUE(std::isinf(rr::randn(&s)));
  // Only randnf can reach this case, as rand never returns 1.
  s = state_yielding(0xFFFFFFFFu);  // randf gives exactly 1: log 1 = 0
  EXPECT_EQ(std::fabs(rr::randnf(&s)), 0.0f);
}

TEST(RandomNormal, SampleMomentsAndTheCosineBranch) {
  xs64ss_state s(2u);
  double sum = 0, sumsq = 0, within_one = 0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    const double x = rr::randn(&s);
    sum += x;
    sumsq += x * x;
    within_one += std::fabs(x) < 1.0 ? 1 : 0;
  }
  // The seed is fixed, so the result is repeatable. The standard error of the mean is 1 /
  // sqrt(200000), about 0.0022, which leaves the tolerance more than four of them wide.
  EXPECT_NEAR(sum / n, 0.0, 0.01);
  EXPECT_NEAR(std::sqrt(sumsq / n), 1.0, 0.01);
  EXPECT_NEAR(within_one / n, 0.682689, 0.005);

  // One draw against the transform on the two uniforms it consumed.
  xs64ss_state a(5u), b(5u);
  // Order matters: the first uniform sets the radius and the second the angle.
  const double u1 = rr::rand(&b), u2 = rr::rand(&b);
  EXPECT_NEAR(rr::randn(&a), std::cos(u2 * 6.283185307179586) * std::sqrt(-2.0 * std::log(u1)), 1e-12);
  xs64ss_state c(5u), e(5u);
  // The tolerance is looser here because the uniforms and the logarithm are single precision.
  const float v1 = rr::randf(&e), v2 = rr::randf(&e);
  EXPECT_NEAR(rr::randnf(&c), std::cos(v2 * 6.283185307179586) * std::sqrt(-2.0 * std::log(v1)), 2e-5);
}

}  // namespace
