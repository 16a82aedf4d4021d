// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "engine/ordered_ring.h"
#include "engine_test_support.h"

namespace varento {
namespace {

TEST(ThreadPool, runs_every_task_once_at_any_thread_count) {
  for (const int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    ThreadPool pool(threads);
    EXPECT_EQ(pool.ThreadCount(), threads);
    for (const std::size_t count : {0, 1, 2, 1000}) {
      std::vector<std::atomic<int>> runs(count);
      pool.ParallelFor(count, [&](std::size_t i) { ++runs[i]; });
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
    }
  }
}

// Workers start as a loop needs them: one per task beyond the calling thread's, up to the size;
// a pool of one thread starts none.
TEST(ThreadPool, starts_only_the_workers_its_loops_need) {
  struct Case {
    int threads;
    std::size_t tasks;
    int workers;
  };
  for (const Case c : {Case{1, 1000, 0}, Case{8, 1, 0}, Case{8, 3, 2}, Case{8, 1000, 7}, Case{3, 1000, 2}}) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.tasks << " tasks");
    ThreadPool pool(c.threads);
    EXPECT_EQ(pool.StartedWorkers(), 0);
    std::atomic<std::size_t> runs{0};
    pool.ParallelFor(c.tasks, [&](std::size_t) { ++runs; });
    EXPECT_EQ(runs.load(), c.tasks);
    EXPECT_EQ(pool.StartedWorkers(), c.workers);
    // A smaller loop keeps the workers started, and wakes only those it needs.
    pool.ParallelFor(2, [&](std::size_t) { ++runs; });
    EXPECT_EQ(pool.StartedWorkers(), std::max(c.workers, std::min(c.threads - 1, 1)));
  }
}

TEST(ThreadPool, spreads_tasks_over_its_threads_and_can_be_resized) {
  ThreadPool pool(4);
  std::mutex mutex;
  std::vector<std::thread::id> seen;
  // Each task waits for the others to start, so all four threads must take one.
  std::atomic<int> started{0};
  pool.ParallelFor(4, [&](std::size_t) {
    ++started;
    while (started.load() < 4) std::this_thread::yield();
    std::lock_guard lock(mutex);
    seen.push_back(std::this_thread::get_id());
  });
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()) - seen.begin(), 4);

  pool.SetThreadCount(2);
  EXPECT_EQ(pool.ThreadCount(), 2);
  pool.SetThreadCount(0);
  EXPECT_EQ(pool.ThreadCount(), AvailableCores());
}

TEST(ThreadPool, rethrows_the_first_exception_and_hands_out_no_more_tasks) {
  ThreadPool pool(3);
  std::atomic<std::size_t> highest{0};
  // All 10000 tasks would take a second: the throw stops them after a few.
  EXPECT_THROW(pool.ParallelFor(10000,
                                [&](std::size_t i) {
                                  std::size_t h = highest.load();
                                  while (i > h && !highest.compare_exchange_weak(h, i)) {
                                  }
                                  if (i == 10) throw std::runtime_error("task 10");
                                  std::this_thread::sleep_for(std::chrono::microseconds(300));
                                }),
               std::runtime_error);
  EXPECT_LT(highest.load(), 1000u);
  // The pool keeps working afterwards.
  std::atomic<int> runs{0};
  pool.ParallelFor(50, [&](std::size_t) { ++runs; });
  EXPECT_EQ(runs.load(), 50);
}

TEST(ThreadPool, a_call_from_inside_a_task_runs_in_order_on_that_thread) {
  ThreadPool pool(3);
  std::vector<std::vector<std::size_t>> inner(6);
  pool.ParallelFor(6, [&](std::size_t i) {
    const std::thread::id here = std::this_thread::get_id();
    pool.ParallelFor(5, [&](std::size_t j) {
      EXPECT_EQ(std::this_thread::get_id(), here);
      inner[i].push_back(j);
    });
  });
  for (const auto& order : inner) EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

// Tasks that wait for each other, so that each of the pool's threads takes one; each records its
// thread's index.
std::vector<int> IndicesOfOneTaskEach(ThreadPool& pool) {
  const int threads = pool.ThreadCount();
  std::mutex mutex;
  std::vector<int> indices;
  std::atomic<int> started{0};
  pool.ParallelFor(static_cast<std::size_t>(threads), [&](std::size_t) {
    ++started;
    while (started.load() < threads) std::this_thread::yield();
    std::lock_guard lock(mutex);
    indices.push_back(pool.WorkerIndex());
  });
  std::sort(indices.begin(), indices.end());
  return indices;
}

TEST(ThreadPool, each_thread_of_a_loop_has_an_index_of_its_own) {
  ThreadPool pool(4);
  EXPECT_EQ(pool.WorkerIndex(), 0);
  EXPECT_EQ(IndicesOfOneTaskEach(pool), (std::vector<int>{0, 1, 2, 3}));
  // A nested loop, and a loop of another pool, give indices of their own pool, and the outer task's
  // index holds again after them.
  ThreadPool other(2);
  std::vector<std::vector<int>> nested(8);
  std::vector<std::vector<int>> ofOther(8);
  std::vector<int> outer(8);
  std::vector<int> after(8);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> callerIsZero{true};
  pool.ParallelFor(8, [&](std::size_t i) {
    outer[i] = pool.WorkerIndex();
    if (std::this_thread::get_id() == caller && outer[i] != 0) callerIsZero = false;
    pool.ParallelFor(3, [&](std::size_t) { nested[i].push_back(pool.WorkerIndex()); });
    std::mutex mutex;
    other.ParallelFor(50, [&](std::size_t) {
      std::lock_guard lock(mutex);
      ofOther[i].push_back(other.WorkerIndex());
    });
    after[i] = pool.WorkerIndex();
  });
  EXPECT_TRUE(callerIsZero.load());
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(outer[i], 0);
    EXPECT_LT(outer[i], 4);
    for (const int index : nested[i]) EXPECT_EQ(index, outer[i]);
    for (const int index : ofOther[i]) EXPECT_TRUE(index == 0 || index == 1) << index;
    EXPECT_EQ(after[i], outer[i]);
  }
}

