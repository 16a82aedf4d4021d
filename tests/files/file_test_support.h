// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh working directory per test, and small helpers to write and read files in it.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace varento::testing {

// A file size limit makes every write past it fail, as a full disk does. SIGXFSZ keeps its
// default action, which would end the process: the writer must ignore it itself.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &previous_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
};

class InTemporaryDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/varento-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    std::filesystem::remove_all(dir_);
  }

  static void WriteText(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Files in the directory other than the ones named, such as a temporary file left behind. Read
  // through the working directory, which an ordinary user may reach where the path to it is closed.
  std::size_t FileCount() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("."), {}));
  }

  // Runs `body` as an ordinary user would and returns what it returns ("" when all went well).
  // Root may write any file, so as root it runs in a child that has dropped to nobody.
  std::string AsOrdinaryUser(const std::function<std::string()>& body) const {
    const auto guarded = [&]() -> std::string {
      try {
        return body();
      } catch (const std::exception& e) {
        return std::string("exception: ") + e.what();
      }
    };
    if (::geteuid() != 0) return guarded();
    std::filesystem::permissions(dir_, std::filesystem::perms::all);
    int channel[2];
    if (::pipe(channel) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(channel[0]);
      constexpr uid_t kNobody = 65534;
      const std::string result = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0
                                     ? guarded()
                                     : "could not drop to an ordinary user";
      const ssize_t written = ::write(channel[1], result.data(), result.size());
      ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string result;
    char buffer[512];
    ssize_t got = 0;
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result += " (the child did not end normally)";
    return result;
  }

  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

}  // namespace varento::testing
