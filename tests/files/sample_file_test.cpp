#include "files/sample_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/user_error.h"
#include "file_test_support.h"

namespace varento {
namespace {

using testing::InTemporaryDirectory;

class SampleFileTest : public InTemporaryDirectory {
 protected:
  // Reads central + n values, as entries 1..n of the returned vector (entry 0 is the central value).
  static std::vector<double> Read(const std::string& path, std::int32_t n) {
    std::vector<double> values(static_cast<std::size_t>(n) + 1, -7.0);
    double central = -7.0;
    ReadSampleFile(path, n, central, values.data());
    values[0] = central;
    return values;
  }
  static std::string ReadFailure(const std::string& path, std::int32_t n) {
    try {
      Read(path, n);
    } catch (const UserError& e) {
      return e.what();
    }
    return "no failure";
  }
};

TEST_F(SampleFileTest, writes_one_number_per_line_with_crlf_after_every_line) {
  const double samples[] = {0, 2.4, 2.6, -1e-7};
  WriteResultFile("out.dat", 2.5, samples, 3, ResultValues::AsStored);
  EXPECT_EQ(ReadText("out.dat"), "2.5\r\n2.4\r\n2.6\r\n-1e-07\r\n");

  WriteResultFile("dev.dat", 10, samples, 2, ResultValues::DeviationsFromFirst);
  EXPECT_EQ(ReadText("dev.dat"), "10\r\n7.6\r\n7.4\r\n");

  WriteResultFile("none.dat", 3.25, samples, 0, ResultValues::AsStored);
  EXPECT_EQ(ReadText("none.dat"), "3.25\r\n");
}

TEST_F(SampleFileTest, round_trip_keeps_every_double_bit_for_bit) {
  const std::vector<double> special = {0.1,     1.0 / 3.0, -123.456, 5e-324, -2.2250738585072014e-308,
                                       1e-310,  1.7976931348623157e308, -0.0, 100.0123, 6.02214076e23};
  // Enough values, of varied lengths, to cross several read blocks.
  std::vector<double> samples(1, 0.0);
  for (int i = 0; i < 300'000; ++i) {
    samples.push_back(i < static_cast<int>(special.size()) ? special[static_cast<std::size_t>(i)]
                                                           : std::ldexp(std::sin(i) , (i % 200) - 100));
  }
  const auto n = static_cast<std::int32_t>(samples.size() - 1);
  WriteResultFile("round.dat", 98.765432109876, samples.data(), n, ResultValues::AsStored);
  const std::vector<double> back = Read("round.dat", n);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(back[0]), std::bit_cast<std::uint64_t>(98.765432109876));
  for (std::int32_t i = 1; i <= n; ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back[i]), std::bit_cast<std::uint64_t>(samples[i])) << "sample " << i;
  }
}

TEST_F(SampleFileTest, reader_takes_lf_commas_blanks_and_a_last_line_without_its_end) {
  WriteText("lf.dat", "2.5\n2.4\n2.6");
  EXPECT_EQ(Read("lf.dat", 2), (std::vector<double>{2.5, 2.4, 2.6}));
  WriteText("comma.dat", "2.5\r\n2.4,2.6\r\n-1e3\r\n");
  EXPECT_EQ(Read("comma.dat", 3), (std::vector<double>{2.5, 2.4, 2.6, -1000}));
  WriteText("loose.dat", " 2.5 \r\n+2.4\r\n1e-400\r\n");
  EXPECT_EQ(Read("loose.dat", 2), (std::vector<double>{2.5, 2.4, 0.0}));
}

TEST_F(SampleFileTest, reader_ignores_what_follows_the_values_it_needs) {
  WriteText("more.dat", "2.5\r\n2.4\r\n2.6\r\nnot read\r\n\r\n");
  EXPECT_EQ(Read("more.dat", 1), (std::vector<double>{2.5, 2.4}));
  EXPECT_EQ(Read("more.dat", 0), (std::vector<double>{2.5}));
}

struct BadFile {
  const char* name;
  std::string content;
  std::int32_t n;
  const char* expected;  // part of the message, after the file name
};

