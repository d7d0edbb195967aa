// The raw generators against published reference outputs, the documented
// seeding and step values, and a jump computed independently over GF(2).
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "random/kelxoroshiro.hpp"
#include "support/test_support.hpp"

namespace xo = ruvidez::random::xoroshiro;

namespace {

// Outputs of the authors' C sources as published with two independent ports:
// rand_xoshiro (Rust) for the states (1, 2) and the SplitMix64 seed, Apache
// Commons RNG (Java) for the 128-bit state and its sequence after one jump.
TEST(XoroshiroReference, Xoroshiro64StarStarFromOneTwo) {
  // The expected values are consecutive outputs of one state, so s is built once outside the loop
  // and a single wrong step also breaks the entries after it.
  const unsigned int expected[] = {3802928447u, 813792938u,  1618621494u, 2955957307u, 3252880261u,
                                   1129983909u, 2539651700u, 1327610908u, 1757650787u, 2763843748u};
  xo::xs64ss_state s(1u, 2u);
  for (unsigned int e : expected) EXPECT_EQ(xo::xs64ss_next(&s), e);
}

// Each case draws its whole list from one state. The first unjumped output is the plain sum of the
// two words: 1 + 2 = 3, and 0x012de1babb3c4104 + 0xa5a818b8fc5aa503 = 0xa6d5fa73b796e607. The last
// two cases start from the same words and differ only in the jump, so a jump that left the state
// alone would fail the third.
TEST(XoroshiroReference, Xoroshiro128PlusSequences) {
  struct vector_case {
    const char* source;
    unsigned long s0, s1;
    bool jump_first;
    std::vector<unsigned long> expected;
  };
  const vector_case cases[] = {
      {"rand_xoshiro (1, 2)",
       1ul,
       2ul,
       false,
       {3ul, 412333834243ul, 2360170716294286339ul, 9295852285959843169ul, 2797080929874688578ul, 6019711933173041966ul,
        3076529664176959358ul, 3521761819100106140ul, 7493067640054542992ul, 920801338098114767ul}},
      {"Commons RNG",
       0x012de1babb3c4104ul,
       0xa5a818b8fc5aa503ul,
       false,
       {0xa6d5fa73b796e607ul, 0xd419031a381fea2eul, 0x28938b88b4972f52ul, 0x032793a0d51c1a27ul, 0x50001cd69cc5b006ul,
        0x44bbf571167cb7f0ul, 0x172f6a2f093b2beful, 0xe642c831f1e4f7bful}},
      {"Commons RNG after jump",
       0x012de1babb3c4104ul,
       0xa5a818b8fc5aa503ul,
       true,
       {0xb715ad9cb572030eul, 0x10634f817a8f69b1ul, 0xe871b367a8f9c567ul, 0x3096f4ceb23198cdul, 0xf5b09c8734d26da9ul,
        0x58ba83f779a2549cul, 0xb6c54c8ea9fc672bul, 0x87bb9766ff20834dul}},
  };
  for (const vector_case& c : cases) {
    SCOPED_TRACE(c.source);
    xo::xs128pp_state s(c.s0, c.s1);
    // The jump changes the state in place and has to come before the first draw, since the listed
    // outputs are those that follow it.
    if (c.jump_first) xo::xs128pp_jump(&s);
    for (unsigned long e : c.expected) EXPECT_EQ(xo::xs128pp_next(&s), e);
  }
}

TEST(XoroshiroReference, SplitMix64) {
  const unsigned long expected[] = {1985237415132408290ul,  2979275885539914483ul,  13511426838097143398ul,
                                    8488337342461049707ul,  15141737807933549159ul, 17093170987380407015ul,
                                    16389528042912955399ul, 13177319091862933652ul, 10841969400225389492ul,
                                    17094824097954834098ul};
  unsigned long state = 1477776061723855037ul;
  for (unsigned long e : expected) EXPECT_EQ(xo::splitmix64_nextint(&state), e);

  // From state 0 the stored state after one call is the bare increment, while the returned value
  // is a mixed form of it.
  state = 0;
  EXPECT_EQ(xo::splitmix64_nextint(&state), 0xE220A8397B1DCDAFul);
  EXPECT_EQ(state, 0x9E3779B97F4A7C15ul);
  // This call is checked for its effect on the state only. The doubled constant wraps modulo 2^64
  // on both sides, to 0x3C6EF372FE94F82A.
  xo::splitmix64_next(&state);
  EXPECT_EQ(state, 2 * 0x9E3779B97F4A7C15ul);
}

TEST(XoroshiroSeeding, ConstructorsFollowTheSplitmixSequences) {
  const xo::xs64ss_state zero(0u);
  EXPECT_EQ(zero.s0, 0xD9C0799Cu);
  EXPECT_EQ(zero.s1, 0xAF362E10u);

  // The seeding constructors discard one splitmix step and take the next two.
  for (unsigned int seed : {0u, 1u, 2u, 0xFFFFFFFFu}) {
    // The steps work on a copy, because seed is still needed unchanged for the constructor and the
    // failure messages.
    unsigned int v = seed;
    xo::splitmix32_next(&v);
    const unsigned int a = xo::splitmix32_next(&v);
    const unsigned int b = xo::splitmix32_next(&v);
    const xo::xs64ss_state s(seed);
    EXPECT_EQ(s.s0, a) << seed;
    EXPECT_EQ(s.s1, b) << seed;
  }
  // xs128pp_state(0): advance once, then the second and third SplitMix64 outputs of seed 0.
  const xo::xs128pp_state wide(0ul);
  unsigned long v = 0;
  xo::splitmix64_nextint(&v);
  EXPECT_EQ(wide.s0, xo::splitmix64_nextint(&v));
  EXPECT_EQ(wide.s1, xo::splitmix64_nextint(&v));
  // The lines above compare the constructor with the library's own splitmix; this literal also
  // catches an error the two would share.
  EXPECT_EQ(wide.s0, 0x6E789E6AA1B965F4ul);

  // Seeding must leave the global state equal to one constructed from the same seed. Both globals
  // still hold seed 7's state when the test ends.
  xo::xs64ss_seed(7u);
  EXPECT_EQ(xo::xs64ss_globalstate.s0, xo::xs64ss_state(7u).s0);
  EXPECT_EQ(xo::xs64ss_globalstate.s1, xo::xs64ss_state(7u).s1);
  xo::xs128pp_seed(7ul);
  EXPECT_EQ(xo::xs128pp_globalstate.s0, xo::xs128pp_state(7ul).s0);
  EXPECT_EQ(xo::xs128pp_globalstate.s1, xo::xs128pp_state(7ul).s1);
}

TEST(XoroshiroSteps, DocumentedValuesAndFixedPoints) {
  // The output comes from the state before the step: 1 + 2 = 3. The next output adds the two
  // updated words, 0x01030003 + 0x6000000000 = 0x6001030003, which is the 412333834243 of the
  // sequence table.
  xo::xs128pp_state s(1ul, 2ul);
  EXPECT_EQ(xo::xs128pp_next(&s), 3ul);
  EXPECT_EQ(s.s0, 0x01030003ul);
  EXPECT_EQ(s.s1, 0x6000000000ul);
  EXPECT_EQ(xo::xs128pp_next(&s), 0x6001030003ul);

  // Default-constructed states are all zero, and neither a step nor a jump leaves zero, so such a
  // state yields nothing but zeros until it is seeded.
  xo::xs64ss_state z32;
  xo::xs128pp_state z64;
  EXPECT_EQ(xo::xs64ss_next(&z32), 0u);
  EXPECT_EQ(xo::xs128pp_next(&z64), 0ul);
  xo::xs128pp_jump(&z64);
  EXPECT_EQ(z32.s0 | z32.s1, 0u);
  EXPECT_EQ(z64.s0 | z64.s1, 0ul);

  // A count of 0 is the edge case: a right shift by 64 - 0 would be as wide as the type, which C++
  // leaves undefined. The other two show the top bit wrapping to bit 0 and the largest count, 63.
  EXPECT_EQ(xo::xs128pp_rotl(0x8000000000000001ul, 0), 0x8000000000000001ul);
  EXPECT_EQ(xo::xs128pp_rotl(0x8000000000000001ul, 1), 0x3ul);
  EXPECT_EQ(xo::xs128pp_rotl(0x1ul, 63), 0x8000000000000000ul);
}

// The jump polynomial against the 2^64-th power of the step matrix over GF(2).
TEST(XoroshiroJump, MatchesMatrixPowerOverGF2) {
  const xo::xs128pp_state starts[] = {
      {0x012de1babb3c4104ul, 0xa5a818b8fc5aa503ul}, {1ul, 2ul}, xo::xs128pp_state(42ul)};
  std::ostringstream args;
  for (const auto& s : starts) {
    // Two words take 2 * (1 + 16) = 34 characters plus the terminator, so 40 is enough.
    char words[40];
    std::snprintf(words, sizeof words, " %016lx %016lx", s.s0, s.s1);
    args << words;
  }
  // One run handles all the starts. For each, in argument order, the loop below reads four
  // hexadecimal words: the state after one jump, then after two.
  const auto r = ruvidez_test::run_command(std::string(RUVIDEZ_PYTHON) + " " + RUVIDEZ_SOURCE_DIR +
                                           "/tests/random/xoroshiro_jump_gf2.py" + args.str());
  ASSERT_EQ(r.status, 0) << r.output;
  std::istringstream lines(r.output);
  for (const auto& start : starts) {
    std::string a0, a1, b0, b1;
    // Stopping here on short output keeps std::stoul from throwing on an empty string.
    ASSERT_TRUE(static_cast<bool>(lines >> a0 >> a1 >> b0 >> b1));
    xo::xs128pp_state s = start;
    xo::xs128pp_jump(&s);
    EXPECT_EQ(s.s0, std::stoul(a0, nullptr, 16));
    EXPECT_EQ(s.s1, std::stoul(a1, nullptr, 16));
    // The second jump continues from the jumped state, not from start, so it checks a distance of
    // 2^65 steps.
    xo::xs128pp_jump(&s);
    EXPECT_EQ(s.s0, std::stoul(b0, nullptr, 16));
    EXPECT_EQ(s.s1, std::stoul(b1, nullptr, 16));
  }
}

}  // namespace
