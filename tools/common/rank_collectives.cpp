// The tools' collective exchanges between ranks (rank_collectives.hpp).
#include "tools/common/rank_collectives.hpp"

#include <cstring>

#if defined(RUVIDEZ_WITH_MPI)
#include <mpi.h>
#endif

namespace tool_ranks {

// Passes small values between ranks over MPI_COMM_WORLD, and hands a lone process its own values
// back without an MPI call. Statuses and texts travel outwards from rank 0 by broadcast, while
// gather_text brings fixed-width buffers in to it. first_reason and agree_on_options are built on
// that gather, and the latter ends by sending rank 0's verdict out through share_status.
int share_status(const rank_layout& layout, int status) {
#if defined(RUVIDEZ_WITH_MPI)
  if (layout.mpi) MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
#else
  (void)layout;
#endif
  return status;
}

void broadcast_text(const rank_layout& layout, std::string* text) {
#if defined(RUVIDEZ_WITH_MPI)
  if (!layout.mpi) return;
  int length = static_cast<int>(text->size());
  // The length goes first so that the other ranks can size their string; all ranks then hold the
  // same length and agree on whether the second broadcast happens.
  MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
  text->resize(static_cast<size_t>(length));
  if (length > 0) MPI_Bcast(&(*text)[0], length, MPI_CHAR, 0, MPI_COMM_WORLD);
#else
  (void)layout;
  (void)text;
#endif
}

std::vector<std::string> gather_text(const rank_layout& layout, const std::string& mine, size_t width) {
  std::vector<char> own(width, '\0');
  // At most width - 1 bytes are copied, so a zero byte is left to end the text: 450 bytes in a
  // width of 400 keep 399.
  std::memcpy(own.data(), mine.data(), mine.size() < width ? mine.size() : width - 1);
  std::vector<char> all(layout.rank == 0 ? static_cast<size_t>(layout.size) * width : 1);
#if defined(RUVIDEZ_WITH_MPI)
  if (layout.mpi) {
    MPI_Gather(own.data(), static_cast<int>(width), MPI_CHAR, all.data(), static_cast<int>(width), MPI_CHAR, 0,
               MPI_COMM_WORLD);
  } else {
    all = own;
  }
#else
  all = own;
#endif
  std::vector<std::string> texts;
  if (layout.rank != 0) return texts;
  for (int r = 0; r < layout.size; ++r) {
    const char* theirs = all.data() + static_cast<size_t>(r) * width;
    texts.emplace_back(theirs, strnlen(theirs, width));
  }
  return texts;
}

bool everyone(const rank_layout& layout, bool mine) {
  int ok = mine ? 1 : 0;
#if defined(RUVIDEZ_WITH_MPI)
  int all = ok;
  if (layout.mpi) MPI_Allreduce(&ok, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  ok = all;
#else
  (void)layout;
#endif
  return ok == 1;
}

std::string first_reason(const rank_layout& layout, const std::string& reason) {
  constexpr size_t reason_bytes = 400;
  const std::vector<std::string> all = gather_text(layout, reason, reason_bytes);
  for (size_t r = 0; r < all.size(); ++r) {
    if (!all[r].empty()) return "rank " + std::to_string(r) + ": " + all[r];
  }
  return "";
}

tool_frame::options_outcome agree_on_options(const rank_layout& layout, tool_frame::options_outcome mine,
                                             std::string* message) {
  using tool_frame::options_outcome;
  // Each rank's outcome as one digit, followed by its reason when bad.
  const std::string own = std::to_string(static_cast<int>(mine)) + (mine == options_outcome::bad ? *message : "");
  const std::vector<std::string> all = gather_text(layout, own, 400);
  int job = static_cast<int>(options_outcome::run);
  for (size_t r = 0; r < all.size(); ++r) {
    const int theirs = all[r].empty() ? static_cast<int>(options_outcome::bad) : all[r][0] - '0';
    // job != theirs holds only for the first bad rank, whose reason is kept. Outcomes 0, 2, 1, 2
    // take job through 0, 2, 2, 2 with rank 1's message; the maximum works because run < help <
    // bad.
    if (theirs == static_cast<int>(options_outcome::bad) && job != theirs) {
      *message = (r == 0 ? "" : "rank " + std::to_string(r) + ": ") + all[r].substr(all[r].empty() ? 0 : 1);
    }
    if (theirs > job) job = theirs;
  }
  // Outside rank 0 the gathered list is empty and job is still run, so this broadcast supplies the
  // real outcome.
  return static_cast<options_outcome>(share_status(layout, job));
}

}  // namespace tool_ranks
