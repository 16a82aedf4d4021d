// SPDX-License-Identifier: GPL-3.0-or-later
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

ThreadPool::ThreadPool(int threads) : threads_(threads > 0 ? threads : AvailableCores()) {}

ThreadPool::~ThreadPool() { Stop(); }

void ThreadPool::SetThreadCount(int threads) {
  assert(!busy_.load());
  Stop();
  threads_ = threads > 0 ? threads : AvailableCores();
}

int ThreadPool::StartedWorkers() const { return static_cast<int>(workers_.size()); }

void ThreadPool::StartWorkers(std::size_t wanted) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  while (workers_.size() < wanted) {
    const int index = static_cast<int>(workers_.size()) + 1;
    try {
      workers_.emplace_back([this, index] { Work(index); });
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

void ThreadPool::Work(int index) {
  current = {this, index};
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || seats_ > 0; });
      if (stopping_) return;
      --seats_;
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
  if (count <= 1 || threads_ == 1 || !busy_.compare_exchange_strong(idle, true)) {
    for (std::size_t i = 0; i < count; ++i) call(context, i);
    return;
  }
  // One worker for each task beyond the calling thread's first, woken alone.
  const std::size_t wanted = std::min(count - 1, static_cast<std::size_t>(threads_ - 1));
  if (workers_.size() < wanted) StartWorkers(wanted);
  const std::size_t helpers = std::min(wanted, workers_.size());
  {
    std::lock_guard lock(mutex_);
    count_ = count;
    call_ = call;
    context_ = context;
    next_.store(0);
    failure_ = nullptr;
    active_ = helpers;
    seats_ = helpers;
  }
  if (helpers == workers_.size()) {
    wake_.notify_all();
  } else {
    for (std::size_t i = 0; i < helpers; ++i) wake_.notify_one();
  }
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
  // Left to the end of the process, whose exit then joins no thread.
  static ThreadPool& pool = *new ThreadPool((sharedStarted.store(true), SharedThreadCount()));
  return pool;
}

void ConfigureSharedThreadPool(int threads) {
  sharedThreads.store(threads);
  if (!sharedStarted.load()) return;
  const int count = SharedThreadCount();
  if (SharedThreadPool().ThreadCount() != count) SharedThreadPool().SetThreadCount(count);
}

}  // namespace varento