#if defined(__GLIBC__)
int MallocArenas() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  malloc_info(0, stream);
  std::fclose(stream);
  const std::string info(text, size);
  std::free(text);
  int arenas = 0;
  for (std::size_t at = info.find("<heap nr="); at != std::string::npos; at = info.find("<heap nr=", at + 1)) ++arenas;
  return arenas;
}
#endif

int ThreadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// In a new process: the shared pool takes the size set before its first use and starts its
// workers as its loops need them, never more than that size; the threads that allocate at once
// share that many malloc arenas, which would each keep address space.
TEST(SharedThreadPool, starts_at_the_configured_size_and_caps_the_malloc_arenas) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto check = [] {
    const int before = ThreadsOfThisProcess();
    ConfigureSharedThreadPool(3);
    const auto expect = [&](int workers) {
      if (SharedThreadPool().ThreadCount() != 3 || ThreadsOfThisProcess() != before + workers) {
        std::cerr << "threads: " << SharedThreadPool().ThreadCount() << " in the pool, " << ThreadsOfThisProcess();
        std::_Exit(1);
      }
    };
    expect(0);
    SharedThreadPool().ParallelFor(2, [](std::size_t) {});
    expect(1);
    SharedThreadPool().ParallelFor(100, [](std::size_t) {});
    expect(2);
#if defined(__GLIBC__)
    std::latch allocated(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        void* block = std::malloc(1000);
        allocated.arrive_and_wait();
        std::free(block);
      });
    }
    for (std::thread& thread : threads) thread.join();
    if (MallocArenas() > 3) {
      std::cerr << MallocArenas() << " malloc arenas";
      std::_Exit(1);
    }
#endif
    std::cerr << "ok";
    std::cerr.flush();
    std::_Exit(0);
  };
  EXPECT_EXIT(check(), testing::ExitedWithCode(0), "^ok$");
}

TEST(OrderedRing, runs_the_step_in_order_whatever_order_the_blocks_finish_in) {
  for (const int threads : {1, 2, 5}) {
    SCOPED_TRACE(threads);
    ThreadPool pool(threads);
    constexpr std::size_t kBlocks = 2000;
    std::vector<std::size_t> order;  // only the stage appends: no lock
    OrderedRing stage(kBlocks, [&](std::size_t k) { order.push_back(k); });
    // Blocks finish out of order: each odd task marks its own block and then the one before it.
    stage.ParallelFor(pool, kBlocks, [&](std::size_t i) {
      if (i % 2 == 0) return;
      stage.Ready(i);
      stage.Ready(i - 1);
    });
    ASSERT_EQ(order.size(), kBlocks);
    for (std::size_t k = 0; k < kBlocks; ++k) ASSERT_EQ(order[k], k);
  }
}

// A task or the step that throws after a while, with later tasks waiting for the step to pass its
// block: the waits end, the step runs on no later block, and the caller gets that exception.
TEST(OrderedRing, a_slow_failure_ends_every_wait_and_reaches_the_caller) {
  constexpr std::size_t kBlocks = 200;
  constexpr std::size_t kSlots = 2;  // a task reuses the memory of the block kSlots before its own
  constexpr std::size_t kFailing = 3;
  const auto fail = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    throw std::runtime_error("block 3 failed");
  };
  for (const int threads : {1, 2, AvailableCores()}) {
    for (const bool inStep : {false, true}) {
      SCOPED_TRACE(std::to_string(threads) + (inStep ? " threads, the step fails" : " threads, a task fails"));
      ThreadPool pool(threads);
      std::vector<std::size_t> stepped;  // only the step appends: no lock
      std::atomic<std::size_t> started{0};
      std::string message;
      test::WithinDeadline(std::chrono::seconds(30), [&] {
        OrderedRing ring(kBlocks, [&](std::size_t k) {
          stepped.push_back(k);
          if (inStep && k == kFailing) fail();
        });
        try {
          ring.ParallelFor(pool, kBlocks, [&](std::size_t k) {
            ++started;
            if (k >= kSlots) ring.WaitFor(k - kSlots);
            if (!inStep && k == kFailing) fail();
            ring.Ready(k);
          });
        } catch (const std::runtime_error& e) {
          message = e.what();
        }
      });
      EXPECT_EQ(message, "block 3 failed");
      std::vector<std::size_t> passed;
      for (std::size_t k = 0; k < kFailing + (inStep ? 1 : 0); ++k) passed.push_back(k);
      EXPECT_EQ(stepped, passed);
      EXPECT_LE(started.load(), kFailing + kSlots + static_cast<std::size_t>(threads));
    }
  }
}

}  // namespace
}  // namespace varento
