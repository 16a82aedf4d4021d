// SPDX-License-Identifier: GPL-3.0-or-later
// From the texts of a law's parameters to its sample files: what is written, what is asked, what is
// refused, and the file of readings.
#include "files/law_samples.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/user_error.h"
#include "file_test_support.h"
#include "files/sample_file.h"

namespace varento {
namespace {

using testing::InTemporaryDirectory;

class LawSamplesTest : public InTemporaryDirectory {
 protected:
  static std::vector<double> Values(const std::string& path, std::int32_t n) {
    std::vector<double> values(static_cast<std::size_t>(n) + 1);
    ReadSampleFile(path, values[0], std::span(values).subspan(1));
    return values;
  }

  static SampleTexts LawTexts(SampleLaw law, std::initializer_list<std::pair<LawParameter, const char*>> texts,
                              const char* n) {
    SampleTexts sample;
    sample.law = law;
    for (const auto& [parameter, text] : texts) sample.parameters[static_cast<std::size_t>(parameter)] = text;
    sample.n = n;
    return sample;
  }

  std::string Failure(const SampleTexts& texts, char separator, Naming naming) {
    try {
      WriteLawSamples(texts, separator, naming, chooser_);
    } catch (const UserError& e) {
      return e.what();
    }
    return "(no error)";
  }

