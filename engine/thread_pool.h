// SPDX-License-Identifier: GPL-3.0-or-later
// The worker threads every command shares: ParallelFor runs a loop of independent tasks on them
// (engine/ordered_ring.h adds a sequential step over blocks as the tasks finish them).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace varento {

/// The processors this process may run on (at least 1).
int AvailableCores();

class ThreadPool {
 public:
  /// `threads` counts the calling thread; 0 means AvailableCores(). No worker starts until a
  /// ParallelFor needs it.
  explicit ThreadPool(int threads = 0);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  /// The most threads that take part in a ParallelFor, the calling one included.
  int ThreadCount() const { return threads_; }

  /// The worker threads started so far: as many as the largest ParallelFor has used, no more than
  /// ThreadCount() - 1, fewer when the system does not create them all.
  int StartedWorkers() const;

  /// Sets ThreadCount() to `threads` (0: AvailableCores()), stopping the workers started so far.
  /// Not during a ParallelFor.
  void SetThreadCount(int threads);

  /// Within a task of this pool: the index, in [0, ThreadCount()), of the thread that runs it, unique
  /// among the threads running tasks of one ParallelFor (the calling thread is 0), so that a caller
  /// can hand each of them a buffer of its own.
  int WorkerIndex() const;

  /// Runs task(i) for every i in [0, count) on the calling thread and at most count - 1 workers,
  /// started as needed, handing the indices out in increasing order, and returns once every task has returned. The
  /// first exception a task throws is rethrown here; no index is handed out after it. A call made while another
  /// ParallelFor of this pool runs (from a task, or from another thread) runs its tasks in order on
  /// the calling thread.
  template <class Task>
  void ParallelFor(std::size_t count, Task&& task) {
    using Stored = std::remove_reference_t<Task>;
    Run(
        count, [](void* context, std::size_t i) { (*static_cast<Stored*>(context))(i); },
        const_cast<void*>(static_cast<const void*>(&task)));
  }

 private:
  using Call = void (*)(void*, std::size_t);
  void Run(std::size_t count, Call call, void* context);
  void StartWorkers(std::size_t wanted);
  void Stop();
  void Work(int index);
  void Drain();

  int threads_ = 1;
  std::vector<std::thread> workers_;
  std::atomic<bool> busy_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // The job of the running ParallelFor, set under mutex_; `seats_` workers may still join it.
  std::size_t seats_ = 0;
  bool stopping_ = false;
  std::size_t active_ = 0;
  std::size_t count_ = 0;
  Call call_ = nullptr;
  void* context_ = nullptr;
  std::atomic<std::size_t> next_{0};
  std::exception_ptr failure_;
};

/// The pool every command uses, created on first use with the threads ConfigureSharedThreadPool
/// set, or one per available processor, and never destroyed, so that exit waits for no worker. It also caps the C
/// library's malloc arenas at that count, each of which would otherwise keep address space of its own.
ThreadPool& SharedThreadPool();

/// The threads of the shared pool (0: AvailableCores()), set before its first use so that it starts
/// no more workers than that; later, it resizes the pool. Called before any other thread uses the pool.
void ConfigureSharedThreadPool(int threads);

}  // namespace varento
