// The few collective exchanges the tools' ranks make, written once: rank 0's
// status or text to every rank, every rank's short text to rank 0, and
// whether every rank agrees. Each is a collective call: every rank of the
// job must make it, in the same order, or the job waits for ever; a single
// process (layout.mpi false) makes none and gets its own values back.
//
// The texts every rank sends are of a fixed width (gather_text), so rank 0
// can take them in one MPI_Gather; a longer text is cut, which only ever
// shortens a one-line message.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/common/process_ranks.hpp"

namespace tool_ranks {

// Every rank gets rank 0's status.
int share_status(const rank_layout& layout, int status);

// Every rank gets rank 0's *text in *text.
void broadcast_text(const rank_layout& layout, std::string* text);

// Rank 0 gets every rank's `mine`, in rank order, each cut to width - 1
// bytes; the other ranks get an empty list.
std::vector<std::string> gather_text(const rank_layout& layout, const std::string& mine, size_t width);

// True on every rank when `mine` is true on every rank.
bool everyone(const rank_layout& layout, bool mine);

// Rank 0 gets "rank R: <reason>" for the first rank R whose reason is not
// empty ("" when none has one, and on the other ranks).
std::string first_reason(const rank_layout& layout, const std::string& reason);

}  // namespace tool_ranks
