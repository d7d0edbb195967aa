// Self-checks of the xoroshiro64** distributions and their buffer fills.
//
// kelcurand_tests1 prints fixed-seed sequences (randui32 and randf from seed 1,
// rand from seed 0), then both statistics blocks; the two statistics checks
// draw 100 000 normals from seed 2 (randnf in float, randn in double).
// kelcurand_tests2_1 .. _4 each fill 4096 x 4096 elements from the global
// state (hbuff_randf, dbuff_randf, hbuff_randint and dbuff_randint in [0, 10)),
// print the processor time of the fill and write one [4096, 4096] array of
// 67 108 876 bytes to "../test_scripts/randf_array.bin", "randf_array2.bin",
// "randint_array.bin" and "randint_array2.bin". They continue one another's
// sequence, in that order. The directory is not created; without it the fill
// still runs and the error lines are printed. A fill that fails prints its
// own message and writes nothing into its file: a buffer the fill did not
// finish is never written as if it were the fill.
#pragma once

namespace ruvidez {
namespace random {

void kelcurand_tests1();
void kelcurand_tests1_randstat1();
void kelcurand_tests1_randstat2();

void kelcurand_tests2();
void kelcurand_tests2_1();
void kelcurand_tests2_2();
void kelcurand_tests2_3();
void kelcurand_tests2_4();

}  // namespace random
}  // namespace ruvidez