  QueuedChooser chooser_;
};

// The texts in the window's form (decimal comma) give the file that DrawLaw's samples make.
TEST_F(LawSamplesTest, a_law_is_written_after_its_central_value_under_the_chosen_name) {
  SampleTexts texts =
      LawTexts(SampleLaw::Triangular,
               {{LawParameter::Lower, "1,5"}, {LawParameter::Mode, "2"}, {LawParameter::Upper, "4,5"}}, "1000");
  texts.seed = "12";
  chooser_.Answer("tri.dat");
  const SampleFilesOutcome outcome = WriteLawSamples(texts, ',', Naming::Fields, chooser_);
  EXPECT_TRUE(outcome.written);
  EXPECT_EQ(outcome.files, std::vector<std::string>{"tri.dat"});
  ASSERT_EQ(chooser_.requests().size(), 1u);
  EXPECT_EQ(chooser_.requests()[0].mode, DialogMode::Save);
  EXPECT_EQ(chooser_.requests()[0].filter, kDataFileFilter);

  LawParameters law;
  law.law = SampleLaw::Triangular;
  law.lower = 1.5;
  law.mode = 2;
  law.upper = 4.5;
  std::vector<double> expected(1001);
  expected[0] = 8.0 / 3;
  DrawLaw(law, 12, std::span(expected).subspan(1));
  EXPECT_EQ(Values("tri.dat", 1000), expected);
}

TEST_F(LawSamplesTest, the_default_seed_is_that_of_the_command_line) {
  SampleTexts texts = LawTexts(SampleLaw::Normal, {{LawParameter::Centre, "1"}, {LawParameter::U, "2"}}, "5");
  chooser_.Answer("default.dat");
  WriteLawSamples(texts, '.', Naming::Options, chooser_);
  texts.seed = std::to_string(kDefaultSampleSeed);
  chooser_.Answer("explicit.dat");
  WriteLawSamples(texts, '.', Naming::Options, chooser_);
  EXPECT_EQ(ReadText("default.dat"), ReadText("explicit.dat"));
}

// x's name first, then y's; either cancelled writes neither.
TEST_F(LawSamplesTest, the_pair_asks_for_two_names_and_writes_both_or_none) {
  SampleTexts texts = LawTexts(SampleLaw::Normal, {{LawParameter::Centre, "1"}, {LawParameter::U, "0,1"}}, "100");
  texts.source = SampleSource::NormalPair;
  texts.centre2 = "-2";
  texts.u2 = "0,3";
  texts.r = "-0,4";
  chooser_.Answer("x.dat");
  chooser_.Answer("");
  EXPECT_FALSE(WriteLawSamples(texts, ',', Naming::Fields, chooser_).written);
  EXPECT_EQ(FileCount(), 0u);

  chooser_.Answer("x.dat");
  chooser_.Answer("y.dat");
  const SampleFilesOutcome outcome = WriteLawSamples(texts, ',', Naming::Fields, chooser_);
  EXPECT_EQ(outcome.files, (std::vector<std::string>{"x.dat", "y.dat"}));
  std::vector<double> x(100), y(100);
  DrawNormalPair({1, 0.1, -2, 0.3, -0.4}, kDefaultSampleSeed, x, y);
  x.insert(x.begin(), 1);
  y.insert(y.begin(), -2);
  EXPECT_EQ(Values("x.dat", 100), x);
  EXPECT_EQ(Values("y.dat", 100), y);
}

// The pair's texts, written with its names: the failure's message, or "" when it was written.
std::string WritePairAs(const std::string& nameX, const std::string& nameY, Naming naming) {
  SampleTexts texts;
  texts.source = SampleSource::NormalPair;
  texts.parameters[static_cast<std::size_t>(LawParameter::Centre)] = "1";
  texts.parameters[static_cast<std::size_t>(LawParameter::U)] = "0.1";
  texts.centre2 = "2";
  texts.u2 = "0.2";
  texts.r = "0.9";
  texts.n = "1000";
  QueuedChooser chooser;
  chooser.Answer(nameX);
  chooser.Answer(nameY);
  try {
    WriteLawSamples(texts, '.', naming, chooser);
  } catch (const UserError& e) {
    return e.what();
  }
  return "";
}

// When y's file cannot be written, x's earlier file stays as it was: both are replaced or neither.
TEST_F(LawSamplesTest, a_pair_whose_second_file_fails_replaces_neither) {
  struct Case {
    const char* name;
    std::string nameY;
    const char* message;
    bool ordinaryUser;  // a refusal that root would not meet
  };
  const Case cases[] = {
      {"y read-only", "y.dat", "El fichero «y.dat» no se puede reemplazar: permiso denegado", true},
      {"y's disk full", "/dev/full", "No se pudo escribir el fichero «/dev/full»: no queda espacio en el disco", false},
      {"y a folder", "folder", "No se puede escribir el fichero «folder»: es una carpeta", false},
      {"y's folder missing", "missing/y.dat",
       "No se puede crear el fichero «missing/y.dat»: la carpeta «missing» no existe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto attempt = [&]() -> std::string {
      std::filesystem::create_directory("folder");
      WriteText("x.dat", "old x\r\n");
      WriteText("y.dat", "old y\r\n");
      std::filesystem::permissions("y.dat", std::filesystem::perms::owner_read);
      const std::string message = WritePairAs("x.dat", c.nameY, Naming::Options);
      const std::string outcome =
          message + " | " + ReadText("x.dat") + ReadText("y.dat") + " | " + std::to_string(FileCount());
      std::filesystem::remove("x.dat");
      std::filesystem::remove("y.dat");
      std::filesystem::remove("folder");
      return outcome;
    };
    EXPECT_EQ(c.ordinaryUser ? AsOrdinaryUser(attempt) : attempt(),
              std::string(c.message) + " | old x\r\nold y\r\n | 3");
  }
}

// One file cannot take both samples, whatever names it goes by: refused before anything is drawn
// or written, in the words of the command line or of the window.
TEST_F(LawSamplesTest, one_file_for_both_of_the_pair_is_refused) {
  WriteText("x.dat", "old\r\n");
  std::filesystem::create_directory("sub");
  std::filesystem::create_symlink("x.dat", "link.dat");
  std::filesystem::create_hard_link("x.dat", "hard.dat");
  std::filesystem::create_symlink("sub/new.dat", "dangling.dat");
  struct Case {
    const char* x;
    const char* y;
    Naming naming;
    const char* message;
  };
  const Case cases[] = {
      {"same.dat", "same.dat", Naming::Options,
       "-o y --o2 nombran el mismo fichero («same.dat»): las muestras de x y las de y necesitan ficheros distintos"},
      {"same.dat", "same.dat", Naming::Fields,
       "Los ficheros de x y de y son el mismo («same.dat»): las muestras de x y las de y necesitan ficheros "
       "distintos"},
      {"x.dat", "./x.dat", Naming::Options,
       "-o y --o2 nombran el mismo fichero («x.dat» y «./x.dat»): las muestras de x y las de y necesitan ficheros "
       "distintos"},
      {"link.dat", "x.dat", Naming::Fields,
       "Los ficheros de x y de y son el mismo («link.dat» y «x.dat»): las muestras de x y las de y necesitan "
       "ficheros distintos"},
      {"x.dat", "hard.dat", Naming::Options,
       "-o y --o2 nombran el mismo fichero («x.dat» y «hard.dat»): las muestras de x y las de y necesitan ficheros "
       "distintos"},
      {"dangling.dat", "sub/../sub/new.dat", Naming::Options,
       "-o y --o2 nombran el mismo fichero («dangling.dat» y «sub/../sub/new.dat»): las muestras de x y las de y "
       "necesitan ficheros distintos"},
  };
  for (const Case& c : cases) EXPECT_EQ(WritePairAs(c.x, c.y, c.naming), c.message) << c.x << " " << c.y;
  EXPECT_EQ(ReadText("x.dat"), "old\r\n");
  EXPECT_FALSE(std::filesystem::exists("same.dat"));
  EXPECT_FALSE(std::filesystem::exists("sub/new.dat"));
  EXPECT_EQ(FileCount(), 5u);
}

TEST_F(LawSamplesTest, typed_readings_give_their_t_law_and_say_what_it_is) {
  SampleTexts texts;
  texts.source = SampleSource::Readings;
  texts.readings = "10,5; 12,5\n11,5 ";
  texts.n = "10";
  chooser_.Answer("a.dat");
  const SampleFilesOutcome outcome = WriteLawSamples(texts, ',', Naming::Fields, chooser_);
  ASSERT_TRUE(outcome.readings);
  EXPECT_EQ(outcome.readings->n, 3);
  EXPECT_EQ(DescribeReadings(*outcome.readings, ','), "n = 3; media = 11,5; s = 1; s/√n = 0,5773502691896258; ν = 2");
  EXPECT_EQ(DescribeReadings(*outcome.readings, ',', 3), "n = 3; media = 11,5; s = 1; s/√n = 0,577; ν = 2");
  std::vector<double> expected(11);
  expected[0] = 11.5;
  DrawLaw(ReadingsLaw(*outcome.readings), kDefaultSampleSeed, std::span(expected).subspan(1));
  EXPECT_EQ(Values("a.dat", 10), expected);

  WriteText("readings.txt", "10.5\r\n12.5\n11.5\n");
  texts.readings.reset();
  texts.readingsFile = "readings.txt";
  chooser_.Answer("b.dat");
  WriteLawSamples(texts, '.', Naming::Options, chooser_);
  EXPECT_EQ(ReadText("b.dat"), ReadText("a.dat"));
}

// Resampled values are typed as readings are, in the locale's form, and give the file that DrawLaw
// makes of them; a parameter beside them is refused by its field.
TEST_F(LawSamplesTest, resampled_values_are_read_as_readings) {
  SampleTexts texts;
  texts.source = SampleSource::Resampling;
  texts.readings = "1,5; 2 4";
  texts.n = "20";
  chooser_.Answer("r.dat");
  const SampleFilesOutcome outcome = WriteLawSamples(texts, ',', Naming::Fields, chooser_);
  EXPECT_FALSE(outcome.readings);
  LawParameters law;
  law.law = SampleLaw::Resampling;
  law.values = {1.5, 2, 4};
  std::vector<double> expected(21);
  expected[0] = 2.5;
  DrawLaw(law, kDefaultSampleSeed, std::span(expected).subspan(1));
  EXPECT_EQ(Values("r.dat", 20), expected);
  texts.parameters[static_cast<std::size_t>(LawParameter::Centre)] = "1";
  EXPECT_EQ(Failure(texts, ',', Naming::Fields),
            "El remuestreo se da solo por sus valores medidos: sobra el valor central C");
}

// Each message names the text as the front end shows it, and nothing is asked or written.
TEST_F(LawSamplesTest, bad_texts_are_named_by_option_or_by_field) {
  struct Case {
    SampleTexts texts;
    char separator;
    const char* options;
    const char* fields;
  };
  SampleTexts pair = LawTexts(SampleLaw::Normal, {{LawParameter::Centre, "1"}, {LawParameter::U, "1"}}, "10");
  pair.source = SampleSource::NormalPair;
  pair.centre2 = "2";
  pair.u2 = "1";
  SampleTexts badR = pair;
  badR.r = "uno";
  SampleTexts readings;
  readings.source = SampleSource::Readings;
  readings.readings = "1.5;2,5";
  readings.n = "10";
  SampleTexts badSeed = LawTexts(SampleLaw::Exponential, {{LawParameter::Mean, "1"}}, "10");
  badSeed.seed = "-3";
  const std::vector<Case> cases{
      {LawTexts(SampleLaw::Rectangular, {{LawParameter::Lower, "0"}, {LawParameter::Upper, "1x"}}, "10"), '.',
       "«1x» no es un número válido para --b (separador decimal «.»)",
       "«1x» no es un número válido para el límite superior b (separador decimal «.»)"},
      {LawTexts(SampleLaw::Exponential, {{LawParameter::Mean, "1"}}, "diez"), ',',
       "«diez» no es un entero válido para -n", "«diez» no es un entero válido para el número de muestras N"},
      {badSeed, '.', "«-3» no es una semilla válida para --seed: debe ser un entero entre 0 y 18446744073709551615",
       "«-3» no es una semilla válida: debe ser un entero entre 0 y 18446744073709551615"},
      {pair, ',', "El par de normales correlacionadas se da por C1, C2, U1, U2 y r: falta --r",
       "El par de normales correlacionadas se da por C1, C2, U1, U2 y r: falta el coeficiente de correlación r"},
      {badR, ',', "«uno» no es un número válido para --r (separador decimal «,»)",
       "«uno» no es un número válido para el coeficiente de correlación r (separador decimal «,»)"},
      {readings, ',', "La lectura 1 de --readings, «1.5», no es un número válido (separador decimal «,»)",
       "La lectura 1 de las lecturas, «1.5», no es un número válido (separador decimal «,»)"},
      {LawTexts(SampleLaw::Gamma, {{LawParameter::Shape, "2"}, {LawParameter::Scale, "-1"}}, "10"), '.',
       "La escala s de la ley gamma debe ser mayor que 0", "La escala s de la ley gamma debe ser mayor que 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Failure(c.texts, c.separator, Naming::Options), c.options);
    EXPECT_EQ(Failure(c.texts, c.separator, Naming::Fields), c.fields);
  }
  EXPECT_TRUE(chooser_.requests().empty());
  EXPECT_EQ(FileCount(), 0u);
}

// As a file of readings refuses an empty line, typed readings refuse an empty one between two
// separators, before the first or after the last; blanks beside a separator are no reading.
TEST_F(LawSamplesTest, an_empty_typed_reading_is_refused_by_its_position) {
  struct Case {
    const char* text;
    char separator;
    int empty;  // the position of the empty reading, 0 for none
  };
  const std::vector<Case> cases{
      {"1,,2", '.', 2},   {"1;;2", ',', 2},  {"1; ;2", '.', 2},  {",1,2", '.', 1},
      {" ; 1;2", ',', 1}, {"1,2,", '.', 3},  {"1;2;\n", ',', 3}, {",", '.', 1},
      {"1 , 2", '.', 0},  {" 1;2 ", ',', 0}, {"1\n2\n", '.', 0}, {"1,5 2,5", ',', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SampleTexts texts;
    texts.source = SampleSource::Readings;
    texts.readings = c.text;
    texts.n = "10";
    if (c.empty == 0) {
      chooser_.Answer("a.dat");
      const SampleFilesOutcome outcome = WriteLawSamples(texts, c.separator, Naming::Options, chooser_);
      ASSERT_TRUE(outcome.readings);
      EXPECT_EQ(outcome.readings->n, 2);
      continue;
    }
    const std::string position = "La lectura " + std::to_string(c.empty) + " de ";
    EXPECT_EQ(Failure(texts, c.separator, Naming::Options), position + "--readings está vacía");
    EXPECT_EQ(Failure(texts, c.separator, Naming::Fields), position + "las lecturas está vacía");
  }
}

TEST_F(LawSamplesTest, a_cancelled_name_writes_nothing) {
  chooser_.Answer("");
  const SampleFilesOutcome outcome =
      WriteLawSamples(LawTexts(SampleLaw::Arcsine, {{LawParameter::Lower, "0"}, {LawParameter::Upper, "1"}}, "10"), '.',
                      Naming::Fields, chooser_);
  EXPECT_FALSE(outcome.written);
  EXPECT_TRUE(outcome.files.empty());
  EXPECT_EQ(FileCount(), 0u);
}

// A file that a thread appends to while it is read, `ahead` bytes past where any other descriptor
// of the process has read it, until the file reaches `cap`: a reader that waits for its end sees
// it only there.
class GrowingFile {
 public:
  // More than a read that stops where it should needs (40 MB), so that it never overtakes the
  // writer, however loaded the machine.
  static constexpr off_t kAhead = off_t{64} << 20;
  static constexpr off_t kCap = off_t{256} << 20;

  GrowingFile(const std::string& path, const std::string& start, const std::string& tail)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644)),
        path_(std::filesystem::canonical(path)) {
    while (tail_.size() < (std::size_t{1} << 20)) tail_ += tail;
    Append(start);
    while (size_ < kAhead) Append(tail_);
    writer_ = std::thread([this] { Grow(); });
  }
  ~GrowingFile() {
    stop_ = true;
    writer_.join();
    ::close(fd_);
  }
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;

  /// Whether the file stopped growing at kCap before the read ended.
  bool ReachedCap() const { return reachedCap_; }

 private:
  void Append(const std::string& text) {
    ASSERT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    size_ += static_cast<off_t>(text.size());
  }

  // The furthest offset of the descriptors other than the writer's open on the file.
  off_t ReaderOffset() const {
    off_t furthest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string fd = entry.path().filename();
      if (fd == std::to_string(fd_) || std::filesystem::read_symlink(entry.path(), error) != path_) continue;
      std::ifstream info("/proc/self/fdinfo/" + fd);
      std::string key;
      long long position = 0;
      if (info >> key >> position && key == "pos:") furthest = std::max(furthest, static_cast<off_t>(position));
    }
    return furthest;
  }

