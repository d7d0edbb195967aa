// The Hausdorff experiment: the level set's area for iteration counts 32, 64,
// 128 and 256 on grids of 32^3 to 512^3 cells over the box [-1.2, 1.2]^3,
// level 2.0, bailout 10.0, printed as rows "niter,N,msec,area,area/h/h".
#pragma once

namespace ruvidez {
namespace fractallevelset {

// The whole table, one row per run (hausdorff.cpp says how).
void hausdorff_test();
// One run: the area pass's processor time in msec, its area, and the area in cell faces.
void hausdorff_test1a(int niter, int N, float& elapsed, float& area, float& scaledarea);

// The table loop of hausdorff_test with the single run passed in (hausdorff_test
// passes hausdorff_test1a); lets the table's order and format be checked cheaply.
using hausdorff_run = void (*)(int niter, int N, float& elapsed, float& area, float& scaledarea);
void hausdorff_table(hausdorff_run run);

// The same experiment with the passes' statuses: hausdorff_run_checked is
// hausdorff_test1a returning the area pass's status (any failure: no memory,
// a refused grid, a failed kernel or copy), hausdorff_table_checked prints
// the same rows and returns how many runs failed, hausdorff_test_checked
// runs the whole table so (the program exits with 1 when that is not 0).
using hausdorff_checked_run = int (*)(int niter, int N, float& elapsed, float& area, float& scaledarea);
int hausdorff_run_checked(int niter, int N, float& elapsed, float& area, float& scaledarea);
int hausdorff_table_checked(hausdorff_checked_run run);
int hausdorff_test_checked();

}  // namespace fractallevelset
}  // namespace ruvidez
