#include "engine/thread_pool.h"

#include <algorithm>
#include <cassert>
#include <system_error>
#include <utility>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace varento {

namespace {

// The pool whose tasks the current thread runs, and its index there. Trivial, so that no thread
// registers a destructor for it.
struct Current {
  const ThreadPool* pool;
  int index;
};
constinit thread_local Current current{nullptr, 0};

}  // namespace

int AvailableCores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

ThreadPool::ThreadPool(int threads) { Start(threads); }

ThreadPool::~ThreadPool() { Stop(); }

void ThreadPool::SetThreadCount(int threads) {
  assert(!busy_.load());
  Stop();
  Start(threads);
}

void ThreadPool::Start(int threads) {
  if (threads <= 0) threads = AvailableCores();
  stopping_ = false;
  for (int i = 1; i < threads; ++i) {
    try {
      workers_.emplace_back([this, seen = generation_, i] { Work(seen, i); });
    } catch (const std::system_error&) {
      break;  // the threads created so far do the work
    }
  }
}

void ThreadPool::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

int ThreadPool::WorkerIndex() const { return current.pool == this ? current.index : 0; }

void ThreadPool::Work(std::uint64_t seen, int index) {
  current = {this, index};
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    Drain();
    std::lock_guard lock(mutex_);
    if (--active_ == 0) done_.notify_one();
  }
}

void ThreadPool::Drain() {
  for (;;) {
    const std::size_t i = next_.fetch_add(1);
    if (i >= count_) return;
    try {
      call_(context_, i);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      next_.store(count_);
    }
  }
}

void ThreadPool::Run(std::size_t count, Call call, void* context) {
  bool idle = false;
  if (count <= 1 || workers_.empty() || !busy_.compare_exchange_strong(idle, true)) {
    for (std::size_t i = 0; i < count; ++i) call(context, i);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    count_ = count;
    call_ = call;
    context_ = context;
    next_.store(0);
    failure_ = nullptr;
    active_ = workers_.size();
    ++generation_;
  }
  wake_.notify_all();
  const Current outer = std::exchange(current, {this, 0});
  Drain();
  current = outer;
  std::exception_ptr failure;
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return active_ == 0; });
    failure = std::exchange(failure_, nullptr);
  }
  busy_.store(false);
  if (failure) std::rethrow_exception(failure);
}

namespace {

std::atomic<int> sharedThreads{0};
std::atomic<bool> sharedStarted{false};

// The shared pool's thread count, with the malloc arenas capped at it.
int SharedThreadCount() {
  int threads = sharedThreads.load();
  if (threads <= 0) threads = AvailableCores();
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, threads);
#endif
  return threads;
}

}  // namespace

ThreadPool& SharedThreadPool() {
  static ThreadPool pool((sharedStarted.store(true), SharedThreadCount()));
  return pool;
}

void ConfigureSharedThreadPool(int threads) {
  sharedThreads.store(threads);
  if (!sharedStarted.load()) return;
  const int count = SharedThreadCount();
  if (SharedThreadPool().ThreadCount() != count) SharedThreadPool().SetThreadCount(count);
}

}  // namespace varento
