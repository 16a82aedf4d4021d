// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/user_error.h"
#include "files/model_file.h"
#include "report/report.h"
#include "report/report_model.h"

namespace varento {
namespace {

// Binary mode keeps the bytes as given, which the digests depend on. An existing file is emptied
// first, and the stream closes on return, so the caller can read the file at once.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A folder of its own for each test, removed afterwards.
class ReportFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("varento-report-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what a run that ended before TearDown may have left: create_directories accepts an
    // existing folder and would keep its files.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  std::filesystem::path folder_;
};

TEST_F(ReportFiles, sha256_of_a_file_is_that_of_its_bytes) {
  for (const auto& [bytes, digest] :
       {std::pair{std::string(), std::string("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")},
        std::pair{std::string("abc"),
                  std::string("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")}}) {
    WriteFile(Path("f.dat"), bytes);
    EXPECT_EQ(Sha256OfFile(Path("f.dat")), digest);
  }
  try {
    Sha256OfFile(Path("missing.dat"));
    // Reached only when nothing was thrown. An exception other than UserError isn't caught here
    // and fails the test too.
    FAIL();
  } catch (const UserError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.dat"), std::string::npos) << e.what();
  }
}

TEST(ReportFormat, by_the_extension_in_any_case) {
  // The first pair gives the list its type, and the braced ones after it convert to that. Only the
  // last extension counts, so "r.pdf.json" has no format, and neither has "html", which has no
  // dot.
  for (const auto& [path, format] : {std::pair{"r.html", std::optional(ReportFormat::Html)},
                                     {"dir/R.HTM", std::optional(ReportFormat::Html)},
                                     {"r.Pdf", std::optional(ReportFormat::Pdf)},
                                     {"r.txt", std::optional<ReportFormat>()},
                                     {"html", std::optional<ReportFormat>()},
                                     {"r.pdf.json", std::optional<ReportFormat>()}}) {
    EXPECT_EQ(ReportFormatOf(path), format) << path;
  }
}

// A model whose formula holds what would end a <script> block or a comment, and a sample file.
Model ModelWithFile(const std::string& file) {
  Model model;
  model.formula = "x < 1 ? x : y + 0*(1 </script> 2) <!-- & -->";
  ModelInput x;
  x.name = "x";
  x.law.centre = 2;
  x.law.u = 0.5;
  ModelInput y;
  y.name = "y";
  y.file = file;
  // Hashes the file as it is now, so it must be written before this call; a missing one throws
  // UserError.
  y.sha256 = Sha256OfFile(file);
  model.inputs = {x, y};
  model.n = 3;
  model.seed = 9;
  return model;
}

TEST_F(ReportFiles, both_formats_carry_the_model_that_reads_back_as_it_was) {
  WriteFile(Path("y.dat"), "1\n1.5\n0.5\n1\n");
  const Model model = ModelWithFile(Path("y.dat"));
  ReportContent content;
  content.formula = model.formula;
  // No report is written to disk here: r.html is only a path, and ModelText and ParseModel must
  // get the same one for the texts to match, for the PDF as well.
  content.modelJson = ModelText(model, Path("r.html"));
  content.when = "2026-01-02 03:04:05";
  for (const std::string& report : {ReportHtml(content), ReportPdf(content)}) {
    // On two bools, != is an exclusive or: a report taken for both formats fails, as does one
    // taken for neither.
    EXPECT_TRUE(LooksLikeHtml(report) != LooksLikePdf(report));
    const std::optional<std::string> json = EmbeddedModel(report);
    ASSERT_TRUE(json);
    const Model back = ParseModel(*json, Path("r.html"));
    EXPECT_EQ(back.formula, model.formula);
    ASSERT_EQ(back.inputs.size(), 2u);
    EXPECT_EQ(back.inputs[1].file, Path("y.dat"));
    EXPECT_EQ(back.inputs[1].sha256, model.inputs[1].sha256);
    // Writing the model again covers whatever else its text holds beyond the fields compared
    // above.
    EXPECT_EQ(ModelText(back, Path("r.html")), content.modelJson);
  }
  const std::string html = ReportHtml(content);
  // The first and last closing script tags are the same one only if the formula's own was escaped;
  // left as it is, it would be a second.
  EXPECT_EQ(html.find("</script>"), html.rfind("</script>")) << "the formula ends the model's block";
  EXPECT_NE(html.find("2026-01-02 03:04:05"), std::string::npos);
  const std::string pdf = ReportPdf(content);
  EXPECT_TRUE(pdf.ends_with("%%EOF\n") || pdf.ends_with("%%EOF")) << pdf.substr(pdf.size() - 40);
}

TEST_F(ReportFiles, a_sample_file_changed_since_is_refused_naming_it) {
  WriteFile(Path("y.dat"), "1\n1.5\n0.5\n1\n");
  const Model model = ModelWithFile(Path("y.dat"));
  WriteFile(Path("m.json"), ModelText(model, Path("m.json")));
  // Reads well while y.dat is unchanged, so the refusal below can come only from the change.
  EXPECT_NO_THROW(ReadModelOrReport(Path("m.json")));
  // The last value goes from 1 to 1.0: the same number in other bytes, which is enough for another
  // digest.
  WriteFile(Path("y.dat"), "1\n1.5\n0.5\n1.0\n");
  try {
    ReadModelOrReport(Path("m.json"));
    FAIL();
  } catch (const UserError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("y.dat"), std::string::npos) << message;
    EXPECT_NE(message.find("SHA-256"), std::string::npos) << message;
  }
}

TEST(ModelFileSha256, is_read_in_lowercase_and_must_be_64_hexadecimal_digits) {
  const std::string digest = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  // The value goes in as it stands, so callers add the quotes themselves and can also pass a bare
  // number.
  const auto model = [](const std::string& sha) {
    return "{\"formula\": \"y\", \"inputs\": [{\"name\": \"y\", \"law\": \"file\", \"file\": \"y.dat\", \"sha256\": " +
           sha + "}]}";
  };
  // This test makes no y.dat: parsing checks the form of the digest, without needing the file it
  // belongs to.
  const Model read = ParseModel(model("\"" + digest + "\""), "m.json");
  ASSERT_TRUE(read.inputs[0].sha256);
  EXPECT_EQ(*read.inputs[0].sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // In turn: 63 digits, 64 characters of which the last is not hexadecimal, and a JSON number in
  // place of a string.
  for (const std::string& bad : {"\"" + digest.substr(1) + "\"", "\"" + digest.substr(1) + "g\"", std::string("64")}) {
    try {
      ParseModel(model(bad), "m.json");
      // Unlike FAIL, this doesn't return, so the remaining bad values are still tried.
      ADD_FAILURE() << bad;
    } catch (const UserError& e) {
      EXPECT_NE(std::string(e.what()).find("sha256"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace varento
