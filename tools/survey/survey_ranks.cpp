// ruvidez_survey across MPI ranks: the census, the hand-out of chunks and the
// ranks that compute them (survey_ranks.hpp). Built without MPI, a run is one
// process and none of this is called.
#include "tools/survey/survey_ranks.hpp"

#if defined(RUVIDEZ_WITH_MPI)
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "tools/common/progress_bar.hpp"
#include "tools/common/rank_collectives.hpp"
#endif

namespace survey_tool {

#if defined(RUVIDEZ_WITH_MPI)
namespace {

constexpr int tag_work = 1;
constexpr int tag_result = 2;
// A rank to rank 0, once a second while it computes a chunk: still alive.
// A host that stops answering (a crash, a cut link) sends nothing more, and
// TCP would take many minutes to say so; rank 0 ends the job once a rank
// holding a chunk has been silent for --rank-timeout seconds. A slow host
// still sends: only silence counts, never a slow chunk.
constexpr int tag_alive = 3;
constexpr auto alive_every = std::chrono::seconds(1);
constexpr int fingerprint_bytes = 256;
constexpr int host_name_bytes = 64;

// Every rank's host name, as the census gathered it (rank 0 only).
std::vector<std::string>& rank_hosts() {
  static std::vector<std::string> hosts;
  return hosts;
}

// Rank 0 to a rank: compute the unit (survey_rows.hpp); count 0: stop.
struct work_message {
  chunk_unit unit;
};

work_message stop_message() { return work_message{}; }

// A rank to rank 0: the unit it was given, computed or failed, a record of
// each of its rows; count 0: ready for a first unit.
struct result_message {
  chunk_unit unit;
  std::int32_t failed;
  std::int32_t unused;
  std::int64_t triangles[max_unit_rows];
  std::int64_t cut_cells[max_unit_rows];
  double wall_seconds;  // of each row
  double cpu_seconds;
  std::int32_t area_size[max_unit_rows];  // bytes of each row's area (area_bytes)
  unsigned char area[max_unit_rows][max_area_bytes];
  char error[400];  // failed: the reason, NUL-terminated
};

result_message ready_message() { return result_message{}; }

bool same_unit(const chunk_unit& a, const chunk_unit& b) {
  return a.index == b.index && a.count == b.count && std::equal(a.rows, a.rows + a.count, b.rows);
}

// The unit's result, or its failure; throws nothing, so that memory that
// runs out on a rank (or in rank 0's thread) comes back as that unit's
// failure, which rank 0 names.
result_message computed(const survey_options& o, const std::vector<row_plan>& rows, const work_message& w) {
  result_message m = {};
  m.unit = w.unit;
  try {
    chunk_record made[max_unit_rows];
    std::string error;
    if (!compute_unit(o, rows, w.unit, made, &error)) {
      m.failed = 1;
      std::snprintf(m.error, sizeof m.error, "%s", error.c_str());
      return m;
    }
    for (int t = 0; t < w.unit.count; ++t) {
      m.triangles[t] = made[t].triangles;
      m.cut_cells[t] = made[t].cut_cells;
      m.area_size[t] = area_bytes(made[t], m.area[t]);
    }
    m.wall_seconds = made[0].wall_seconds;
    m.cpu_seconds = made[0].cpu_seconds;
  } catch (const std::bad_alloc&) {
    m.failed = 1;
    // Formed without allocating: the unit's name as unit_name gives it.
    const row_plan& p = rows[static_cast<size_t>(w.unit.rows[0])];
    const long k0 = static_cast<long>(w.unit.index) * p.planes;
    const long k1 = std::min<long>(p.n, k0 + p.planes);
    int at = std::snprintf(m.error, sizeof m.error, "N %d, niter ", p.n);
    for (int t = 0; t < w.unit.count && at < static_cast<int>(sizeof m.error); ++t) {
      at += std::snprintf(m.error + at, sizeof m.error - static_cast<size_t>(at), "%s%d", t == 0 ? "" : ",",
                          rows[static_cast<size_t>(w.unit.rows[t])].niter);
    }
    if (at < static_cast<int>(sizeof m.error)) {
      std::snprintf(m.error + at, sizeof m.error - static_cast<size_t>(at), ", planes %ld..%ld: out of memory", k0,
                    k1 - 1);
    }
  }
  return m;
}

// Rank 0's own share of the work: a thread that computes the chunks the
// main thread gives it. It makes no MPI call (MPI_THREAD_FUNNELED).
struct local_worker {
  std::mutex lock;
  std::condition_variable changed;
  bool has_work = false;
  bool has_result = false;
  work_message work = {};
  result_message result = {};
  std::thread thread;

  void give(const work_message& w) {
    std::lock_guard<std::mutex> hold(lock);
    work = w;
    has_work = true;
    changed.notify_all();
  }

  // The result, if one is ready within `wait`.
  bool take(result_message* out, std::chrono::microseconds wait) {
    std::unique_lock<std::mutex> hold(lock);
    if (!changed.wait_for(hold, wait, [this] { return has_result; })) return false;
    *out = result;
    has_result = false;
    return true;
  }

