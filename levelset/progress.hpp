// How far a long pass has come, for programs that show it, and the one way
// to stop a pass before it ends.
//
// The host engine's walks report after every plane of cells (the area
// pass's, each of the mesh pass's sweeps, the indexed mesh's, the chunk
// pass's): cells done so far of the sweep's total. Launched kernels report
// after every launch of the area pass and of the mesh pass's sweeps, after
// every plane of the indexed mesh, and once at the end of a chunk. A program sets one observer
// before it starts a pass (not while one runs); the report comes on the
// thread that started the pass and must return quickly and throw nothing.
// Without an observer nothing is reported.
//
// The observer's answer is the cancellation: false asks the pass to stop.
// The walk stops at the next plane (or chunk) boundary, and the pass returns
// mt_cancelled from its int-status entry point, prints no error line, frees
// what it holds and leaves no partial output (an emptied bag or mesh, an
// area of 0). Polling costs one indirect call a plane, nothing next to the
// plane's work.
#pragma once

namespace ruvidez {
namespace fractallevelset {

struct mt_progress_observer {
  // Returns true to go on, false to ask the pass to stop (cancellation).
  bool (*report)(void* context, long cells_done, long cells_total) = nullptr;
  void* context = nullptr;
};

// Sets the observer of every later pass; returns the previous one.
mt_progress_observer mt_set_progress_observer(mt_progress_observer observer);

// Tells the observer, if there is one; false when it asked the pass to stop.
bool mt_report_progress(long cells_done, long cells_total);

// The status a pass returns when its observer stopped it (kelcu_success is 1, kelcu_failure -1).
constexpr int mt_cancelled = -2;

// For the passes: how many reports on this thread the observer has answered
// with false so far. A pass notes it when it starts; a different count
// afterwards means one of its walks (or a pass it called) was stopped, so its
// partial results must be dropped. Nested passes need no resetting.
long mt_progress_stops();

struct mt_stop_watch {
  long at_start = mt_progress_stops();
  bool stopped() const { return mt_progress_stops() != at_start; }
};

}  // namespace fractallevelset
}  // namespace ruvidez
