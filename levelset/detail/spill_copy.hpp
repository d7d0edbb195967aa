// Implementation detail of the streaming writer (mesh_stream.hpp): the
// bytes a sweep left in a spill file, copied into the output file at their
// places once the counts fix those places, by several threads at once.
//
// Why several threads, and why room first. On a file system in memory
// (tmpfs) copying a PLY of 243 MB takes one thread about 0.12 s, and more
// than half of that is not the copy but the allocation of the output's
// pages, which does not go faster on more threads. Reading a file goes on
// in parallel, and so does writing into pages a file already has. So the
// writer takes the output's room while the pass runs (take_room, on its
// own thread, never past the bytes spilled so far, so the disk never holds
// more than the spill and the finished file would), and at the end each
// thread copies its share of the output's bytes with pread and pwrite:
// about 0.03 s on four threads. The spill's room is given back as its bytes
// are copied (the pages of 243 MB took 0.027 s to free at its close), so a
// disk with room for the spill and the file is always enough, and a little
// less may be.
#pragma once

#include <sys/types.h>

namespace ruvidez {
namespace fractallevelset {
namespace detail {

// `length` bytes at `from` in the spill.
struct spill_piece {
  off_t from;
  long length;
};

// Copies the pieces, one after another, into the file `out` from offset
// `to` on, and gives back the spill's room of the bytes copied (the spill
// is read once), on `threads` threads (the calling thread among them; fewer when
// no more can be started), each an equal share of the bytes; true when
// every byte was copied, false with errno saying why otherwise (EIO when
// the spill is shorter than its pieces).
bool copy_spill_pieces(int spill, const spill_piece* pieces, long npieces, int out, off_t to, int threads);

// Gives the file the disk room of [from, from + length) without changing
// its size; false when the file system cannot (then writes take the room
// as they go). errno is left as it was.
bool take_room(int fd, off_t from, off_t length);

}  // namespace detail
}  // namespace fractallevelset
}  // namespace ruvidez
