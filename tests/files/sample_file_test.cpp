// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/sample_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "engine/thread_pool.h"
#include "engine/user_error.h"
#include "file_test_support.h"
#include "support/user_error_message.h"

namespace varento {
namespace {

// Entries 1..n of a 1-based array of samples (entry 0 unused), as the writer takes them.
template <class Samples>
std::span<const double> Entries(const Samples& samples, std::int64_t n) {
  return std::span<const double>(std::data(samples), std::size(samples)).subspan(1, static_cast<std::size_t>(n));
}

using testing::FileSizeLimit;
using testing::InTemporaryDirectory;

class SampleFileTest : public InTemporaryDirectory {
 protected:
  // Reads central + n values, as entries 1..n of the returned vector (entry 0 is the central value).
  static std::vector<double> Read(const std::string& path, std::int32_t n) {
    std::vector<double> values(static_cast<std::size_t>(n) + 1, -7.0);
    double central = -7.0;
    ReadSampleFile(path, central, std::span(values).subspan(1));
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
  // The bytes of a file of several MB, at the speed of its stream buffer.
  static std::string ReadLarge(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return std::move(content).str();
  }
  // What a reader of the FIFO `path` receives while `write` writes into it, and the message that
  // `write` fails with ("" when it does not).
  static std::pair<std::string, std::string> ThroughFifo(const std::string& path, const std::function<void()>& write) {
    std::string received;
    std::thread reader([&] { received = ReadLarge(path); });
    std::string message;
    // The reader may not have opened its end yet: the writer refuses a pipe nobody reads.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      try {
        write();
        message.clear();
        break;
      } catch (const UserError& e) {
        message = e.what();
        if (message.find("de la que no lee ningún programa") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    reader.join();
    return {received, message};
  }
};

// Runs the shared pool on `threads` threads (0: all) while it lives.
class PoolThreads {
 public:
  explicit PoolThreads(int threads) : previous_(SharedThreadPool().ThreadCount()) {
    SharedThreadPool().SetThreadCount(threads);
  }
  PoolThreads(const PoolThreads&) = delete;
  PoolThreads& operator=(const PoolThreads&) = delete;
  ~PoolThreads() { SharedThreadPool().SetThreadCount(previous_); }

 private:
  int previous_;
};

constexpr int kThreadCounts[] = {1, 2, 3, 0};

TEST_F(SampleFileTest, writes_one_number_per_line_with_crlf_after_every_line) {
  const double samples[] = {0, 2.4, 2.6, -1e-7};
  WriteResultFile("out.dat", 2.5, Entries(samples, 3), ResultValues::AsStored);
  EXPECT_EQ(ReadText("out.dat"), "2.5\r\n2.4\r\n2.6\r\n-1e-07\r\n");

  WriteResultFile("dev.dat", 10, Entries(samples, 2), ResultValues::DeviationsFromFirst);
  EXPECT_EQ(ReadText("dev.dat"), "10\r\n7.6\r\n7.4\r\n");

  WriteResultFile("none.dat", 3.25, Entries(samples, 0), ResultValues::AsStored);
  EXPECT_EQ(ReadText("none.dat"), "3.25\r\n");
}

TEST_F(SampleFileTest, round_trip_keeps_every_double_bit_for_bit) {
  const std::vector<double> special = {
      0.1,  1.0 / 3.0, -123.456,     5e-324, -2.2250738585072014e-308, 1e-310, 1.7976931348623157e308,
      -0.0, 100.0123,  6.02214076e23};
  // Enough values, of varied lengths, to cross several read blocks.
  std::vector<double> samples(1, 0.0);
  for (int i = 0; i < 300'000; ++i) {
    samples.push_back(i < static_cast<int>(special.size()) ? special[static_cast<std::size_t>(i)]
                                                           : std::ldexp(std::sin(i), (i % 200) - 100));
  }
  const auto n = static_cast<std::int32_t>(samples.size() - 1);
  WriteResultFile("round.dat", 98.765432109876, Entries(samples, n), ResultValues::AsStored);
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
      {"nul_bytes", std::string("2.5\r\n2\0.4\r\n", 10), 1, "línea 2: «2\\x00.4» no es un número"},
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

TEST_F(SampleFileTest, values_separated_by_semicolons_get_a_message_that_names_the_semicolon) {
  const std::string note = ": los valores se separan con saltos de línea o con comas, no con «;»";
  std::string longLine = "2.5";
  while (longLine.size() < 3000) longLine += ";2.5";
  std::string endless = longLine;
  while (endless.size() < (5u << 20)) endless += endless;
  const std::vector<BadFile> cases = {
      {"pair", "2.5;2.4\r\n2.6\r\n", 1, "línea 1: «2.5;2.4»"},
      {"later", "2.5\r\n2.4;\r\n", 1, "línea 2: «2.4;»"},
      {"long", "2.5\r\n" + longLine + "\r\n", 1, "línea 2: «2.5;2.5;2.5;2.5;2.5;2.5;2.5;2.5;2.5;2.5;..."},
      // Cut by the end of the first read block, as the reader sees it.
      {"endless", "2.5\r\n" + endless, 1, "línea 2: «2.5;2.5;"},
  };
  for (const BadFile& bad : cases) {
    const std::string path = std::string(bad.name) + ".dat";
    WriteText(path, bad.content);
    const std::string message = ReadFailure(path, bad.n);
    EXPECT_NE(message.find("Fichero «" + path + "», " + bad.expected), std::string::npos)
        << bad.name << ": " << message;
    EXPECT_EQ(message.find("demasiado larga"), std::string::npos) << bad.name << ": " << message;
    EXPECT_EQ(message.find("no es un número"), std::string::npos) << bad.name << ": " << message;
    EXPECT_TRUE(message.ends_with(note)) << bad.name << ": " << message;
  }
}

TEST_F(SampleFileTest, a_byte_order_mark_at_the_start_is_skipped_and_anywhere_else_is_not_a_number) {
  WriteText("bom.dat",
            "\xEF\xBB\xBF"
            "2.5\r\n2.4\r\n");
  EXPECT_EQ(Read("bom.dat", 1), (std::vector<double>{2.5, 2.4}));
  WriteText("only.dat", "\xEF\xBB\xBF");
  EXPECT_NE(ReadFailure("only.dat", 0).find("línea 1: el fichero termina tras 0 valores"), std::string::npos);
  WriteText("twice.dat",
            "\xEF\xBB\xBF\xEF\xBB\xBF"
            "2.5\r\n");
  EXPECT_NE(ReadFailure("twice.dat", 0)
                .find("línea 1: «\xEF\xBB\xBF"
                      "2.5» no es un número"),
            std::string::npos);
  WriteText("later.dat",
            "2.5\r\n\xEF\xBB\xBF"
            "2.4\r\n");
  EXPECT_NE(ReadFailure("later.dat", 1)
                .find("línea 2: «\xEF\xBB\xBF"
                      "2.4» no es un número"),
            std::string::npos);
}

// A file of decimal commas, as a spreadsheet under a Spanish locale exports it, and whether the
// reader refuses it (naming its first line) when it takes n samples.
struct CommaFile {
  const char* name;
  std::string content;
  std::int32_t n;
  std::vector<double> values;  // what it reads as, when it is not refused
};

TEST_F(SampleFileTest, a_file_of_decimal_commas_is_refused_and_lists_of_values_read_as_before) {
  const std::string twoLines = "2,5\r\n2,7041\r\n";
  const std::vector<CommaFile> cases = {
      {"decimal_commas", twoLines, 3, {}},
      {"lf_and_no_last_end", "-2,5\n12,0\n0,25", 5, {}},
      // Only the lines that values come from count: so does a line of which one value is taken.
      {"first_half_of_a_line", twoLines + "7,5\r\n", 4, {}},
      {"one_line", "2,5", 1, {}},
      {"the_central_value_alone", "2,5\r\n", 0, {}},
      {"the_rest_is_not_read", twoLines + "abc\r\n", 3, {}},
      {"too_few_values", twoLines, 7, {}},
      {"list_with_blanks", "1, 2, 3\r\n", 2, {1, 2, 3}},
      {"list_of_four", "1,2,3,4\r\n", 3, {1, 2, 3, 4}},
      {"plus_sign", "+2,5\r\n", 1, {2, 5}},
      {"a_period_first", "1.5\r\n2,5\r\n2,5\r\n", 4, {1.5, 2, 5, 2, 5}},
      {"a_period_later", "2,5\r\n1.5\r\n2,5\r\n", 4, {2, 5, 1.5, 2, 5}},
      {"a_single_value_later", "2,5\r\n3\r\n", 2, {2, 5, 3}},
  };
  for (const CommaFile& c : cases) {
    const std::string path = std::string(c.name) + ".dat";
    WriteText(path, c.content);
    if (!c.values.empty()) {
      EXPECT_EQ(Read(path, c.n), c.values) << c.name;
      continue;
    }
    const std::string message = ReadFailure(path, c.n);
    const std::string line = c.content.substr(0, c.content.find_first_of("\r\n"));
    std::string period = line;
    std::replace(period.begin(), period.end(), ',', '.');
    EXPECT_TRUE(message.starts_with("Fichero «" + path + "», línea 1: «" + line + "»")) << c.name << ": " << message;
    EXPECT_TRUE(message.ends_with("¿coma decimal? Los ficheros de muestras usan el punto: " + period))
        << c.name << ": " << message;
  }
}

TEST_F(SampleFileTest, a_large_file_of_decimal_commas_is_refused_wherever_its_blocks_end) {
  // Lines of varied lengths across several read blocks; one line with a period, anywhere in what is
  // read, lets it read as pairs of values.
  std::string content;
  std::vector<double> values;
  for (std::int64_t i = 0; content.size() < (9u << 20); ++i) {
    const std::string whole = std::to_string(i % 1000);
    const std::string fraction = std::to_string(i * 7919 % 100000);
    content += whole + "," + fraction + (i % 3 == 0 ? "\n" : "\r\n");
    values.push_back(static_cast<double>(i % 1000));
    values.push_back(static_cast<double>(i * 7919 % 100000));
  }
  const auto n = static_cast<std::int32_t>(values.size()) - 1;
  WriteText("large.dat", content);
  for (const int threads : kThreadCounts) {
    const PoolThreads pool(threads);
    EXPECT_NE(ReadFailure("large.dat", n).find("línea 1: «0,0», como cada línea"), std::string::npos);
    EXPECT_NE(ReadFailure("large.dat", n / 2).find("¿coma decimal?"), std::string::npos);
  }
  const std::size_t late = content.size() - 100;
  const std::size_t lineStart = content.rfind('\n', late) + 1;
  std::string withPeriod = content;
  withPeriod.replace(lineStart, content.find(',', lineStart) - lineStart, "1.5");
  const std::int64_t before =
      std::count(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(lineStart), '\n');
  values[static_cast<std::size_t>(2 * before)] = 1.5;
  WriteText("period.dat", withPeriod);
  for (const int threads : kThreadCounts) {
    const PoolThreads pool(threads);
    EXPECT_EQ(Read("period.dat", n), values) << "threads " << threads;
    // Before the line with the period, every line read is a pair.
    EXPECT_NE(ReadFailure("period.dat", static_cast<std::int32_t>(2 * before) - 1).find("¿coma decimal?"),
              std::string::npos);
  }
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

// One value of a generated sample file: its text, and what it reads as or the message it fails with.
struct Item {
  std::string text;
  double value = 0;
  std::string error;  // "" for a number
};

// A value of random length and form: a number written in various ways, or now and then a value
// that is not one.
Item RandomItem(std::mt19937_64& random, bool mayBeBad) {
  auto uniform = [&](std::uint64_t below) { return random() % below; };
  if (mayBeBad) {
    switch (uniform(7)) {
      case 0: return {"abc", 0, "«abc» no es un número"};
      case 1: return {"1.2.3", 0, "«1.2.3» no es un número"};
      case 2: return {"inf", 0, "«inf» no es un número"};
      case 3: return {"1e400", 0, "«1e400» no es un número"};
      case 4: return {"", 0, "línea vacía o valor vacío"};
      default: {
        std::string text = "2.5" + std::string(1022 + uniform(100), ' ');
        return {text, 0, "la línea es demasiado larga para contener un número"};
      }
    }
  }
  double value = 0;
  switch (uniform(4)) {
    case 0: value = static_cast<double>(static_cast<std::int64_t>(uniform(2001)) - 1000) / 8; break;
    case 1: value = std::ldexp(static_cast<double>(uniform(1u << 20)), static_cast<int>(uniform(200)) - 100); break;
    default:
      do value = std::bit_cast<double>(random());
      while (!std::isfinite(value));
  }
  char number[32];
  std::string text(number, std::to_chars(number, number + sizeof number, value).ptr);
  const std::uint64_t form = uniform(1000);
  if (form < 100) text = std::string(uniform(4), ' ') + text + std::string(uniform(4), ' ');
  if (form >= 100 && form < 200 && text[0] != '-') text.insert(0, "+");
  if (form == 200) text += std::string(1024 - text.size() - uniform(3), ' ');  // the longest, or nearly
  if (form == 201) return {"-1e-400", -0.0, ""};
  return {text, value, ""};
}

// A file of `count` values with random line ends, LF, CR LF or commas, and with or without a last
// one, and the values or the message that reading `n` samples of it gives.
struct RandomFile {
  std::string content;
  std::vector<double> values;  // the central value and the samples read
  std::string message;         // "" when the read succeeds
};

RandomFile MakeRandomFile(std::mt19937_64& random, std::size_t count, std::int32_t n, std::size_t badValues) {
  std::vector<std::size_t> bad;
  for (std::size_t k = 0; k < badValues; ++k) bad.push_back(random() % count);
  const bool lastEnds = random() % 2 == 0;
  static const char* const kEnds[] = {"\n", "\r\n", "\r\n", ","};
  RandomFile file;
  const auto wanted = static_cast<std::size_t>(n) + 1;
  std::int64_t line = 1;
  for (std::size_t i = 0; i < count; ++i) {
    const Item item = RandomItem(random, std::find(bad.begin(), bad.end(), i) != bad.end());
    // A file that ends right after a separator has no empty value after it.
    const bool ends = i + 1 < count || lastEnds || !item.error.empty();
    const char* const end = ends ? kEnds[random() % 4] : "";
    file.content += item.text;
    file.content += end;
    if (i < wanted && file.message.empty()) {
      if (item.error.empty()) file.values.push_back(item.value);
      else file.message = "Fichero «random.dat», línea " + std::to_string(line) + ": " + item.error;
    }
    line += std::strchr(end, '\n') != nullptr;
  }
  if (file.message.empty() && count < wanted) {
    file.message = "Fichero «random.dat», línea " + std::to_string(line) + ": el fichero termina tras " +
                   std::to_string(count) + " valores, y se necesitan " + std::to_string(wanted) +
                   " (el valor central y " + std::to_string(n) + " muestras)";
  }
  return file;
}

TEST_F(SampleFileTest, the_parallel_reader_reads_random_files_as_a_sequential_reader_does) {
  std::mt19937_64 random(20240611);
  for (int round = 0; round < 40; ++round) {
    const PoolThreads pool(kThreadCounts[round % 4]);
    // Mostly small files; one in ten of two read blocks or three.
    const std::size_t sizes[] = {1 + random() % 50,           1 + random() % 50,      1 + random() % 5000,
                                 1 + random() % 5000,         1 + random() % 5000,    1 + random() % 5000,
                                 1 + random() % 100'000,      1 + random() % 100'000, 1 + random() % 100'000,
                                 250'000 + random() % 200'000};
    const std::size_t count = sizes[round / 4];
    const std::size_t badValues = random() % 2 == 0 ? 0 : 1 + random() % 3;
    // All the values, fewer, or more than the file holds.
    const auto all = static_cast<std::int32_t>(count) - 1;
    const std::int32_t counts[] = {all, static_cast<std::int32_t>(random() % count),
                                   all + 1 + static_cast<std::int32_t>(random() % 3)};
    const std::int32_t n = counts[random() % 3];
    const RandomFile file = MakeRandomFile(random, count, n, badValues);
    WriteText("random.dat", file.content);
    const std::string context =
        "round " + std::to_string(round) + ", " + std::to_string(count) + " values, n " + std::to_string(n);
    if (!file.message.empty()) {
      EXPECT_EQ(ReadFailure("random.dat", n), file.message) << context;
      continue;
    }
    const std::vector<double> values = Read("random.dat", n);
    ASSERT_EQ(values.size(), file.values.size()) << context;
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(values[i]), std::bit_cast<std::uint64_t>(file.values[i]))
          << context << ", value " << i;
    }
  }
}

TEST_F(SampleFileTest, a_failed_write_leaves_the_previous_file_as_it_was_and_no_temporary_file) {
  const double small[] = {0, 1, 2};
  WriteResultFile("ANS.dat", 7, Entries(small, 2), ResultValues::AsStored);
  const std::string before = ReadText("ANS.dat");

  std::vector<double> many(200'001, 0.123456789);
  std::string message;
  {
    FileSizeLimit limit(64 * 1024);
    try {
      WriteResultFile("ANS.dat", 1, Entries(many, 200'000), ResultValues::AsStored);
    } catch (const UserError& e) {
      message = e.what();
    }
  }
  EXPECT_EQ(message, "No se pudo escribir el fichero «ANS.dat»: el fichero excede el tamaño permitido");
  EXPECT_EQ(ReadText("ANS.dat"), before);
  EXPECT_EQ(FileCount(), 1u);
}

// Samples 1..n of varied lengths and signs, from subnormal to huge.
std::vector<double> VariedSamples(std::int32_t n) {
  std::vector<double> samples(static_cast<std::size_t>(n) + 1, 0.0);
  for (std::int32_t i = 1; i <= n; ++i)
    samples[i] = std::ldexp(std::sin(i * 0.37), static_cast<int>(std::int64_t{i} * 7919 % 2090) - 1070);
  return samples;
}

// The text that a writer formatting one value after the other gives.
std::string SequentialText(double first, const std::vector<double>& samples, std::int32_t n, ResultValues form) {
  std::string text;
  char number[32];
  auto put = [&](double value) {
    text.append(number, std::to_chars(number, number + sizeof number, value).ptr);
    text += "\r\n";
  };
  put(first);
  for (std::int32_t i = 1; i <= n; ++i)
    put(form == ResultValues::DeviationsFromFirst ? first - samples[i] : samples[i]);
  return text;
}

// What a sequential writer with a buffer of 1 MiB, written whenever a line end fills it, has
// written of `text` when it meets the value after its last line.
std::size_t WrittenBeforeTheEnd(const std::string& text) {
  std::size_t written = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', end + 1)) {
    if (end + 1 - written >= std::size_t{1} << 20) written = end + 1;
  }
  return written;
}

TEST_F(SampleFileTest, the_parallel_writer_gives_the_bytes_of_a_sequential_one) {
  // Chunks hold 16384 values: none, one, a chunk and one either side, several, many (more chunks
  // than the ring of buffers holds on few threads, and several 1 MiB pieces for a pipe).
  constexpr std::int32_t kMany = 120'000;
  const std::int32_t counts[] = {0, 1, 16382, 16383, 16384, 3 * 16384 + 7, kMany};
  const std::vector<double> samples = VariedSamples(kMany);
  ASSERT_EQ(::mkfifo("pipe.dat", 0600), 0);
  for (const std::int32_t n : counts) {
    for (const ResultValues form : {ResultValues::AsStored, ResultValues::DeviationsFromFirst}) {
      const double first = n % 2 == 0 ? 98.765432109876 : -1e-300;
      const std::string expected = SequentialText(first, samples, n, form);
      for (const int threads : kThreadCounts) {
        const PoolThreads pool(threads);
        WriteResultFile("out.dat", first, Entries(samples, n), form);
        ASSERT_TRUE(ReadLarge("out.dat") == expected) << "n " << n << ", threads " << threads;
        if (n == kMany) {
          const auto [received, message] =
              ThroughFifo("pipe.dat", [&] { WriteResultFile("pipe.dat", first, Entries(samples, n), form); });
          EXPECT_EQ(message, "");
          ASSERT_TRUE(received == expected) << "pipe, n " << n << ", threads " << threads;
        }
      }
    }
  }
  EXPECT_EQ(FileCount(), 2u);
}

TEST_F(SampleFileTest, a_value_that_is_not_finite_fails_the_write_as_a_sequential_writer_does) {
  const std::string notFinite = "un valor excede el rango de los números reales";
  const std::string tooLarge = "el fichero excede el tamaño permitido";
  constexpr std::int32_t kN = 200'000;
  std::vector<double> samples = VariedSamples(kN);
  // The value ten lines after the first 1 MiB piece ends, in the same chunk of 16384 values.
  const std::string text = SequentialText(1, samples, kN, ResultValues::AsStored);
  const auto afterPiece = static_cast<std::int32_t>(
      std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(text.find('\n', (1u << 20) - 1)), '\n') + 11);
  ASSERT_EQ(afterPiece / 16384, (afterPiece - 11) / 16384);
  ASSERT_EQ(::mkfifo("pipe.dat", 0600), 0);
  WriteText("ANS.dat", "old\r\n");
  struct Case {
    std::int32_t bad;  // the value that is not finite (0: the first)
    double value;
    // A file-size limit this many bytes past the end of the last 1 MiB piece that a sequential
    // writer completes before the bad value: the write fails there first when it is negative.
    std::optional<int> limitPastPiece;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {0, nan, std::nullopt},       {1, inf, std::nullopt}, {16383, -inf, std::nullopt}, {16384, nan, std::nullopt},
      {150'001, nan, std::nullopt}, {20'000, inf, 1},       {afterPiece, inf, -1},       {afterPiece, inf, 0},
      {afterPiece, -inf, 1},        {150'000, nan, -1},     {150'000, inf, 1},
  };
  for (const Case& c : cases) {
    const double first = c.bad == 0 ? c.value : 1;
    const double kept = std::exchange(samples[static_cast<std::size_t>(c.bad)], c.value);
    const std::string before = c.bad == 0 ? "" : SequentialText(first, samples, c.bad - 1, ResultValues::AsStored);
    const std::size_t written = WrittenBeforeTheEnd(before);
    for (const int threads : kThreadCounts) {
      const PoolThreads pool(threads);
      std::string message;
      {
        std::optional<FileSizeLimit> limit;
        if (c.limitPastPiece) limit.emplace(static_cast<rlim_t>(static_cast<int>(written) + *c.limitPastPiece));
        try {
          WriteResultFile("ANS.dat", first, Entries(samples, kN), ResultValues::AsStored);
        } catch (const UserError& e) {
          message = e.what();
        }
      }
      EXPECT_EQ(message, "No se pudo escribir el fichero «ANS.dat»: " +
                             (c.limitPastPiece.value_or(0) < 0 ? tooLarge : notFinite))
          << "bad " << c.bad << ", threads " << threads;
      EXPECT_EQ(ReadText("ANS.dat"), "old\r\n");
      EXPECT_EQ(FileCount(), 2u);  // ANS.dat and pipe.dat: no temporary file
      if (!c.limitPastPiece) {
        const auto [received, failure] = ThroughFifo(
            "pipe.dat", [&] { WriteResultFile("pipe.dat", first, Entries(samples, kN), ResultValues::AsStored); });
        EXPECT_EQ(failure, "No se pudo escribir el fichero «pipe.dat»: " + notFinite);
        EXPECT_EQ(received.size(), written) << "pipe, bad " << c.bad << ", threads " << threads;
        EXPECT_TRUE(before.starts_with(received)) << "pipe, bad " << c.bad << ", threads " << threads;
      }
    }
    samples[static_cast<std::size_t>(c.bad)] = kept;
  }
}

// Thread counts beyond those of the tests above, for the writes of a regular file at offsets.
constexpr int kWriterThreads[] = {1, 2, 4, 8, 0};

// Where value `index` (0: the first) begins in a sequential writer's text.
std::size_t OffsetOfValue(const std::string& text, std::int64_t index) {
  std::size_t offset = 0;
  for (std::int64_t i = 0; i < index; ++i) offset = text.find('\n', offset) + 1;
  return offset;
}

TEST_F(SampleFileTest, chunks_written_at_their_offsets_give_the_bytes_of_a_sequential_writer) {
  // Values (n + 1 with the first) about chunk ends further in, and a file of many MB: past several
  // starts of the writeback and of the space claimed ahead.
  constexpr std::int32_t kLarge = 2'600'000;
  const std::int32_t counts[] = {2 * 16384 - 2, 2 * 16384 - 1, 2 * 16384, 5 * 16384 - 1, 7 * 16384 + 1, kLarge};
  const std::vector<double> samples = VariedSamples(kLarge);
  for (const std::int32_t n : counts) {
    const ResultValues form = n % 2 == 0 ? ResultValues::AsStored : ResultValues::DeviationsFromFirst;
    const std::string expected = SequentialText(0.5, samples, n, form);
    for (const int threads : kWriterThreads) {
      const PoolThreads pool(threads);
      WriteResultFile("out.dat", 0.5, Entries(samples, n), form);
      ASSERT_TRUE(ReadLarge("out.dat") == expected) << "n " << n << ", threads " << threads;
      // No disk space claimed past the end stays with the file.
      struct stat info {};
      ASSERT_EQ(::stat("out.dat", &info), 0);
      EXPECT_LE(static_cast<std::size_t>(info.st_blocks) * 512, (expected.size() + 4095) / 4096 * 4096 + 65536)
          << "n " << n << ", threads " << threads;
    }
  }
  EXPECT_EQ(FileCount(), 1u);
}

TEST_F(SampleFileTest, a_write_that_fails_in_a_later_chunk_replaces_nothing) {
  constexpr std::int32_t kN = 200'000;
  const std::vector<double> samples = VariedSamples(kN);
  const std::string text = SequentialText(1, samples, kN, ResultValues::AsStored);
  const std::size_t chunkEnd = OffsetOfValue(text, 5 * 16384);
  const std::size_t limits[] = {chunkEnd - 1, chunkEnd, chunkEnd + 1, OffsetOfValue(text, 9 * 16384 + 100)};
  WriteText("ANS.dat", "old\r\n");
  WriteText("other.dat", "other\r\n");
  const double few[] = {0, 1, 2};
  const std::string failure = "No se pudo escribir el fichero «ANS.dat»: el fichero excede el tamaño permitido";
  for (const std::size_t bytes : limits) {
    for (const int threads : kWriterThreads) {
      const PoolThreads pool(threads);
      auto failureOf = [&](const std::function<void()>& write) {
        const FileSizeLimit limit(static_cast<rlim_t>(bytes));
        return test::UserErrorMessage(write);
      };
      EXPECT_EQ(failureOf([&] { WriteResultFile("ANS.dat", 1, Entries(samples, kN), ResultValues::AsStored); }),
                failure)
          << "limit " << bytes << ", threads " << threads;
      // Written together, the file that fits is not replaced either.
      const ResultFileContent files[] = {{"other.dat", 0, Entries(few, 2)}, {"ANS.dat", 1, Entries(samples, kN)}};
      EXPECT_EQ(failureOf([&] { WriteResultFiles(files); }), failure) << "limit " << bytes << ", threads " << threads;
      EXPECT_EQ(ReadText("ANS.dat"), "old\r\n");
      EXPECT_EQ(ReadText("other.dat"), "other\r\n");
      EXPECT_EQ(FileCount(), 2u);
    }
  }
}

TEST_F(SampleFileTest, a_value_that_is_not_finite_in_a_late_chunk_replaces_nothing) {
  constexpr std::int32_t kN = 400'000;  // 25 chunks: those after the bad one are written meanwhile
  std::vector<double> samples = VariedSamples(kN);
  WriteText("ANS.dat", "old\r\n");
  WriteText("other.dat", "other\r\n");
  const double few[] = {0, 1, 2};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const std::int32_t bad : {10 * 16384 + 3, 24 * 16384 - 1, kN}) {
    const double kept = std::exchange(samples[static_cast<std::size_t>(bad)], nan);
    for (const int threads : kWriterThreads) {
      const PoolThreads pool(threads);
      const std::string failure =
          "No se pudo escribir el fichero «ANS.dat»: un valor excede el rango de los números reales";
      EXPECT_EQ(
          test::UserErrorMessage([&] { WriteResultFile("ANS.dat", 1, Entries(samples, kN), ResultValues::AsStored); }),
          failure)
          << "bad " << bad << ", threads " << threads;
      const ResultFileContent files[] = {{"other.dat", 0, Entries(few, 2)}, {"ANS.dat", 1, Entries(samples, kN)}};
      EXPECT_EQ(test::UserErrorMessage([&] { WriteResultFiles(files); }), failure)
          << "bad " << bad << ", threads " << threads;
      EXPECT_EQ(ReadText("ANS.dat"), "old\r\n");
      EXPECT_EQ(ReadText("other.dat"), "other\r\n");
      EXPECT_EQ(FileCount(), 2u);
    }
    samples[static_cast<std::size_t>(bad)] = kept;
  }
}

TEST_F(SampleFileTest, a_folder_that_cannot_be_written_is_a_failure) {
  const double samples[] = {0, 1};
  WriteText("plain", "not a folder");
  EXPECT_THROW(WriteResultFile("plain/out.dat", 1, Entries(samples, 1), ResultValues::AsStored), UserError);
  std::filesystem::create_directory("locked");
  WriteResultFile("locked/new.dat", 1, Entries(samples, 1), ResultValues::AsStored);
  std::filesystem::permissions("locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                             std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  EXPECT_EQ(AsOrdinaryUser([&]() -> std::string {
              try {
                WriteResultFile("locked/out.dat", 2, Entries(samples, 1), ResultValues::AsStored);
              } catch (const UserError& e) {
                return e.what();
              }
              return "written";
            }),
            "No se puede crear el fichero «locked/out.dat»: permiso denegado");
  EXPECT_FALSE(std::filesystem::exists("locked/out.dat"));
}

TEST_F(SampleFileTest, writing_through_a_symbolic_link_replaces_the_file_it_names) {
  const double samples[] = {0, 1};
  WriteText("real.dat", "old\r\n");
  std::filesystem::create_symlink("real.dat", "link.dat");
  WriteResultFile("link.dat", 4, Entries(samples, 1), ResultValues::AsStored);
  EXPECT_TRUE(std::filesystem::is_symlink("link.dat"));
  EXPECT_EQ(ReadText("real.dat"), "4\r\n1\r\n");
}

// A chosen name that is a link to nothing yet is written where the link points, through a chain of
// links each relative to its own folder; the links stay links. A loop of links is refused.
TEST_F(SampleFileTest, a_chosen_link_to_nothing_yet_is_written_where_it_points) {
  const double samples[] = {0, 1};
  std::filesystem::create_directories("deep/er");
  struct Case {
    const char* name;
    std::function<void()> setUp;
    const char* path;
    const char* written;  // where the file lands; "" for a refusal
    const char* message;
  };
  const Case cases[] = {
      {"one link", [] { std::filesystem::create_symlink("target.dat", "one.dat"); }, "one.dat", "target.dat", ""},
      {"a chain across folders",
       [] {
         std::filesystem::create_symlink("deep/hop.dat", "chain.dat");
         std::filesystem::create_symlink("er/far.dat", "deep/hop.dat");
       },
       "chain.dat", "deep/er/far.dat", ""},
      {"an absolute link",
       [this] { std::filesystem::create_symlink((dir_ / "deep/absolute.dat").string(), "absolute.dat"); },
       "absolute.dat", "deep/absolute.dat", ""},
      {"a link in a folder, relative to it", [] { std::filesystem::create_symlink("../up.dat", "deep/in.dat"); },
       "deep/in.dat", "up.dat", ""},
      {"a loop",
       [] {
         std::filesystem::create_symlink("loop2.dat", "loop1.dat");
         std::filesystem::create_symlink("loop1.dat", "loop2.dat");
       },
       "loop1.dat", "", "No se puede escribir el fichero «loop1.dat»: demasiados enlaces simbólicos encadenados"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    std::string message;
    try {
      WriteResultFile(c.path, 4, Entries(samples, 1), ResultValues::AsStored);
    } catch (const UserError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
    EXPECT_TRUE(std::filesystem::is_symlink(c.path));
    if (*c.written != '\0') {
      EXPECT_EQ(ReadText(c.written), "4\r\n1\r\n");
    }
  }
  // "ANS.dat" replaces a link to nothing itself: what it names is not made.
  std::filesystem::create_symlink("elsewhere.dat", "ANS.dat");
  WriteResultFile("ANS.dat", 4, Entries(samples, 1), ResultValues::AsStored, TargetLink::Replace);
  EXPECT_FALSE(std::filesystem::is_symlink("ANS.dat"));
  EXPECT_FALSE(std::filesystem::exists("elsewhere.dat"));
  EXPECT_EQ(ReadText("ANS.dat"), "4\r\n1\r\n");
}

// Names up to the longest a folder takes are written, with no temporary file left; a longer one
// is refused in Spanish.
TEST_F(SampleFileTest, the_longest_names_a_folder_takes_are_written) {
  const double samples[] = {0, 1};
  const long longest = ::pathconf(".", _PC_NAME_MAX);
  ASSERT_GT(longest, 8);
  for (const long length : {longest - 8, longest - 7, longest - 1, longest}) {
    const std::string name = std::string(static_cast<std::size_t>(length) - 4, 'n') + ".dat";
    WriteResultFile(name, 4, Entries(samples, 1), ResultValues::AsStored);
    EXPECT_EQ(ReadText(name), "4\r\n1\r\n") << length;
    std::filesystem::remove(name);
    EXPECT_EQ(FileCount(), 0u) << length;
  }
  const std::string tooLong(static_cast<std::size_t>(longest) + 1, 'n');
  try {
    WriteResultFile(tooLong, 4, Entries(samples, 1), ResultValues::AsStored);
    ADD_FAILURE() << "a name too long was written";
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()),
              "No se puede crear el fichero «" + tooLong + "»: el nombre del fichero es demasiado largo");
  }
  EXPECT_EQ(FileCount(), 0u);
}

// What a write into each kind of hostile target does. `setUp` prepares the folder; the outcome
// is the message of the failure, or "" when the write succeeded; `check` looks at what is left.
struct HostileTarget {
  const char* name;
  std::function<void()> setUp;
  std::string path;
  TargetLink link;
  std::string expected;                // part of the message; "" for success
  std::function<std::string()> check;  // "" when what is left is right
};

std::string Kind(const std::string& path, std::filesystem::file_type expected) {
  const auto status = std::filesystem::symlink_status(path);
  return status.type() == expected ? "" : path + " changed its kind";
}

TEST_F(SampleFileTest, hostile_targets_are_never_replaced_by_what_they_must_not_be) {
  const double samples[] = {0, 1.5, 2.5};
  const std::vector<HostileTarget> cases = {
      {"device", [] {}, "/dev/null", TargetLink::Follow, "",
       [] { return Kind("/dev/null", std::filesystem::file_type::character); }},
      {"link_to_a_device", [] { std::filesystem::create_symlink("/dev/null", "null.dat"); }, "null.dat",
       TargetLink::Follow, "",
       [] {
         return Kind("/dev/null", std::filesystem::file_type::character) +
                Kind("null.dat", std::filesystem::file_type::symlink);
       }},
      {"fifo_nobody_reads", [] { ::mkfifo("pipe.dat", 0600); }, "pipe.dat", TargetLink::Follow,
       "No se puede escribir en «pipe.dat»: es una tubería (FIFO) de la que no lee ningún programa",
       [] { return Kind("pipe.dat", std::filesystem::file_type::fifo); }},
      {"folder", [] { std::filesystem::create_directory("folder.dat"); }, "folder.dat", TargetLink::Follow,
       "No se puede escribir el fichero «folder.dat»: es una carpeta",
       [] { return Kind("folder.dat", std::filesystem::file_type::directory); }},
      {"missing_folder", [] {}, "missing/deeper/out.dat", TargetLink::Follow,
       "No se puede crear el fichero «missing/deeper/out.dat»: la carpeta «missing/deeper» no existe",
       [] { return std::string(); }},
      {"result_file_as_a_link",
       [] {
         std::filesystem::create_directory("other");
         WriteText("other/precious.dat", "keep\r\n");
         std::filesystem::create_symlink("other/precious.dat", "ANS.dat");
       },
       "ANS.dat", TargetLink::Replace, "",
       [] {
         return Kind("ANS.dat", std::filesystem::file_type::regular) +
                (ReadText("ANS.dat") == "3\r\n1.5\r\n2.5\r\n" ? "" : "ANS.dat has the wrong content") +
                (ReadText("other/precious.dat") == "keep\r\n" ? "" : "the linked file changed");
       }},
      {"chosen_link",
       [] {
         WriteText("real.dat", "old\r\n");
         std::filesystem::create_symlink("real.dat", "chosen.dat");
       },
       "chosen.dat", TargetLink::Follow, "",
       [] {
         return Kind("chosen.dat", std::filesystem::file_type::symlink) +
                (ReadText("real.dat") == "3\r\n1.5\r\n2.5\r\n" ? "" : "the named file was not replaced");
       }},
      {"control_bytes_in_the_name", [] {}, "no\x1b[2J\x7f\xc2\x9b\xff/x.dat", TargetLink::Follow,
       "la carpeta «no\\x1b[2J\\x7f\\u009b\\xff» no existe", [] { return std::string(); }},
  };
  for (const HostileTarget& target : cases) {
    target.setUp();
    std::string message;
    try {
      WriteResultFile(target.path, 3, Entries(samples, 2), ResultValues::AsStored, target.link);
    } catch (const UserError& e) {
      message = e.what();
    }
    if (target.expected.empty()) {
      EXPECT_EQ(message, "") << target.name;
    } else {
      EXPECT_NE(message.find(target.expected), std::string::npos) << target.name << ": " << message;
    }
    EXPECT_EQ(target.check(), "") << target.name;
  }
  // Only what the cases made is left: no temporary file.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  }
}

TEST_F(SampleFileTest, a_pipe_with_a_reader_gets_every_record_in_order) {
  ASSERT_EQ(::mkfifo("pipe.dat", 0600), 0);
  std::string received;
  std::thread reader([&] { received = ReadText("pipe.dat"); });
  std::vector<double> samples(100'001, 0.25);  // more than a pipe holds at once
  // The reader may not have opened its end yet: the writer refuses a pipe nobody reads.
  for (int attempt = 0;; ++attempt) {
    try {
      WriteResultFile("pipe.dat", 1, Entries(samples, 100'000), ResultValues::AsStored);
      break;
    } catch (const UserError&) {
      ASSERT_LT(attempt, 1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  reader.join();
  std::string expected = "1\r\n";
  for (int i = 0; i < 100'000; ++i) expected += "0.25\r\n";
  EXPECT_EQ(received, expected);
  EXPECT_EQ(Kind("pipe.dat", std::filesystem::file_type::fifo), "");
}

TEST_F(SampleFileTest, a_file_the_user_may_not_write_is_not_replaced) {
  const double samples[] = {0, 1};
  WriteText("readonly.dat", "old\r\n");
  std::filesystem::permissions("readonly.dat", std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                   std::filesystem::perms::others_read);
  for (const TargetLink link : {TargetLink::Follow, TargetLink::Replace}) {
    EXPECT_EQ(AsOrdinaryUser([&]() -> std::string {
                try {
                  WriteResultFile("readonly.dat", 2, Entries(samples, 1), ResultValues::AsStored, link);
                } catch (const UserError& e) {
                  return e.what();
                }
                return "replaced";
              }),
              "El fichero «readonly.dat» no se puede reemplazar: permiso denegado");
  }
  EXPECT_EQ(ReadText("readonly.dat"), "old\r\n");
  EXPECT_EQ(FileCount(), 1u);
}

TEST_F(SampleFileTest, a_replaced_file_keeps_its_mode_and_a_new_one_follows_the_umask) {
  const double samples[] = {0, 1};
  WriteText("kept.dat", "old\r\n");
  std::filesystem::permissions("kept.dat", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  WriteResultFile("kept.dat", 2, Entries(samples, 1), ResultValues::AsStored);
  EXPECT_EQ(std::filesystem::status("kept.dat").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(ReadText("kept.dat"), "2\r\n1\r\n");

  // A new file is created as any program creates one, under the umask.
  const mode_t previous = ::umask(027);
  WriteResultFile("new.dat", 2, Entries(samples, 1), ResultValues::AsStored);
  ::umask(previous);
  EXPECT_EQ(std::filesystem::status("new.dat").permissions(), std::filesystem::perms::owner_read |
                                                                  std::filesystem::perms::owner_write |
                                                                  std::filesystem::perms::group_read);
}

// A unix socket bound at `path`, for as long as it lives.
class BoundSocket {
 public:
  explicit BoundSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  ~BoundSocket() { ::close(fd_); }

 private:
  int fd_;
};

TEST_F(SampleFileTest, hostile_sources_are_refused_at_once_with_a_message_that_shows_them_safely) {
  ASSERT_EQ(::mkfifo("pipe.dat", 0600), 0);
  std::filesystem::create_symlink("pipe.dat", "link.dat");
  std::filesystem::create_directory("folder.dat");
  const BoundSocket socket("socket.dat");
  WriteText("escapes.dat", "2.5\r\n\x1b]0;owned\x07\x7f\xc2\x9b\xff\r\n");
  WriteText("cut.dat", "2.5\r\n" + std::string(39, 'a') + "\xc3\xa9" + "bbbb\r\n");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pipe.dat", "No se puede leer el fichero «pipe.dat»: es una tubería (FIFO), no un fichero de muestras"},
      {"link.dat", "No se puede leer el fichero «link.dat»: es una tubería (FIFO)"},
      {"folder.dat", "No se puede leer el fichero «folder.dat»: es una carpeta"},
      {"socket.dat", "No se puede leer el fichero «socket.dat»: es un socket"},
      {"/dev/zero", "No se puede leer el fichero «/dev/zero»: es un dispositivo"},
      {"escapes.dat", "línea 2: «\\x1b]0;owned\\x07\\x7f\\u009b\\xff» no es un número"},
      {"cut.dat", "línea 2: «" + std::string(39, 'a') + "\xc3\xa9...» no es un número"},
      {"missing\x1b[1m.dat", "No se puede abrir el fichero «missing\\x1b[1m.dat»: no existe"},
      {"gone/f.dat", "No se puede abrir el fichero «gone/f.dat»: la carpeta «gone» no existe"},
  };
  for (const auto& [path, expected] : cases) {
    const std::string message = ReadFailure(path, 1);
    EXPECT_NE(message.find(expected), std::string::npos) << path << ": " << message;
  }
}

TEST_F(SampleFileTest, the_length_limit_of_a_value_does_not_depend_on_where_it_lies) {
  // A value of exactly the longest length and one a character longer, placed so that each starts
  // or ends just before, on or after the end of the first read block (4 MiB), or of the first MiB.
  const std::string longest = "0." + std::string(1022, '1');
  const std::string tooLong = longest + "1";
  for (const std::size_t kBlock : {std::size_t{1} << 20, std::size_t{4} << 20}) {
    for (const std::size_t start : {std::size_t{1000}, kBlock - 1030, kBlock - 1026, kBlock - 1025, kBlock - 1024,
                                    kBlock - 512, kBlock - 2, kBlock - 1, kBlock, kBlock + 1}) {
      // "2.5" padded with zeros, then lines "1", to put the value at `start`.
      const std::size_t lines = (start - 5) / 3;
      std::string ones = "1\r\n";
      while (ones.size() < 3 * lines) ones += ones;
      const std::string content = "2.5" + std::string((start - 5) % 3, '0') + "\r\n" + ones.substr(0, 3 * lines);
      ASSERT_EQ(content.size(), start);
      const auto n = static_cast<std::int32_t>(lines + 2);
      WriteText("fits.dat", content + longest + "\r\n3\r\n");
      const std::vector<double> values = Read("fits.dat", n);
      EXPECT_EQ(values.back(), 3) << "start " << start;
      EXPECT_DOUBLE_EQ(values[values.size() - 2], 0.1111111111111111) << "start " << start;
      WriteText("long.dat", content + tooLong + "\r\n3\r\n");
      EXPECT_NE(
          ReadFailure("long.dat", n)
              .find("línea " + std::to_string(lines + 2) + ": la línea es demasiado larga para contener un número"),
          std::string::npos)
          << "start " << start;
    }
  }
}

TEST_F(SampleFileTest, values_of_the_longest_length_read_alike_at_every_chunk_and_block_end) {
  // Every value has the longest length, so that every chunk starts and ends with one and the end of
  // the first read block (4 MiB, in value 4088) cuts one; a value a character longer fails anywhere.
  const std::string longest = "0." + std::string(1022, '1');
  constexpr std::size_t kValues = 4200;
  std::string content;
  for (std::size_t i = 0; i < kValues; ++i) content += longest + "\r\n";
  WriteText("longest.dat", content);
  for (const int threads : kThreadCounts) {
    const PoolThreads pool(threads);
    const std::vector<double> values = Read("longest.dat", kValues - 1);
    EXPECT_EQ(std::count(values.begin(), values.end(), values[0]), kValues) << "threads " << threads;
    EXPECT_DOUBLE_EQ(values[0], 0.1111111111111111);
    for (const std::size_t bad : {std::size_t{0}, std::size_t{1}, std::size_t{1500}, std::size_t{4087},
                                  std::size_t{4088}, std::size_t{4089}, kValues - 1}) {
      const std::size_t end = (bad + 1) * (longest.size() + 2) - 2;  // before its CR LF
      WriteText("long.dat", content.substr(0, end) + "1" + content.substr(end));
      EXPECT_EQ(ReadFailure("long.dat", kValues - 1), "Fichero «long.dat», línea " + std::to_string(bad + 1) +
                                                          ": la línea es demasiado larga para contener un número")
          << "value " << bad << ", threads " << threads;
    }
  }
}

}  // namespace
}  // namespace varento
