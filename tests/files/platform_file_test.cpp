// SPDX-License-Identifier: GPL-3.0-or-later
// Result outputs open at once: each one keeps its own temporary file through commits, failures
// and an ending signal; outputs put in place together; ranges written at offsets; which names are
// one file; the texts of the system's error reasons.
#include "files/platform_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/user_error.h"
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

// Ranges written at their offsets from several threads, in no order, with space claimed ahead.
TEST_F(PlatformFileTest, ranges_written_at_offsets_on_several_threads_make_one_content) {
  constexpr std::size_t kPieces = 96;
  constexpr std::size_t kPiece = 40'000;
  std::string content(kPieces * kPiece - 7, ' ');
  std::mt19937 random(5);
  for (char& c : content) c = static_cast<char>('a' + random() % 26);
  WriteText("x.dat", "old");
  {
    ResultOutput output("x.dat", TargetLink::Follow);
    ASSERT_FALSE(output.Direct());
    output.Reserve(1);
    std::vector<std::thread> threads;
    std::vector<std::string> failures(4);
    for (std::size_t t = 0; t < failures.size(); ++t) {
      threads.emplace_back([&, t] {
        try {
          // Each thread from the end of the file backwards.
          for (std::size_t k = kPieces - 1 - t; k < kPieces; k -= failures.size()) {
            const std::size_t offset = k * kPiece;
            std::size_t taken = 0;
            output.WriteAt(static_cast<std::int64_t>(offset), content.data() + offset,
                           std::min(kPiece, content.size() - offset), taken);
            if (k < failures.size()) break;
          }
        } catch (const std::exception& e) {
          failures[t] = e.what();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    output.WrittenThrough(static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(output.Written(), static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(ReadText("x.dat"), "old");
    output.Commit();
  }
  EXPECT_TRUE(ReadText("x.dat") == content);
  // The space claimed past the end is not kept.
  struct stat info {};
  ASSERT_EQ(::stat("x.dat", &info), 0);
  EXPECT_LE(static_cast<std::size_t>(info.st_blocks) * 512, (content.size() + 4095) / 4096 * 4096 + 65536);
  EXPECT_EQ(FileCount(), 1u);
}

// A write at an offset that crosses a file-size limit tells how much the file took before it.
TEST_F(PlatformFileTest, a_write_at_an_offset_past_a_limit_fails_and_tells_what_was_taken) {
  std::string message;
  std::size_t taken = 99;
  std::size_t takenPast = 99;
  {
    ResultOutput output("x.dat", TargetLink::Follow);
    const testing::FileSizeLimit limit(100'000);
    const std::string text(1000, 'x');
    try {
      output.WriteAt(99'990, text.data(), text.size(), taken);
    } catch (const UserError& e) {
      message = e.what();
    }
    try {
      output.WriteAt(200'000, text.data(), text.size(), takenPast);
    } catch (const UserError&) {
    }
  }
  EXPECT_EQ(message, "No se pudo escribir el fichero «x.dat»: el fichero excede el tamaño permitido");
  EXPECT_EQ(taken, 10u);
  EXPECT_EQ(takenPast, 0u);
  EXPECT_EQ(FileCount(), 0u);
}

// Every error the file calls can meet has a Spanish reason; any other is named by its number.
TEST_F(PlatformFileTest, every_error_reason_is_spanish) {
  const std::pair<int, const char*> cases[] = {
      {ENOENT, "no existe"},
      {EACCES, "permiso denegado"},
      {EPERM, "permiso denegado"},
      {EROFS, "el sistema de ficheros es de solo lectura"},
      {ENOSPC, "no queda espacio en el disco"},
      {EDQUOT, "se ha superado la cuota de disco"},
      {EFBIG, "el fichero excede el tamaño permitido"},
      {EISDIR, "es una carpeta"},
      {ENOTDIR, "la ruta no es una carpeta"},
      {ENAMETOOLONG, "el nombre del fichero es demasiado largo"},
      {ELOOP, "demasiados enlaces simbólicos encadenados"},
      {EPIPE, "el programa que leía la tubería la ha cerrado"},
      {EIO, "error de entrada/salida"},
      {EEXIST, "ya existe"},
      {EXDEV, "está en otro sistema de ficheros"},
      {EMFILE, "el programa tiene abiertos demasiados ficheros"},
      {ENFILE, "el sistema tiene abiertos demasiados ficheros"},
      {EBUSY, "el fichero o el dispositivo está ocupado"},
      {ETXTBSY, "es un programa que se está ejecutando"},
      {EINVAL, "la operación no es válida para este fichero"},
      {EAGAIN, "el recurso no está disponible por ahora"},
      {EWOULDBLOCK, "el recurso no está disponible por ahora"},
      {EINTR, "la operación fue interrumpida por una señal"},
      {ENXIO, "no existe el dispositivo o la dirección"},
      {ENODEV, "no existe el dispositivo"},
      {EMLINK, "demasiados enlaces al fichero"},
      {ENOMEM, "no hay memoria suficiente"},
      {EOVERFLOW, "el fichero es demasiado grande"},
      {ESTALE, "el fichero remoto ya no está disponible"},
      {ECONNRESET, "la conexión se ha cerrado"},
      {ENOSYS, "el sistema no admite la operación"},
      {EOPNOTSUPP, "el sistema de ficheros no admite la operación"},
      {ENOTSUP, "el sistema de ficheros no admite la operación"},
      {4000, "error del sistema 4000"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(ErrorReason(error), text) << error;
}

// Two outputs put in place together; the second rename fails (its folder can no longer be
// written), so the first is undone: an earlier file comes back, a new one goes.
TEST_F(PlatformFileTest, a_failed_rename_of_a_commit_together_undoes_the_ones_before) {
  for (const bool earlierFirst : {true, false}) {
    SCOPED_TRACE(earlierFirst ? "the first had an earlier file" : "the first was new");
    EXPECT_EQ(AsOrdinaryUser([&]() -> std::string {
                std::filesystem::create_directory("a");
                std::filesystem::create_directory("b");
                if (earlierFirst) WriteText("a/x.dat", "old x");
                WriteText("b/y.dat", "old y");
                auto x = Open("a/x.dat", "new x");
                auto y = Open("b/y.dat", "new y");
                std::filesystem::permissions("b",
                                             std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
                std::string message;
                try {
                  ResultOutput* const both[] = {x.get(), y.get()};
                  ResultOutput::CommitTogether(both);
                } catch (const std::exception& e) {
                  message = e.what();
                }
                x.reset();
                y.reset();
                std::filesystem::permissions("b", std::filesystem::perms::owner_all);
                std::string outcome =
                    message + " | " + (earlierFirst ? ReadText("a/x.dat") : "") + " | " + ReadText("b/y.dat") + " | ";
                for (const auto& entry : std::filesystem::directory_iterator("a")) {
                  outcome += entry.path().filename().string() + " ";
                }
                std::filesystem::remove_all("a");
                std::filesystem::remove_all("b");
                return outcome;
              }),
              std::string("No se pudo escribir el fichero «b/y.dat»: permiso denegado | ") +
                  (earlierFirst ? "old x | old y | x.dat " : " | old y | "));
  }
}

// Outputs put in place together, some of them new, one a device: all of them take their content
// and no temporary file is left.
TEST_F(PlatformFileTest, a_commit_together_puts_every_output_in_place) {
  WriteText("a.dat", "old a");
  WriteText("c.dat", "old c");
  auto a = Open("a.dat", "new a");
  auto b = Open("b.dat", "new b");
  auto device = Open("/dev/null", "nothing");
  auto c = Open("c.dat", "new c");
  ResultOutput* const all[] = {a.get(), b.get(), device.get(), c.get()};
  ResultOutput::CommitTogether(all);
  EXPECT_EQ(ReadText("a.dat"), "new a");
  EXPECT_EQ(ReadText("b.dat"), "new b");
  EXPECT_EQ(ReadText("c.dat"), "new c");
  EXPECT_EQ(FileCount(), 3u);
}

// An ending signal that comes while two outputs are put in place together waits until both are:
// the pair is found both earlier or both new, never one of each, and no temporary file is left.
// The files are in memory (/dev/shm) where there is one, so that the renames take much of the time.
TEST_F(PlatformFileTest, an_ending_signal_never_splits_a_commit_together) {
  char pattern[] = "/dev/shm/varento-pair-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern) != nullptr ? std::filesystem::path(pattern) : dir_;
  const std::string x = (folder / "x.dat").string();
  const std::string y = (folder / "y.dat").string();
  std::mt19937 random(7);
  int split = 0;
  for (int trial = 0; trial < 300; ++trial) {
    WriteText(x, "0");
    WriteText(y, "0");
    const pid_t child = ::fork();
    if (child == 0) {
      for (int round = 1;; ++round) {
        auto first = Open(x, std::to_string(round));
        auto second = Open(y, std::to_string(round));
        ResultOutput* const both[] = {first.get(), second.get()};
        ResultOutput::CommitTogether(both);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 3000));
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << trial;
    split += ReadText(x) != ReadText(y);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2) << trial;
  }
  EXPECT_EQ(split, 0);
  if (folder != dir_) std::filesystem::remove_all(folder);
}

// Which pairs of names are one file to write.
TEST_F(PlatformFileTest, two_names_of_one_file_are_the_same_target) {
  WriteText("x.dat", "x");
  std::filesystem::create_directory("sub");
  std::filesystem::create_symlink("x.dat", "link.dat");
  std::filesystem::create_hard_link("x.dat", "hard.dat");
  std::filesystem::create_symlink("sub/new.dat", "dangling.dat");
  std::filesystem::create_symlink("other.dat", "ANS.dat");
  struct Case {
    const char* a;
    const char* b;
    TargetLink link;
    bool same;
  };
  const Case cases[] = {
      {"x.dat", "x.dat", TargetLink::Follow, true},
      {"x.dat", "./x.dat", TargetLink::Follow, true},
      {"sub/../x.dat", "x.dat", TargetLink::Follow, true},
      {"x.dat", "link.dat", TargetLink::Follow, true},
      {"x.dat", "hard.dat", TargetLink::Follow, true},
      {"new.dat", "./new.dat", TargetLink::Follow, true},
      {"dangling.dat", "sub/new.dat", TargetLink::Follow, true},
      {"dangling.dat", "./sub/../sub/new.dat", TargetLink::Follow, true},
      {"ANS.dat", "other.dat", TargetLink::Follow, true},
      {"ANS.dat", "other.dat", TargetLink::Replace, false},
      {"x.dat", "link.dat", TargetLink::Replace, false},
      {"x.dat", "y.dat", TargetLink::Follow, false},
      {"new.dat", "sub/new.dat", TargetLink::Follow, false},
      {"missing/a.dat", "missing/b.dat", TargetLink::Follow, false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameTarget(c.a, c.b, c.link), c.same) << c.a << " " << c.b;
}

// Dropping the cached pages of an old file leaves every kind of name as it was, and returns at
// once for a pipe that nobody writes into.
TEST_F(PlatformFileTest, dropping_cached_pages_leaves_the_file_as_it_was) {
  WriteText("old.dat", "1\r\n2\r\n");
  ASSERT_EQ(::symlink("old.dat", "link.dat"), 0);
  ASSERT_EQ(::mkfifo("pipe.dat", 0600), 0);
  for (const char* name : {"old.dat", "link.dat", "pipe.dat", "missing.dat"}) {
    { const CachedPagesDrop drop{std::string(name)}; }
    EXPECT_EQ(ReadText("old.dat"), "1\r\n2\r\n") << name;
  }
  EXPECT_FALSE(std::filesystem::exists("missing.dat"));
}

}  // namespace
}  // namespace varento
