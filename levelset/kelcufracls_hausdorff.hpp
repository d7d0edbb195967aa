// The Hausdorff experiment: the level set's area for iteration counts 32, 64,
// 128 and 256 on grids of 32^3 to 512^3 cells over the box [-1.2, 1.2]^3,
// level 2.0, bailout 10.0, printed as rows "niter,N,msec,area,area/h/h".
#pragma once

namespace ruvidez {
namespace fractallevelset {

// The whole table, one row per run (kelcufracls_hausdorff.cpp says how).
void hausdorff_test();
// One run: the area pass's processor time in msec, its area, and the area in cell faces.
void hausdorff_test1a(int niter, int N, float& elapsed, float& area, float& scaledarea);

// The table loop of hausdorff_test with the single run passed in (hausdorff_test
// passes hausdorff_test1a); lets the table's order and format be checked cheaply.
using hausdorff_run = void (*)(int niter, int N, float& elapsed, float& area, float& scaledarea);
void hausdorff_table(hausdorff_run run);

}  // namespace fractallevelset
}  // namespace ruvidez
