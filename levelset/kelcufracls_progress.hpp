// How far a long pass has come, for programs that show it.
//
// The host engine's walks report after every plane of cells (the area
// pass's, each of the mesh pass's sweeps, the indexed mesh's): cells done so
// far of the sweep's total. A pass that runs launched kernels reports only
// when a sweep is complete. A program sets one observer before it starts a
// pass (not while one runs); the report comes on the thread that started
// the pass and must return quickly and throw nothing. Without an observer
// nothing is reported.
#pragma once

namespace ruvidez {
namespace fractallevelset {

struct mt_progress_observer {
  void (*report)(void* context, long cells_done, long cells_total) = nullptr;
  void* context = nullptr;
};

// Sets the observer of every later pass; returns the previous one.
mt_progress_observer mt_set_progress_observer(mt_progress_observer observer);

// Tells the observer, if there is one.
void mt_report_progress(long cells_done, long cells_total);

}  // namespace fractallevelset
}  // namespace ruvidez
