// Result outputs open at once: each one keeps its own temporary file through commits, failures
// and an ending signal; the texts of the system's error reasons.
#include "files/platform_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file_test_support.h"

namespace varento {
namespace {

class PlatformFileTest : public testing::InTemporaryDirectory {
 protected:
  static std::unique_ptr<ResultOutput> Open(const std::string& path, const std::string& content) {
    auto output = std::make_unique<ResultOutput>(path, TargetLink::Follow);
    output->Write(content.data(), content.size());
    return output;
  }

  // Runs `body`, which raises SIGTERM, in a child: whether the child ended by that signal.
  static bool EndsBySigterm(const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
      try {
        body();
      } catch (...) {
      }
      ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
  }

  static bool PipeSignalIgnored() {
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    return current.sa_handler == SIG_IGN;
  }
};

// Two outputs open at once, one closed (committed or dropped) before the other commits.
TEST_F(PlatformFileTest, outputs_open_at_once_each_commit_their_own_content) {
  struct Case {
    const char* name;
    bool firstCommits;
    bool firstClosesFirst;
  };
  const Case cases[] = {{"first commits, then second", true, true},
                        {"second commits, then first", true, false},
                        {"first dropped, then second commits", false, true},
                        {"second commits, then first dropped", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText("a.dat", "old a");
    WriteText("b.dat", "old b");
    auto first = Open("a.dat", "new a");
    auto second = Open("b.dat", "new b");
    auto closeFirst = [&] {
      if (c.firstCommits) first->Commit();
      first.reset();
    };
    if (c.firstClosesFirst) closeFirst();
    EXPECT_TRUE(PipeSignalIgnored());
    second->Commit();
    second.reset();
    if (!c.firstClosesFirst) closeFirst();
    EXPECT_EQ(ReadText("a.dat"), c.firstCommits ? "new a" : "old a");
    EXPECT_EQ(ReadText("b.dat"), "new b");
    EXPECT_EQ(FileCount(), 2u);
    EXPECT_FALSE(PipeSignalIgnored());
  }
}

// More outputs at once than the signal handler has room for: the ones beyond still write and commit.
TEST_F(PlatformFileTest, outputs_beyond_those_the_signal_handler_knows_still_commit) {
  std::vector<std::unique_ptr<ResultOutput>> outputs;
  for (int k = 0; k < 10; ++k) outputs.push_back(Open("f" + std::to_string(k) + ".dat", std::to_string(k)));
  for (int k = 9; k >= 0; --k) outputs[k]->Commit();
  outputs.clear();
  for (int k = 0; k < 10; ++k) EXPECT_EQ(ReadText("f" + std::to_string(k) + ".dat"), std::to_string(k)) << k;
  EXPECT_EQ(FileCount(), 10u);
}

// An ending signal while several outputs are open, or after some have closed, removes every
// temporary file still open and leaves each target as it was or as it was committed.
TEST_F(PlatformFileTest, an_ending_signal_removes_the_temporary_file_of_every_open_output) {
  struct Case {
    const char* name;
    int outputs;
    int committed;  // the first ones, committed before the signal
    int dropped;    // the next ones, dropped before the signal
  };
  const Case cases[] = {{"two open", 2, 0, 0},
                        {"the first committed", 2, 1, 0},
                        {"the first dropped", 2, 0, 1},
                        {"eight open, two committed, three dropped", 8, 2, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int k = 0; k < c.outputs; ++k) WriteText("f" + std::to_string(k) + ".dat", "old");
    EXPECT_TRUE(EndsBySigterm([&] {
      std::vector<std::unique_ptr<ResultOutput>> outputs;
      for (int k = 0; k < c.outputs; ++k) outputs.push_back(Open("f" + std::to_string(k) + ".dat", "new"));
      for (int k = 0; k < c.committed; ++k) outputs[k]->Commit();
      for (int k = c.committed; k < c.committed + c.dropped; ++k) outputs[k].reset();
      std::raise(SIGTERM);
    }));
    EXPECT_EQ(FileCount(), static_cast<std::size_t>(c.outputs));
    for (int k = 0; k < c.outputs; ++k)
      EXPECT_EQ(ReadText("f" + std::to_string(k) + ".dat"), k < c.committed ? "new" : "old") << k;
  }
}

// Outputs written from several threads at once, many times over, as worker threads would.
TEST_F(PlatformFileTest, outputs_on_several_threads_commit_their_own_content) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      const std::string path = "t" + std::to_string(t) + ".dat";
      try {
        for (int round = 0; round < kRounds; ++round) {
          auto output = Open(path, path + " " + std::to_string(round));
          if (round % 3 != 2) output->Commit();
        }
      } catch (const std::exception& e) {
        failures[t] = e.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  for (int t = 0; t < kThreads; ++t) {
    const std::string path = "t" + std::to_string(t) + ".dat";
    EXPECT_EQ(ReadText(path), path + " " + std::to_string(kRounds - 1));
  }
  EXPECT_EQ(FileCount(), static_cast<std::size_t>(kThreads));
}

// Errors without a Spanish reason of their own show the system's text, as the C library words it.
TEST_F(PlatformFileTest, error_reasons_without_a_spanish_text_are_the_system_ones) {
  const std::pair<int, const char*> cases[] = {{ENAMETOOLONG, "File name too long"}, {EEXIST, "File exists"},
                                               {ENXIO, "No such device or address"}, {EPIPE, "Broken pipe"},
                                               {EINVAL, "Invalid argument"},         {4000, "Unknown error 4000"}};
  for (const auto& [error, text] : cases) EXPECT_EQ(ErrorReason(error), text) << error;
  EXPECT_EQ(ErrorReason(ENOSPC), "no queda espacio en el disco");
}

}  // namespace
}  // namespace varento
