// The progress observer of the passes (progress.hpp).
#include "levelset/progress.hpp"

namespace ruvidez {
namespace fractallevelset {

namespace {

mt_progress_observer& current() {
  static mt_progress_observer observer;
  return observer;
}

// Per thread, as the reports come on the thread that runs the pass.
thread_local long stops = 0;

}  // namespace

mt_progress_observer mt_set_progress_observer(mt_progress_observer observer) {
  const mt_progress_observer previous = current();
  current() = observer;
  return previous;
}

bool mt_report_progress(long cells_done, long cells_total) {
  const mt_progress_observer& o = current();
  if (o.report == nullptr || o.report(o.context, cells_done, cells_total)) return true;
  ++stops;
  return false;
}

long mt_progress_stops() { return stops; }

}  // namespace fractallevelset
}  // namespace ruvidez
