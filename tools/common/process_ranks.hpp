// The processes of a tool's run: one, or the ranks of an MPI job.
//
// A tool is a rank of an MPI job when an MPI launcher started it (mpirun,
// mpiexec, srun with PMI or PMIx: the launcher's variables are in the
// environment) and the build has MPI (-DRUVIDEZ_MPI); otherwise it is a
// single process and MPI is never initialised, so a program started by hand
// behaves exactly as in a build without MPI. A build without MPI that finds
// itself one of several ranks refuses to run (start_ranks says so): each rank
// would do the whole run and write the same files.
//
// The resources of a rank:
//   - host threads (the runtime stand-in's pool): RUVIDEZ_HOST_THREADS when
//     set; otherwise the machine's hardware threads divided among the ranks
//     on that machine, the ranks that share its memory as MPI counts them
//     (MPI_Comm_split_type, MPI_COMM_TYPE_SHARED), the first ranks taking
//     one more when the division leaves a remainder, and no more than the
//     processors the rank is bound to (its affinity mask); at least one each;
//   - the GPU (cuda backend): the rank with number i on its machine takes
//     device i mod the machine's device count, so the ranks of one machine
//     spread over its GPUs.
// MPI is initialised with MPI_THREAD_FUNNELED: only the thread that called
// start_ranks makes MPI calls.
#pragma once

#include <cstdio>
#include <string>

#include "tools/common/program_frame.hpp"

namespace tool_ranks {

struct rank_layout {
  bool mpi = false;    // a rank of an MPI job (MPI is initialised)
  int rank = 0;        // in the job
  int size = 1;        // ranks in the job
  int local_rank = 0;  // among the ranks on this machine
  int local_size = 1;  // ranks on this machine
};

// True when the environment names an MPI launcher's job of more than one
// process, or any process of one (with size unknown).
bool started_by_launcher();

// Joins the job (MPI_Init_thread) when started by a launcher; a single
// process otherwise. False with one line in *error when the job cannot be
// joined, or this build has no MPI and the launcher started several ranks.
bool start_ranks(rank_layout* layout, std::string* error);

// Leaves the job (MPI_Finalize); nothing for a single process.
void stop_ranks(const rank_layout& layout);

// Host threads for this rank as described above, and (host backend) asks the
// stand-in's pool for them; call before the first pass. Returns the number.
int settle_host_threads(const rank_layout& layout);

// Cuda backend: makes device (local_rank mod device count) current for the
// calling thread, the device rule above; the GPU's state is per host thread,
// so a thread that runs passes calls it first. Does nothing on the host backend.
void select_rank_device(const rank_layout& layout);

// Every rank of a job with the outcome of its own options: every rank gets
// the job's (bad when any rank's is, else help when any rank's is), and rank
// 0 the reason of the first bad rank in *message ("rank R: " before it when
// R is not 0). A collective call (tools/common/rank_collectives.hpp).
tool_frame::options_outcome agree_on_options(const rank_layout& layout, tool_frame::options_outcome mine,
                                             std::string* message);

// A tool's run (tools/common/program_frame.hpp) as a single process or as a
// rank of a job: joins the job (*layout), lets only rank 0 speak of the
// options, which every rank agrees on first, runs, and leaves the job. The
// exit status.
template <class Options>
int run_on_ranks(tool_frame::program<Options> p, rank_layout* layout, int argc, const char* const* argv) {
  std::string error;
  if (!start_ranks(layout, &error)) {
    std::fprintf(stderr, "%s: %s\n", p.name, error.c_str());
    return tool_frame::exit_failed;
  }
  p.speaks = layout->rank == 0;
  if (layout->mpi) {
    p.agree = [layout](tool_frame::options_outcome mine, std::string* message) {
      return agree_on_options(*layout, mine, message);
    };
  }
  const int status = tool_frame::run_program(p, argc, argv);
  stop_ranks(*layout);
  return status;
}

}  // namespace tool_ranks
