// Worker pool of the runtime stand-in (run_blocks, pool_size and pool_member of launch.hpp).
//
// The pool is started at the first launch (or the first pool_size call). It
// asks for the configured number of members: RUVIDEZ_HOST_THREADS, or the
// processors its affinity mask allows (sched_getaffinity). The launching thread is one member; the others
// are worker threads. When the platform refuses a thread or its memory (a
// process limit, an address-space limit), the pool keeps the workers it got,
// says so in one line on standard error, and runs on them: at worst the
// launching thread runs every block itself. No exception leaves the pool.
//
// A launch publishes its block range and every member takes the next block
// from an atomic counter until none is left. The launching thread returns
// only when every taken block has finished. Results do not depend on the
// number of members (each block owns its outputs), so a smaller pool changes
// nothing but the time.
//
// Wake-ups: the engine launches several grids a plane, one after another, a
// few hundred microseconds apart on small grids. A worker that has finished
// its part therefore watches for the next launch for a short while
// (spin_wait) before it sleeps on the condition variable, and the launching
// thread watches for the last worker likewise; a launch notifies only when
// some worker sleeps. Back-to-back launches then cost no system call at all,
// and an idle pool still sleeps. A launch of fewer blocks than members
// (a small grid's planes) wakes only the workers it needs.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cuda_standin/launch.hpp"

namespace cuda_standin {
namespace {

// More threads than this only cost memory and start-up; a larger setting is
// taken as a mistake (RUVIDEZ_HOST_THREADS=100000) and lowered to it.
constexpr long max_pool_members = 1024;

// The worker's place in the pool; 0 on every thread that is not a worker.
thread_local int member_place = 0;

// The processors this process may run on: its affinity mask, which taskset,
// a container's CPU set or a launcher that binds ranks narrows; the
// machine's hardware threads when the mask cannot be read.
int usable_members() {
  long n = 0;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) n = CPU_COUNT(&mask);
  if (n <= 0) n = static_cast<long>(std::thread::hardware_concurrency());
  if (n <= 0) return 1;
  return n > max_pool_members ? static_cast<int>(max_pool_members) : static_cast<int>(n);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The setting as its report shows it: its first 60 bytes, a control
// character as \xNN, "..." after a longer one; the form of the library's
// util/printable.hpp, written here because the stand-in sits below the
// library and includes none of it. `shown` holds 4 * 60 + 4 bytes.
void show_setting(const char* text, char* shown) {
  char* at = shown;
  size_t i = 0;
  for (; text[i] != '\0' && i < 60; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      at += std::snprintf(at, 5, "\\x%02x", c);
    } else {
      *at++ = static_cast<char>(c);
    }
  }
  if (text[i] != '\0') at += std::snprintf(at, 4, "...");
  *at = '\0';
}

// RUVIDEZ_HOST_THREADS: a whole number as strtol reads it, blanks around it
// allowed, and nothing else. Anything else is reported once and replaced.
// The report allocates nothing, as the pool may be starting short of memory.
int configured_members() {
  const char* env = std::getenv("RUVIDEZ_HOST_THREADS");
  const int fallback = usable_members();
  if (env == nullptr) return fallback;
  char shown[4 * 60 + 4];
  show_setting(env, shown);
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(env, &end, 10);
  const bool out_of_range = errno == ERANGE;
  const bool converted = end != env;
  while (is_blank(*end)) ++end;
  const bool number = converted && *end == '\0';
  if (number && !out_of_range && n >= 1 && n <= max_pool_members) return static_cast<int>(n);
  if (number && n > max_pool_members) {
    std::fprintf(stderr, "ruvidez: RUVIDEZ_HOST_THREADS='%s' is above the cap of %ld threads; using %ld\n", shown,
                 max_pool_members, max_pool_members);
    return static_cast<int>(max_pool_members);
  }
  std::fprintf(stderr,
               "ruvidez: RUVIDEZ_HOST_THREADS='%s' is not a positive whole number; using %d threads (the "
               "processors this process may run on)\n",
               shown, fallback);
  return fallback;
}

class pool {
 public:
  explicit pool(int wanted) {
    // The reason is kept in a fixed buffer: a refusal is no time to allocate.
    char refusal[160] = "";
    try {
      workers_.reserve(static_cast<size_t>(wanted - 1));
    } catch (const std::exception&) {
      // Growing one at a time below may still work.
    }
    for (int i = 1; i < wanted; ++i) {
      try {
        workers_.emplace_back([this, i] {
          member_place = i;
          work();
        });
      } catch (const std::system_error& e) {
        std::snprintf(refusal, sizeof refusal, "%s", std::strerror(e.code().value()));
        break;
      } catch (const std::exception& e) {
        std::snprintf(refusal, sizeof refusal, "%s", e.what());
        break;
      }
    }
    const int members = static_cast<int>(workers_.size()) + 1;
    if (members < wanted) {
      std::fprintf(stderr, "ruvidez: the host backend could start only %d of %d threads (%s); running on %d\n", members,
                   wanted, refusal, members);
    }
  }

