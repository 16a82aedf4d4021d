// SPDX-License-Identifier: GPL-3.0-or-later
// A sequential step over blocks in index order, fed by the tasks of a ParallelFor as they finish
// the blocks, which a failing task or step abandons as a whole, and a cancel of the command too.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <utility>

#include "engine/run_control.h"
#include "engine/thread_pool.h"

namespace varento {

/// The step runs on blocks 0, 1, 2, ... in order, on whichever thread marks a block ready while no
/// other thread runs it, so that no thread waits for another. A task may wait for the step to pass
/// an earlier block, which then lets it reuse that block's memory.
/// The first exception of a task or of the step abandons the ring: every wait ends, no further step
/// and no further task starts, and ParallelFor rethrows that exception once its tasks have returned.
/// The control of the command that creates the ring (engine/run_control.h) is checked before each
/// task and each step, a cancel failing the ring with Cancelled, and hears of each block passed.
template <class Step>
class OrderedRing {
 public:
  OrderedRing(std::size_t blocks, Step step)
      : ready_(new std::atomic<int>[blocks]),
        done_(new std::atomic<int>[blocks]),
        count_(blocks),
        step_(std::move(step)) {
    for (std::size_t k = 0; k < blocks; ++k) {
      ready_[k].store(0, std::memory_order_relaxed);
      done_[k].store(kWaiting, std::memory_order_relaxed);
    }
  }

  /// Runs task(i) for every i in [0, count) on `pool` as ThreadPool::ParallelFor does; once every
  /// task has returned, the step has run on every block marked ready, or the first failure is
  /// rethrown. Ready and WaitFor are for these tasks.
  template <class Task>
  void ParallelFor(ThreadPool& pool, std::size_t count, Task&& task) {
    try {
      pool.ParallelFor(count, [&](std::size_t i) {
        if (failed_.load(std::memory_order_relaxed)) return;
        try {
          if (control_.CancelRequested()) throw Cancelled{};
          task(i);
        } catch (const Abandoned&) {
          // An earlier failure ended the wait; that failure is the one to report.
        } catch (...) {
          Fail(std::current_exception());
          throw;
        }
      });
    } catch (...) {
      if (!failure_) throw;
    }
    if (failure_) std::rethrow_exception(failure_);
  }

  /// Marks block k ready, and runs the step on it and the ready blocks after it unless another
  /// thread does.
  void Ready(std::size_t k) {
    ready_[k].store(1);
    // Sequentially consistent throughout: a block marked while another thread holds the ring is
    // seen by that thread's check after it lets go. A throwing step keeps the ring held.
    for (;;) {
      if (running_.exchange(true)) return;
      std::size_t next = next_;
      while (next < count_ && ready_[next].load() && !failed_.load()) {
        if (control_.CancelRequested()) throw Cancelled{};
        step_(next);
        done_[next].store(kPassed);
        done_[next].notify_all();
        ++next;
        control_.Passed(next, count_);
      }
      next_ = next;
      running_.store(false);
      if (next == count_ || failed_.load() || !ready_[next].load()) return;
    }
  }

  /// Returns once the step has run on block k, a block handed out before the caller's; throws out
  /// of the task, which ParallelFor then ends quietly, when the ring was abandoned.
  void WaitFor(std::size_t k) {
    done_[k].wait(kWaiting);
    if (done_[k].load() != kPassed) throw Abandoned{};
  }

 private:
  struct Abandoned {};
  static constexpr int kWaiting = 0;
  static constexpr int kPassed = 1;
  static constexpr int kAbandoned = 2;

  // Records the first failure and ends every wait for a block the step has not passed.
  void Fail(std::exception_ptr failure) {
    if (failed_.exchange(true)) return;
    failure_ = std::move(failure);
    for (std::size_t k = 0; k < count_; ++k) {
      int waiting = kWaiting;
      if (done_[k].compare_exchange_strong(waiting, kAbandoned)) done_[k].notify_all();
    }
  }

  // int rather than bool: waiting on them is a futex on their own address.
  std::unique_ptr<std::atomic<int>[]> ready_;
  std::unique_ptr<std::atomic<int>[]> done_;
  std::size_t count_;
  Step step_;
  StepControl control_;
  std::atomic<bool> running_{false};
  std::size_t next_ = 0;  // read and written only by the thread that holds running_
  std::atomic<bool> failed_{false};
  std::exception_ptr failure_;  // written once, by the thread that sets failed_
};

}  // namespace varento
