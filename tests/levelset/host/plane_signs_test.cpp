// The sign words against their definition, value by value: bit t when
// value t of the sample is < 0, bit 16 + t when it is > 0, neither for
// zeros of either sign or NaN. On values of every kind (subnormals,
// infinities, NaNs of both signs, the largest floats), for every number of
// sets of a group, groups past the first, and both scalars.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "levelset/detail/host_engine/plane_signs.hpp"

namespace {

using ruvidez::fractallevelset::host_engine::sets_a_sign_word;
using ruvidez::fractallevelset::host_engine::sign_words_of_group;

template <class R>
void expect_words_of_their_definition(const char* scalar) {
  const R nan = std::numeric_limits<R>::quiet_NaN();
  const R inf = std::numeric_limits<R>::infinity();
  const R kinds[] = {R(-1),
                     R(1),
                     R(0),
                     -R(0),
                     nan,
                     -nan,
                     std::numeric_limits<R>::denorm_min(),
                     -std::numeric_limits<R>::denorm_min(),
                     inf,
                     -inf,
                     std::numeric_limits<R>::max(),
                     R(-0.5)};
  std::mt19937 gen(31337u);
  for (const int sets : {1, 3, 4, 5, 8, 12, 16, 17, 20, 32, 35}) {
    const long samples = 37;
    std::vector<R> values(static_cast<size_t>(samples * sets));
    for (R& v : values) v = kinds[gen() % 12];
    const int groups = (sets + sets_a_sign_word - 1) / sets_a_sign_word;
    for (int g = 0; g < groups; ++g) {
      // Part of the samples, as take() asks for a row at a time.
      std::vector<unsigned> words(samples, 0xdeadbeefu);
      sign_words_of_group(values.data(), sets, g, 3, samples, words.data());
      EXPECT_EQ(words[2], 0xdeadbeefu) << scalar << ": a sample before q0 was written";
      for (long q = 3; q < samples; ++q) {
        unsigned want = 0;
        for (int t = 0; t < sets_a_sign_word && g * sets_a_sign_word + t < sets; ++t) {
          const R f = values[q * sets + g * sets_a_sign_word + t];
          if (f < R(0)) want |= 1u << t;
          if (f > R(0)) want |= 1u << (sets_a_sign_word + t);
        }
        ASSERT_EQ(words[q], want) << scalar << ", sets " << sets << ", group " << g << ", sample " << q;
      }
    }
  }
}

TEST(PlaneSigns, WordsHoldEachValuesStrictSignAndNothingForZerosOrNaN) {
  expect_words_of_their_definition<float>("float");
  expect_words_of_their_definition<double>("double");
}

}  // namespace