  ~pool() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
  }

  int members() const { return static_cast<int>(workers_.size()) + 1; }

  void run(unsigned int blocks, block_function body, void* context) {
    std::lock_guard<std::mutex> one_grid(launch_lock_);
    if (workers_.empty() || blocks == 1) {
      for (unsigned int b = 0; b < blocks; ++b) body(context, b);
      return;
    }
    // Only as many workers as there are blocks besides the launching thread's first.
    const unsigned long helpers = std::min<unsigned long>(workers_.size(), blocks - 1);
    bool sleepers = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      body_ = body;
      context_ = context;
      blocks_ = blocks;
      next_.store(0);
      busy_.store(static_cast<int>(helpers));
      const unsigned long count = (generation_.load(std::memory_order_relaxed) >> helper_bits) + 1;
      generation_.store((count << helper_bits) | helpers, std::memory_order_release);
      sleepers = sleeping_ > 0;
    }
    if (sleepers) wake_.notify_all();
    take_blocks();
    if (spin_wait([this] { return busy_.load(std::memory_order_acquire) == 0; })) return;
    std::unique_lock<std::mutex> guard(lock_);
    done_.wait(guard, [this] { return busy_.load(std::memory_order_acquire) == 0; });
  }

 private:
  // Watches `ready` for up to spin_time; true as soon as it holds. Between
  // rounds of looks it yields the processor, so that on a machine with more
  // runnable threads than processors the watch gives way to the threads that
  // have work (the pool's own among them) instead of taking their turn.
  template <class Ready>
  static bool spin_wait(Ready ready) {
    constexpr auto spin_time = std::chrono::microseconds(100);
    const auto until = std::chrono::steady_clock::now() + spin_time;
    for (;;) {
      for (int i = 0; i < 32; ++i) {
        if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        __asm__ volatile("yield");
#endif
      }
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::yield();
    }
  }

  void take_blocks() {
    for (;;) {
      const unsigned int b = next_.fetch_add(1);
      if (b >= blocks_) return;
      body_(context_, b);
    }
  }

  void work() {
    unsigned long seen = 0;
    for (;;) {
      const auto launched = [&] {
        return stopping_.load(std::memory_order_acquire) || generation_.load(std::memory_order_acquire) != seen;
      };
      if (!spin_wait(launched)) {
        std::unique_lock<std::mutex> guard(lock_);
        ++sleeping_;
        wake_.wait(guard, launched);
        --sleeping_;
      }
      if (stopping_.load(std::memory_order_acquire)) return;
      // One read of the word: the launch it names and whether this worker helps with it. A
      // worker that does not help is not waited for, and may see a later launch's word next.
      seen = generation_.load(std::memory_order_acquire);
      if (static_cast<unsigned long>(member_place) > (seen & helper_mask)) continue;
      take_blocks();
      if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Under the lock: the launching thread may be between its last look and its wait.
        std::lock_guard<std::mutex> guard(lock_);
        done_.notify_one();
      }
    }
  }

  std::vector<std::thread> workers_;
  std::mutex launch_lock_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // Written under lock_ (so that a sleeper's wait cannot miss them), read without it.
  std::atomic<bool> stopping_{false};
  // The launches so far, shifted up by helper_bits, and the number of workers
  // that help with the latest (workers 1 to that number), in one word that a
  // worker reads at once.
  static constexpr int helper_bits = 16;
  static constexpr unsigned long helper_mask = (1ul << helper_bits) - 1;
  static_assert(max_pool_members <= (1l << helper_bits), "the helper count fits its bits");
  std::atomic<unsigned long> generation_{0};
  std::atomic<int> busy_{0};
  int sleeping_ = 0;  // workers waiting on wake_ (under lock_)
  block_function body_ = nullptr;
  void* context_ = nullptr;
  unsigned int blocks_ = 0;
  std::atomic<unsigned int> next_{0};
};

pool& the_pool() {
  static pool p(configured_members());
  return p;
}

}  // namespace

int pool_size() { return the_pool().members(); }

int pool_member() { return member_place; }

void run_blocks(unsigned int blocks, block_function body, void* context) { the_pool().run(blocks, body, context); }

}  // namespace cuda_standin
