// The spill's pieces into the output at their places (spill_copy.hpp).
//
// Each thread takes an equal share of the output's bytes and copies the
// parts of the pieces that fall in it, through a buffer of its own. Which
// thread copies which byte does not show in the file.
#include "levelset/detail/spill_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

namespace ruvidez {
namespace fractallevelset {
namespace detail {

namespace {

constexpr long buffer_bytes = 1L << 20;

struct copy_job {
  int spill;
  int out;
  off_t to;
  const spill_piece* pieces;
  long npieces;
  std::atomic<bool> failed{false};
  std::atomic<int> error{0};

  void fail(int why) {
    int none = 0;
    error.compare_exchange_strong(none, why != 0 ? why : EIO);
    failed.store(true);
  }

  // Copies `length` bytes from `from` in the spill to `at` in the output.
  bool copy(off_t from, long length, off_t at, unsigned char* buffer) {
    while (length > 0) {
      if (failed.load(std::memory_order_relaxed)) return false;
      const long want = std::min(length, buffer_bytes);
      const ssize_t got = pread(spill, buffer, static_cast<size_t>(want), from);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fail(got < 0 ? errno : EIO);  // the spill is shorter than its pieces: never a partial file
        return false;
      }
      for (ssize_t put = 0; put < got;) {
        const ssize_t n = pwrite(out, buffer + put, static_cast<size_t>(got - put), at + put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          fail(n < 0 ? errno : EIO);
          return false;
        }
        put += n;
      }
      from += got;
      at += got;
      length -= got;
    }
    return true;
  }

  // The output's bytes [begin, end) (counted from `to`).
  void share(long begin, long end) {
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(buffer_bytes));
    if (buffer == nullptr) {
      fail(ENOMEM);
      return;
    }
    long at = 0;  // where piece p begins in the output
    for (long p = 0; p < npieces && at < end; at += pieces[p].length, ++p) {
      const long lo = std::max(begin, at);
      const long hi = std::min(end, at + pieces[p].length);
      if (lo >= hi) continue;
      if (!copy(pieces[p].from + (lo - at), hi - lo, to + lo, buffer)) break;
      // The spill's pages of the bytes copied are given back now, beside the
      // other threads' copying, instead of all at once when it is closed
      // (no other thread reads these bytes; a page they share only in part
      // is kept). Where the file system cannot, they wait for the close.
      const int saved = errno;
      fallocate(spill, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, pieces[p].from + (lo - at), hi - lo);
      errno = saved;
    }
    std::free(buffer);
  }
};

}  // namespace

bool copy_spill_pieces(int spill, const spill_piece* pieces, long npieces, int out, off_t to, int threads) {
  long total = 0;
  for (long p = 0; p < npieces; ++p) total += pieces[p].length;
  const long n = std::max(1L, std::min<long>(threads, total));
  copy_job job;
  job.spill = spill;
  job.out = out;
  job.to = to;
  job.pieces = pieces;
  job.npieces = npieces;
  std::vector<std::thread> helpers;
  long started = 1;  // share 0 is the calling thread's
  try {
    helpers.reserve(static_cast<size_t>(n - 1));
    for (; started < n; ++started) {
      helpers.emplace_back([&job, started, n, total] { job.share(total * started / n, total * (started + 1) / n); });
    }
  } catch (...) {
    // Fewer threads: the calling thread takes the shares left.
  }
  job.share(0, total / n);
  for (long s = started; s < n; ++s) job.share(total * s / n, total * (s + 1) / n);
  for (std::thread& t : helpers) t.join();
  if (job.failed.load()) {
    errno = job.error.load();
    return false;
  }
  return true;
}

bool take_room(int fd, off_t from, off_t length) {
  const int saved = errno;
  const bool taken = length <= 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, from, length) == 0;
  errno = saved;
  return taken;
}

}  // namespace detail
}  // namespace fractallevelset
}  // namespace ruvidez
