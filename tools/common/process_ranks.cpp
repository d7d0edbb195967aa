// The processes of a tool's run (process_ranks.hpp).
#include "tools/common/process_ranks.hpp"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "util/gpu_runtime.hpp"
#if defined(RUVIDEZ_BACKEND_HOST)
#include "cuda_standin/launch.hpp"
#endif
#if defined(RUVIDEZ_WITH_MPI)
#include <mpi.h>
#endif

namespace tool_ranks {
namespace {

// The job's size as the launcher put it in the environment: Open MPI's, the
// PMI and PMIx clients' (MPICH, srun). 0 when none says.
long launcher_size() {
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMIX_SIZE", "MPI_LOCALNRANKS"}) {
    if (const char* v = std::getenv(name)) {
      const long n = std::strtol(v, nullptr, 10);
      if (n > 0) return n;
    }
  }
  return 0;
}

// The processors this process may run on (its affinity mask, which a
// launcher that binds ranks narrows); the machine's hardware threads when
// the mask cannot be read.
int usable_processors(int hardware) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return hardware;
  const int n = CPU_COUNT(&mask);
  return n > 0 ? n : hardware;
}

bool launcher_rank_known() {
  for (const char* name : {"OMPI_COMM_WORLD_RANK", "PMI_RANK", "PMIX_RANK"}) {
    if (std::getenv(name) != nullptr) return true;
  }
  return false;
}

}  // namespace

bool started_by_launcher() { return launcher_size() > 0 || launcher_rank_known(); }

bool start_ranks(rank_layout* layout, std::string* error) {
  *layout = rank_layout();
  if (!started_by_launcher()) return true;
#if defined(RUVIDEZ_WITH_MPI)
  int provided = 0;
  // The launcher passes the job's settings in the environment, not in argv.
  if (MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
    *error = "cannot join the MPI job (MPI_Init_thread failed)";
    return false;
  }
  layout->mpi = true;
  MPI_Comm_rank(MPI_COMM_WORLD, &layout->rank);
  MPI_Comm_size(MPI_COMM_WORLD, &layout->size);
  MPI_Comm local;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, layout->rank, MPI_INFO_NULL, &local);
  MPI_Comm_rank(local, &layout->local_rank);
  MPI_Comm_size(local, &layout->local_size);
  MPI_Comm_free(&local);
  if (provided < MPI_THREAD_FUNNELED) {
    *error = "the MPI library cannot be used with threads (MPI_THREAD_FUNNELED not provided)";
    MPI_Finalize();
    *layout = rank_layout();
    return false;
  }
  return true;
#else
  if (launcher_size() > 1) {
    *error = "this build has no MPI, so it cannot run as one of " + std::to_string(launcher_size()) +
             " ranks (configure with -DRUVIDEZ_MPI=ON, or run a single process)";
    return false;
  }
  return true;
#endif
}

void stop_ranks(const rank_layout& layout) {
#if defined(RUVIDEZ_WITH_MPI)
  if (layout.mpi) MPI_Finalize();
#else
  (void)layout;
#endif
}

int settle_host_threads(const rank_layout& layout) {
  if (std::getenv("RUVIDEZ_HOST_THREADS") == nullptr && layout.mpi) {
    const int hardware = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int share = hardware / layout.local_size + (layout.local_rank < hardware % layout.local_size ? 1 : 0);
    // A rank bound to fewer processors than its share (mpirun binds each of
    // two ranks to one core by default) runs no more threads than it has.
    const int threads = std::max(1, std::min(share, usable_processors(hardware)));
    // The stand-in's pool reads the setting when it starts, at the first pass.
    setenv("RUVIDEZ_HOST_THREADS", std::to_string(threads).c_str(), 1);
  }
#if defined(RUVIDEZ_BACKEND_HOST)
  return cuda_standin::pool_size();
#else
  return 1;
#endif
}

void select_rank_device(const rank_layout& layout) {
#if defined(RUVIDEZ_BACKEND_CUDA)
  int devices = 0;
  if (cudaGetDeviceCount(&devices) == cudaSuccess && devices > 0) cudaSetDevice(layout.local_rank % devices);
  cudaGetLastError();  // no device: the passes say so themselves
#else
  (void)layout;
#endif
}

}  // namespace tool_ranks
