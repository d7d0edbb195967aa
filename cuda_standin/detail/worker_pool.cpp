// Worker pool of the runtime stand-in (run_blocks and pool_size of launch.hpp).
//
// The pool is started at the first launch with pool_size() - 1 workers; the
// launching thread is the last member. A launch publishes its block range and
// every member takes the next block from an atomic counter until none is
// left. The launching thread returns only when every taken block has finished.
#include "cuda_standin/launch.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace cuda_standin {
namespace {

int configured_pool_size() {
  if (const char* env = std::getenv("RUVIDEZ_HOST_THREADS")) {
    const int n = std::atoi(env);
    if (n >= 1) return n;
  }
  const unsigned int hc = std::thread::hardware_concurrency();
  return hc == 0 ? 1 : static_cast<int>(hc);
}

class pool {
 public:
  explicit pool(int members) {
    for (int i = 1; i < members; ++i) workers_.emplace_back([this] { work(); });
  }

  ~pool() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
  }

  void run(unsigned int blocks, block_function body, void* context) {
    std::lock_guard<std::mutex> one_grid(launch_lock_);
    if (workers_.empty() || blocks == 1) {
      for (unsigned int b = 0; b < blocks; ++b) body(context, b);
      return;
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      body_ = body;
      context_ = context;
      blocks_ = blocks;
      next_.store(0);
      busy_ = static_cast<int>(workers_.size());
      ++generation_;
    }
    wake_.notify_all();
    take_blocks();
    std::unique_lock<std::mutex> guard(lock_);
    done_.wait(guard, [this] { return busy_ == 0; });
  }

 private:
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
      {
        std::unique_lock<std::mutex> guard(lock_);
        wake_.wait(guard, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
      }
      take_blocks();
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (--busy_ == 0) done_.notify_one();
      }
    }
  }

  std::vector<std::thread> workers_;
  std::mutex launch_lock_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  bool stopping_ = false;
  unsigned long generation_ = 0;
  int busy_ = 0;
  block_function body_ = nullptr;
  void* context_ = nullptr;
  unsigned int blocks_ = 0;
  std::atomic<unsigned int> next_{0};
};

pool& the_pool() {
  static pool p(configured_pool_size());
  return p;
}

}  // namespace

int pool_size() { return configured_pool_size(); }

void run_blocks(unsigned int blocks, block_function body, void* context) { the_pool().run(blocks, body, context); }

}  // namespace cuda_standin