TEST_F(SampleFileTest, reader_failures_name_the_file_and_the_line) {
  const std::vector<BadFile> cases = {
      {"text", "2.5\r\n2.4\r\nabc\r\n", 3, "línea 3: «abc» no es un número"},
      {"empty_line", "2.5\r\n\r\n2.6\r\n", 2, "línea 2: línea vacía"},
      {"blank_line", "2.5\r\n   \r\n2.6\r\n", 2, "línea 2: «   » no es un número"},
      {"truncated", "2.5\r\n2.4\r\n", 2, "línea 3: el fichero termina tras 2 valores, y se necesitan 3"},
      {"empty_file", "", 0, "línea 1: el fichero termina tras 0 valores"},
      {"nul_bytes", std::string("2.5\r\n2\0.4\r\n", 10), 1, "línea 2: «2?.4» no es un número"},
      {"infinity", "2.5\r\ninf\r\n", 1, "línea 2: «inf» no es un número"},
      {"nan", "nan\r\n", 0, "línea 1: «nan» no es un número"},
      {"beyond_double", "1e400\r\n", 0, "línea 1: «1e400» no es un número"},
      {"two_points", "2.5\r\n1.2.3\r\n", 1, "línea 2: «1.2.3» no es un número"},
      {"decimal_comma", "2,5x\r\n", 1, "línea 1: «5x» no es un número"},
      {"empty_value", "2.5\r\n1,,2\r\n", 3, "línea 2: línea vacía o valor vacío"},
      {"long_line", "2.5\r\n" + std::string(5000, '1') + "\r\n", 1, "línea 2: la línea es demasiado larga"},
      {"endless_line", "2.5\r\n" + std::string(3u << 20, '7'), 1, "línea 2: la línea es demasiado larga"},
  };
  for (const BadFile& bad : cases) {
    const std::string path = std::string(bad.name) + ".dat";
    WriteText(path, bad.content);
    const std::string message = ReadFailure(path, bad.n);
    EXPECT_NE(message.find("«" + path + "»"), std::string::npos) << bad.name << ": " << message;
    EXPECT_NE(message.find(bad.expected), std::string::npos) << bad.name << ": " << message;
  }
  EXPECT_EQ(ReadFailure("missing.dat", 1), "No se puede abrir el fichero «missing.dat»: no existe");
}

TEST_F(SampleFileTest, large_files_report_the_first_bad_value_wherever_it_lies) {
  // 100000 short lines: one read block, parsed in two halves.
  auto file = [](std::initializer_list<int> badLines) {
    std::string content;
    for (int line = 1; line <= 100'000; ++line) {
      content += std::find(badLines.begin(), badLines.end(), line) != badLines.end() ? "abc\r\n" : "1.5\r\n";
    }
    return content;
  };
  WriteText("late.dat", file({90'000}));
  EXPECT_NE(ReadFailure("late.dat", 99'999).find("línea 90000: «abc»"), std::string::npos);
  EXPECT_EQ(Read("late.dat", 50'000).back(), 1.5);  // the bad line is past the values needed
  WriteText("both.dat", file({10, 90'000}));
  EXPECT_NE(ReadFailure("both.dat", 99'999).find("línea 10: «abc»"), std::string::npos);
  WriteText("short.dat", file({}));
  EXPECT_NE(ReadFailure("short.dat", 100'000).find("línea 100001: el fichero termina tras 100000 valores"),
            std::string::npos);
  const std::vector<double> all = Read("short.dat", 99'999);
  EXPECT_EQ(std::count(all.begin(), all.end(), 1.5), 100'000);
}

// A file size limit makes every write past it fail, as a full disk does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int);
};

TEST_F(SampleFileTest, a_failed_write_leaves_the_previous_file_as_it_was_and_no_temporary_file) {
  const double small[] = {0, 1, 2};
  WriteResultFile("ANS.dat", 7, small, 2, ResultValues::AsStored);
  const std::string before = ReadText("ANS.dat");

  std::vector<double> many(200'001, 0.123456789);
  std::string message;
  {
    FileSizeLimit limit(64 * 1024);
    try {
      WriteResultFile("ANS.dat", 1, many.data(), 200'000, ResultValues::AsStored);
    } catch (const UserError& e) {
      message = e.what();
    }
  }
  EXPECT_EQ(message, "No se pudo escribir el fichero «ANS.dat»: el fichero excede el tamaño permitido");
  EXPECT_EQ(ReadText("ANS.dat"), before);
  EXPECT_EQ(FileCount(), 1u);
}

TEST_F(SampleFileTest, a_folder_that_cannot_be_written_is_a_failure) {
  const double samples[] = {0, 1};
  WriteText("plain", "not a folder");
  EXPECT_THROW(WriteResultFile("plain/out.dat", 1, samples, 1, ResultValues::AsStored), UserError);
  EXPECT_THROW(WriteResultFile("missing/out.dat", 1, samples, 1, ResultValues::AsStored), UserError);
  if (::geteuid() != 0) {  // root writes into any folder
    std::filesystem::create_directory("locked");
    WriteResultFile("locked/out.dat", 1, samples, 1, ResultValues::AsStored);
    std::filesystem::permissions("locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_THROW(WriteResultFile("locked/out.dat", 2, samples, 1, ResultValues::AsStored), UserError);
    std::filesystem::permissions("locked", std::filesystem::perms::owner_all);
    EXPECT_EQ(ReadText("locked/out.dat"), "1\r\n1\r\n");
  }
}

TEST_F(SampleFileTest, writing_through_a_symbolic_link_replaces_the_file_it_names) {
  const double samples[] = {0, 1};
  WriteText("real.dat", "old\r\n");
  std::filesystem::create_symlink("real.dat", "link.dat");
  WriteResultFile("link.dat", 4, samples, 1, ResultValues::AsStored);
  EXPECT_TRUE(std::filesystem::is_symlink("link.dat"));
  EXPECT_EQ(ReadText("real.dat"), "4\r\n1\r\n");
}

}  // namespace
}  // namespace varento
