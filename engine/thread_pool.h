// The worker threads every command shares: ParallelFor runs a loop of independent tasks on them,
// and OrderedStage runs a sequential step over blocks as the tasks finish them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace varento {

/// The processors this process may run on (at least 1).
int AvailableCores();

class ThreadPool {
 public:
  /// `threads` counts the calling thread; 0 means AvailableCores().
  explicit ThreadPool(int threads = 0);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  /// The threads that take part in a ParallelFor, the calling one included: fewer than asked when
  /// the system does not create them all.
  int ThreadCount() const { return static_cast<int>(workers_.size()) + 1; }

  /// Replaces the workers by threads - 1 new ones (0: AvailableCores()). Not during a ParallelFor.
  void SetThreadCount(int threads);

  /// Runs task(i) for every i in [0, count) on the workers and the calling thread, handing the
  /// indices out in increasing order, and returns once every task has returned. The first exception
  /// a task throws is rethrown here; no index is handed out after it. A call made while another
  /// ParallelFor of this pool runs (from a task, or from another thread) runs its tasks in order on
  /// the calling thread.
  template <class Task>
  void ParallelFor(std::size_t count, Task&& task) {
    using Stored = std::remove_reference_t<Task>;
    Run(count, [](void* context, std::size_t i) { (*static_cast<Stored*>(context))(i); },
        const_cast<void*>(static_cast<const void*>(&task)));
  }

 private:
  using Call = void (*)(void*, std::size_t);
  void Run(std::size_t count, Call call, void* context);
  void Start(int threads);
  void Stop();
  void Work(std::uint64_t seen);
  void Drain();

  std::vector<std::thread> workers_;
  std::atomic<bool> busy_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // The job of the running ParallelFor; set under mutex_ before generation_ changes.
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  std::size_t active_ = 0;
  std::size_t count_ = 0;
  Call call_ = nullptr;
  void* context_ = nullptr;
  std::atomic<std::size_t> next_{0};
  std::exception_ptr failure_;
};

/// The pool every command uses, created on first use with one thread per available processor.
ThreadPool& SharedThreadPool();

/// A sequential step over blocks 0, 1, 2, ... in order, run by whichever thread marks a block
/// ready while no other thread runs it, so that no thread waits for another. Once every block is
/// marked and every Ready call has returned, the step has run on all of them.
/// A task may also wait for the step to pass an earlier block, which then lets it reuse that
/// block's memory.
template <class Step>
class OrderedStage {
 public:
  OrderedStage(std::size_t count, Step step)
      : ready_(new std::atomic<int>[count]), done_(new std::atomic<int>[count]), count_(count), step_(step) {
    for (std::size_t k = 0; k < count; ++k) {
      ready_[k].store(0, std::memory_order_relaxed);
      done_[k].store(0, std::memory_order_relaxed);
    }
  }

  void Ready(std::size_t k) {
    ready_[k].store(1);
    // Sequentially consistent throughout: a block marked while another thread holds the stage is
    // seen by that thread's check after it lets go.
    for (;;) {
      if (running_.exchange(true)) return;
      std::size_t next = next_;
      while (next < count_ && ready_[next].load()) {
        step_(next);
        done_[next].store(1);
        done_[next].notify_all();
        ++next;
      }
      next_ = next;
      running_.store(false);
      if (next == count_ || !ready_[next].load()) return;
    }
  }

  /// Returns once the step has run on block k. Only for a block handed out before the caller's.
  void WaitFor(std::size_t k) { done_[k].wait(0); }

 private:
  // int rather than bool: waiting on them is a futex on their own address.
  std::unique_ptr<std::atomic<int>[]> ready_;
  std::unique_ptr<std::atomic<int>[]> done_;
  std::size_t count_;
  Step step_;
  std::atomic<bool> running_{false};
  std::size_t next_ = 0;  // read and written only by the thread that holds running_
};

}  // namespace varento