  void run(const tool_ranks::rank_layout& layout, const survey_options& o, const std::vector<row_plan>& rows) {
    tool_ranks::select_rank_device(layout);
    for (;;) {
      work_message w;
      {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this] { return has_work; });
        w = work;
        has_work = false;
      }
      if (w.unit.count == 0) return;
      const result_message m = computed(o, rows, w);
      std::lock_guard<std::mutex> hold(lock);
      result = m;
      has_result = true;
      changed.notify_all();
    }
  }
};

}  // namespace

bool take_census(const tool_ranks::rank_layout& layout, const std::string& build, const std::string& plan, int* threads,
                 std::string* error) {
  // Rank 0's plan to every rank, which says whether it has the same.
  std::string plan0 = plan;
  tool_ranks::broadcast_text(layout, &plan0);
  const std::vector<std::string> same = tool_ranks::gather_text(layout, plan0 == plan ? "same" : "", 8);
  const std::vector<std::string> all = tool_ranks::gather_text(layout, build, fingerprint_bytes);
  char host[MPI_MAX_PROCESSOR_NAME] = {};
  int host_length = 0;
  MPI_Get_processor_name(host, &host_length);
  rank_hosts() = tool_ranks::gather_text(
      layout, std::string(host, static_cast<size_t>(host_length)).substr(0, host_name_bytes - 1), host_name_bytes);
  int sum = 0;
  MPI_Reduce(threads, &sum, 1, MPI_INT, MPI_SUM, 0, MPI_COMM_WORLD);
  if (layout.rank != 0) return true;
  *threads = sum;
  for (int r = 1; r < layout.size; ++r) {
    const std::string& theirs = all[static_cast<size_t>(r)];
    if (theirs != build) {
      *error = "rank " + std::to_string(r) + " runs another build (" + theirs + "; rank 0 runs " + build +
               "): every rank must run the same program";
      return false;
    }
    if (same[static_cast<size_t>(r)].empty()) {
      *error = "rank " + std::to_string(r) +
               " was given another plan (niter, grids, box, level, bailout, map or "
               "chunk size) than rank 0: every rank must be given the same options";
      return false;
    }
  }
  return true;
}

