// The copy of a spill's pieces into the output at their places: on any
// number of threads the output holds the pieces end to end after the bytes
// before them, whatever their order and sizes (empty ones, ones that cross
// the threads' shares); a spill shorter than its pieces and an output that
// cannot be written fail with the reason; the room taken ahead does not
// change the file's size. Files are memory files (memfd), no disk.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "levelset/detail/spill_copy.hpp"

namespace {

using ruvidez::fractallevelset::detail::copy_spill_pieces;
using ruvidez::fractallevelset::detail::spill_piece;
using ruvidez::fractallevelset::detail::take_room;

struct memory_file {
  int fd = memfd_create("spill_copy_test", 0);
  ~memory_file() {
    if (fd >= 0) close(fd);
  }
  bool put(const std::string& bytes) const {
    return pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  }
  std::string bytes() const {
    struct stat st;
    if (fstat(fd, &st) != 0) return "?";
    std::string all(static_cast<size_t>(st.st_size), '\0');
    return pread(fd, &all[0], all.size(), 0) == st.st_size ? all : "?";
  }
};

// Bytes that tell every offset apart.
std::string pattern(long n) {
  std::string s(static_cast<size_t>(n), '\0');
  unsigned x = 12345u;
  for (char& c : s) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 23);
  return s;
}

TEST(SpillCopy, ThePiecesLieEndToEndOnAnyNumberOfThreads) {
  const long size = 3L << 20;  // larger than one thread's 1 MiB buffer
  const std::string spilled = pattern(size);
  struct layout {
    const char* what;
    std::vector<spill_piece> pieces;
  };
  const layout layouts[] = {
      {"the whole spill as one piece", {{0, size}}},
      {"out of order, empty ones among them",
       {{size - 100, 100}, {0, 0}, {7, 1500000}, {size / 2, 0}, {1500007, 700001}, {3, 4}, {2200008, 2}}},
      {"many small pieces", {}},
  };
  std::vector<spill_piece> small;
  for (long at = 0; at + 37 <= size; at += 4099) small.push_back(spill_piece{at, 37});
  for (const layout& l : layouts) {
    const std::vector<spill_piece>& pieces = l.pieces.empty() ? small : l.pieces;
    std::string want = "header:";
    for (const spill_piece& p : pieces)
      want += spilled.substr(static_cast<size_t>(p.from), static_cast<size_t>(p.length));
    for (int threads : {1, 2, 3, 7}) {
      SCOPED_TRACE(std::string(l.what) + ", " + std::to_string(threads) + " threads");
      memory_file spill, out;
      ASSERT_TRUE(spill.fd >= 0 && out.fd >= 0);
      ASSERT_TRUE(spill.put(spilled));
      ASSERT_TRUE(out.put("header:"));
      ASSERT_TRUE(copy_spill_pieces(spill.fd, pieces.data(), static_cast<long>(pieces.size()), out.fd, 7, threads));
      EXPECT_TRUE(out.bytes() == want);
    }
  }
}

TEST(SpillCopy, FailuresSayWhyAndTakingRoomKeepsTheSize) {
  const std::string spilled = pattern(1L << 20);
  memory_file spill, out;
  ASSERT_TRUE(spill.fd >= 0 && out.fd >= 0);
  ASSERT_TRUE(spill.put(spilled));
  const spill_piece past_the_end[] = {{0, 1L << 19}, {1L << 19, 1L << 20}};
  errno = 0;
  EXPECT_FALSE(copy_spill_pieces(spill.fd, past_the_end, 2, out.fd, 0, 4));
  EXPECT_EQ(errno, EIO) << "a spill shorter than its pieces";

  const int read_only = open(("/proc/self/fd/" + std::to_string(out.fd)).c_str(), O_RDONLY);
  ASSERT_GE(read_only, 0);
  const spill_piece whole[] = {{0, 1L << 20}};
  errno = 0;
  EXPECT_FALSE(copy_spill_pieces(spill.fd, whole, 1, read_only, 0, 4));
  EXPECT_EQ(errno, EBADF) << "an output that cannot be written";
  close(read_only);

  memory_file room;
  ASSERT_GE(room.fd, 0);
  ASSERT_TRUE(room.put("ply\n"));
  errno = 0;
  ASSERT_TRUE(take_room(room.fd, 4, 1L << 20));
  struct stat st;
  ASSERT_EQ(fstat(room.fd, &st), 0);
  EXPECT_EQ(st.st_size, 4) << "the room is taken without changing the size";
  EXPECT_GE(st.st_blocks * 512L, 1L << 20);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  errno = 0;
  EXPECT_FALSE(take_room(ends[1], 0, 4096)) << "a pipe has no room to take";
  EXPECT_EQ(errno, 0) << "errno is left as it was";
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