  void Grow() {
    while (!stop_) {
      if (size_ - ReaderOffset() >= kAhead) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      } else if (size_ >= kCap) {
        reachedCap_ = true;
        return;
      } else {
        Append(tail_);
      }
    }
  }

  int fd_;
  std::filesystem::path path_;
  std::string tail_;
  off_t size_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> reachedCap_{false};
  std::thread writer_;
};

// However long the file grows, the read stops at the first bad value or the first past the limit.
TEST_F(LawSamplesTest, the_file_of_readings_is_read_no_further_than_its_first_bad_or_excess_value) {
  struct Case {
    std::string start;
    std::string tail;  // appended for as long as the read goes on
    std::int64_t limit;
    std::string message;
  };
  std::string longStart;
  for (int i = 0; i < 3'000'000; ++i) longStart += "1\n";
  const std::vector<Case> cases{
      {"", "1\n", 1000, "El fichero «grows.txt» tiene más de 1000 valores"},
      {"", "2.5,", 10'000'000, "El fichero «grows.txt» tiene más de 10000000 valores"},
      {"1\nnueve\n", "1\n", 1000, "Fichero «grows.txt», línea 2: «nueve» no es un número"},
      {longStart + "x\n", "1\n", 10'000'000, "Fichero «grows.txt», línea 3000001: «x» no es un número"},
      {"", "1", 1000, "Fichero «grows.txt», línea 1: la línea es demasiado larga para contener un número"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    GrowingFile file("grows.txt", c.start, c.tail);
    std::string message = "(no error)";
    try {
      ReadValueFile("grows.txt", c.limit);
    } catch (const UserError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
    EXPECT_FALSE(file.ReachedCap());
  }
}

TEST_F(LawSamplesTest, the_file_of_readings_reads_every_value_or_names_its_bad_line) {
  WriteText("ok.txt", "9.81\r\n9.79,9.83\n 9.8");
  EXPECT_EQ(ReadValueFile("ok.txt", 10), (std::vector<double>{9.81, 9.79, 9.83, 9.8}));
  WriteText("empty.txt", "");
  EXPECT_TRUE(ReadValueFile("empty.txt", 10).empty());
  auto failure = [](const std::string& path, std::int64_t limit) {
    try {
      ReadValueFile(path, limit);
    } catch (const UserError& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  WriteText("bad.txt", "9.81\n9.79\nnueve\n");
  EXPECT_EQ(failure("bad.txt", 10), "Fichero «bad.txt», línea 3: «nueve» no es un número");
  WriteText("blank.txt", "9.81\n\n9.79\n");
  EXPECT_EQ(failure("blank.txt", 10), "Fichero «blank.txt», línea 2: línea vacía o valor vacío");
  EXPECT_EQ(failure("ok.txt", 3), "El fichero «ok.txt» tiene más de 3 valores");
  WriteText("bom.txt", std::string("\xEF\xBB\xBF") + "9.81\n");
  EXPECT_EQ(ReadValueFile("bom.txt", 10), (std::vector<double>{9.81}));
  WriteText("commas.txt", "9,81\n9,79\n");
  EXPECT_NE(failure("commas.txt", 10).find("Fichero «commas.txt», línea 1: «9,81»"), std::string::npos);
  EXPECT_EQ(failure("missing.txt", 10), "No se puede abrir el fichero «missing.txt»: no existe");
}

}  // namespace
}  // namespace varento