bool coordinate_ranks(const tool_ranks::rank_layout& layout, survey_table* table, std::string* error) {
  const survey_options& o = *table->options;
  const std::vector<chunk_unit> todo = units_to_do(*table);
  size_t next = 0;
  std::string failure;  // the first fault; from then on nothing more is handed out
  bool table_broken = false;
  std::vector<work_message> given(static_cast<size_t>(layout.size), stop_message());
  int working = layout.size;

  tool_progress::progress_bar bar;
  size_t bar_row = table->rows.size();
  const auto show_progress = [&] {
    if (table->printed != bar_row) {
      tool_progress::progress_finish(&bar);
      bar_row = table->printed;
      if (bar_row == table->rows.size()) return;
      const row_plan& p = table->rows[bar_row];
      tool_progress::progress_start(&bar, "niter " + std::to_string(p.niter) + ", N " + std::to_string(p.n),
                                    static_cast<long long>(p.n) * p.n * p.n,
                                    cells_finished(*table, static_cast<int>(bar_row)));
    }
    if (bar_row < table->rows.size()) {
      tool_progress::progress_update(&bar, cells_finished(*table, static_cast<int>(bar_row)));
    }
  };
  if (!print_finished_rows(table, &failure)) table_broken = true;
  show_progress();

  // The next chunk for `rank`, or stop.
  const auto next_work = [&](int rank) {
    work_message w = stop_message();
    if (failure.empty() && next < todo.size()) {
      w.unit = todo[next];
      ++next;
    } else {
      --working;
    }
    given[static_cast<size_t>(rank)] = w;
    return w;
  };

  const auto receive = [&](int rank, const result_message& m) {
    if (m.unit.count == 0) return;  // a rank's first request
    const work_message& g = given[static_cast<size_t>(rank)];
    if (!same_unit(m.unit, g.unit)) {
      if (failure.empty()) failure = "rank " + std::to_string(rank) + " sent back a chunk it was not given";
      return;
    }
    if (m.failed != 0) {
      if (failure.empty()) failure = "rank " + std::to_string(rank) + ": " + std::string(m.error);
      return;
    }
    std::string why;
    for (int t = 0; t < m.unit.count; ++t) {
      chunk_record r = chunk_of(table->rows, m.unit.rows[t], m.unit.index);
      r.triangles = m.triangles[t];
      r.cut_cells = m.cut_cells[t];
      r.wall_seconds = m.wall_seconds;
      r.cpu_seconds = m.cpu_seconds;
      if (!set_area_bytes(&r, m.area[t], m.area_size[t])) {
        if (failure.empty()) failure = "rank " + std::to_string(rank) + ": " + chunk_name(r) + ": a malformed sum";
        return;
      }
      if (!finish_chunk(table, r, &why)) {
        if (failure.empty()) failure = why;
        return;
      }
    }
    if (!table_broken && !print_finished_rows(table, &why)) {
      table_broken = true;
      if (failure.empty()) failure = why;
    }
    show_progress();
  };

  local_worker local;
  local.thread = std::thread([&] { local.run(layout, o, table->rows); });
  local.give(next_work(0));
  // Rank 0's thread's result, if one comes within `wait`.
  const auto hear_local = [&](std::chrono::microseconds wait) {
    result_message m;
    if (given[0].unit.count == 0 || !local.take(&m, wait)) return false;
    receive(0, m);
    local.give(next_work(0));
    return true;
  };
  using clock = std::chrono::steady_clock;
  std::vector<clock::time_point> last_heard(static_cast<size_t>(layout.size), clock::now());
  const auto lost_rank = [&]() {
    if (o.rank_timeout <= 0) return -1;
    const clock::time_point now = clock::now();
    for (int r = 1; r < layout.size; ++r) {
      if (given[static_cast<size_t>(r)].unit.count != 0 &&
          now - last_heard[static_cast<size_t>(r)] > std::chrono::seconds(o.rank_timeout)) {
        return r;
      }
    }
    return -1;
  };
  while (working > 0) {
    bool heard = hear_local(std::chrono::microseconds(0));
    int waiting = 0;
    MPI_Status status;
    MPI_Iprobe(MPI_ANY_SOURCE, tag_alive, MPI_COMM_WORLD, &waiting, &status);
    if (waiting != 0) {
      int beat = 0;
      MPI_Recv(&beat, 1, MPI_INT, status.MPI_SOURCE, tag_alive, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      last_heard[static_cast<size_t>(status.MPI_SOURCE)] = clock::now();
      heard = true;
    }
    MPI_Iprobe(MPI_ANY_SOURCE, tag_result, MPI_COMM_WORLD, &waiting, &status);
    if (waiting != 0) {
      result_message m;
      MPI_Recv(&m, sizeof m, MPI_BYTE, status.MPI_SOURCE, tag_result, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      receive(status.MPI_SOURCE, m);
      const work_message w = next_work(status.MPI_SOURCE);
      MPI_Send(&w, sizeof w, MPI_BYTE, status.MPI_SOURCE, tag_work, MPI_COMM_WORLD);
      last_heard[static_cast<size_t>(status.MPI_SOURCE)] = clock::now();
      heard = true;
    }
    const int lost = lost_rank();
    if (lost > 0) {
      // The lost rank cannot take part in an orderly end, and the others
      // would wait for it in MPI_Finalize: end the job. Every finished chunk
      // is already in the journal, each record written whole and synced.
      tool_progress::progress_finish(&bar);
      const std::vector<std::string>& hosts = rank_hosts();
      const std::string host = static_cast<size_t>(lost) < hosts.size() && !hosts[static_cast<size_t>(lost)].empty()
                                   ? " (host " + hosts[static_cast<size_t>(lost)] + ")"
                                   : "";
      std::fprintf(stderr,
                   "ruvidez_survey: rank %d%s has not answered for %d s while computing a chunk; ending the job "
                   "(%s)\n",
                   lost, host.c_str(), o.rank_timeout,
                   o.journal.empty() ? "no journal keeps what was done"
                                     : "the journal keeps every finished chunk: run the same command to resume");
      std::fflush(stderr);
      MPI_Abort(MPI_COMM_WORLD, 1);
    }
    // Nothing to do: wait a little for rank 0's thread, or just a little.
    if (!heard && !hear_local(std::chrono::microseconds(200)) && given[0].unit.count == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  local.thread.join();
  tool_progress::progress_finish(&bar);
  *error = failure;
  return failure.empty();
}

void serve_chunks(const tool_ranks::rank_layout& layout, const survey_options& o) {
  const std::vector<row_plan> rows = rows_of(o);
  // The chunks are computed on a thread of their own, so that the main
  // thread, the only one that calls MPI, tells rank 0 every second that this
  // rank is alive however long a chunk takes.
  local_worker worker;
  worker.thread = std::thread([&] { worker.run(layout, o, rows); });
  result_message m = ready_message();
  for (;;) {
    MPI_Send(&m, sizeof m, MPI_BYTE, 0, tag_result, MPI_COMM_WORLD);
    work_message w;
    MPI_Recv(&w, sizeof w, MPI_BYTE, 0, tag_work, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    worker.give(w);
    if (w.unit.count == 0) break;
    while (!worker.take(&m, alive_every)) {
      const int beat = 1;
      MPI_Send(&beat, 1, MPI_INT, 0, tag_alive, MPI_COMM_WORLD);
    }
  }
  worker.thread.join();
}

#else

bool take_census(const tool_ranks::rank_layout&, const std::string&, const std::string&, int*, std::string*) {
  return true;
}
bool coordinate_ranks(const tool_ranks::rank_layout&, survey_table*, std::string* error) {
  *error = "this build has no MPI";
  return false;
}
void serve_chunks(const tool_ranks::rank_layout&, const survey_options&) {}

#endif

}  // namespace survey_tool
