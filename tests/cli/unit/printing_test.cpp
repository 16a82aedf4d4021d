// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/printing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>

namespace varento::cli {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

CalculationOutcome Shown() {
  CalculationOutcome shown{};
  shown.qText = "1.000E1";
  shown.uqText = "6.4055E-1";
  shown.relativeErrorDefined = true;
  shown.relativeErrorText = "6.406";
  return shown;
}

// A summary whose figures are all told apart; r_xy and one share undefined, digits missing.
DistributionSummary Summary() {
  DistributionSummary s;
  s.q0 = 10;
  s.u = 0.5;
  s.mean = 10.25;
  s.sd = 0.125;
  s.symmetric95 = {9, 11};
  s.shortest95 = {9.5, 11.5};
  s.coverage = 0.9;
  s.symmetric = {9.25, 10.75};
  s.shortest = {-kInf, 10.5};
  s.coverageFactor = 1.5;
  s.mcStandardErrorU = 0.001;
  s.digits = std::nullopt;
  s.uLinear = 0.4;
  s.linearValid = true;
  s.tailIndex = 5;
  s.heavyTail = false;
  s.rXY = kNaN;
  s.budget = Budget{{{4, 0.1, 0.4, 0.16, 0.375}, {-2.5, 0.2, 0.5, kNaN, 0.5}}};
  return s;
}

std::string Printed(const RunReport& report, OutputForm form) {
  std::ostringstream out;
  PrintResults(out, report, form);
  return out.str();
}

std::string Notices(const RunReport& report) {
  std::ostringstream err;
  PrintNotices(err, report);
  return err.str();
}

TEST(CliPrinting, ShortestTextReadsBackAsTheNumber) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{0, "0"},
               {0.1, "0.1"},
               {-2.5, "-2.5"},
               {1.0 / 3, "0.3333333333333333"},
               {123456, "123456"},
               {100000, "1e+05"},
               {1e21, "1e+21"},
               {5e-324, "5e-324"},
               {-1.7976931348623157e308, "-1.7976931348623157e+308"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Shortest(c.value), c.text);
    EXPECT_EQ(std::strtod(Shortest(c.value).c_str(), nullptr), c.value) << c.text;
  }
}

TEST(CliPrinting, JsonStringEscapesQuotesBackslashesAndControls) {
  const struct {
    std::string text;
    const char* json;
  } cases[] = {{"", R"("")"},
               {"1.000E1", R"("1.000E1")"},
               {R"(a"b\c)", R"("a\"b\\c")"},
               {"l\n\t\x1f", R"("l\u000a\u0009\u001f")"},
               {std::string("a\0b", 3), R"("a\u0000b")"},
               {"«ñ» \x7f", "\"«ñ» \x7f\""}};
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.json;
}

TEST(CliPrinting, FigureTextInBothForms) {
  const struct {
    Figure figure;
    const char* stats;
    const char* json;
  } cases[] = {
      {{"u", "", std::monostate{}}, "indefinido", "null"},
      {{"ci", "", std::monostate{}, true}, "indefinido indefinido", "null"},
      {{"u", "", 0.25}, "0.25", "0.25"},
      {{"ci", "", Interval{-1.5, 2}, true}, "-1.5 2", "[-1.5, 2]"},
      {{"ci", "", Interval{kNaN, kInf}, true}, "indefinido indefinido", "[null, null]"},
      {{"ci", "", Interval{-kInf, 3}, true}, "indefinido 3", "[null, 3]"},
      {{"linear_valid", "", true}, "true", "true"},
      {{"linear_valid", "", false}, "false", "false"},
      {{"n", "", std::int64_t{10000000}}, "10000000", "10000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FigureText(c.figure, false), c.stats) << c.stats;
    EXPECT_EQ(FigureText(c.figure, true), c.json) << c.json;
  }
}

TEST(CliPrinting, BudgetEntriesWithAndWithoutABudget) {
  const Entries undefined = {{"budget_x", "indefinido indefinido indefinido indefinido indefinido"},
                             {"budget_y", "indefinido indefinido indefinido indefinido indefinido"}};
  DistributionSummary withoutBudget = Summary();
  withoutBudget.budget = std::nullopt;
  for (const std::optional<DistributionSummary>& summary :
       {std::optional<DistributionSummary>{}, std::optional{withoutBudget}}) {
    EXPECT_EQ(BudgetEntries(summary, false), undefined);
    EXPECT_EQ(BudgetEntries(summary, true), (Entries{{"budget", "null"}}));
  }
  EXPECT_EQ(BudgetEntries(Summary(), false),
            (Entries{{"budget_x", "4 0.1 0.4 0.16 0.375"}, {"budget_y", "-2.5 0.2 0.5 indefinido 0.5"}}));
  EXPECT_EQ(BudgetEntries(Summary(), true),
            (Entries{{"budget", R"([{"input": "x", "sensitivity": 4, "u": 0.1, "contribution": 0.4, "share": 0.16, )"
                                R"("mc_contribution": 0.375}, {"input": "y", "sensitivity": -2.5, "u": 0.2, )"
                                R"("contribution": 0.5, "share": null, "mc_contribution": 0.5}])"}}));

  // The covariance term follows the inputs' lines, in both forms.
  DistributionSummary correlated = Summary();
  correlated.budget->covariance = BudgetCovariance{-0.0125, 0.25, kNaN};
  const Entries stats = BudgetEntries(correlated, false);
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_EQ(stats[2], (Entries::value_type{"budget_xy", "-0.0125 0.25 indefinido"}));
  const Entries json = BudgetEntries(correlated, true);
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[1], (Entries::value_type{"budget_xy", R"({"covariance": -0.0125, "term": 0.25, "share": null})"}));
}

TEST(CliPrinting, ModelBudgetByNameWithTheCorrelationTerms) {
  const std::vector<std::string> names{"mass", "g"};
  ModelSummary model;
  model.distribution = Summary();
  model.names = names;
  model.correlationTerm = -0.03;
  model.correlationShare = kNaN;
  EXPECT_EQ(ModelBudgetEntries(model, names, false), (Entries{{"budget_mass", "4 0.1 0.4 0.16 0.375"},
                                                              {"budget_g", "-2.5 0.2 0.5 indefinido 0.5"},
                                                              {"correlation_budget", "-0.03 indefinido"}}));
  EXPECT_EQ(ModelBudgetEntries(model, names, true),
            (Entries{{"budget", R"([{"input": "mass", "sensitivity": 4, "u": 0.1, "contribution": 0.4, "share": 0.16, )"
                                R"("mc_contribution": 0.375}, {"input": "g", "sensitivity": -2.5, "u": 0.2, )"
                                R"("contribution": 0.5, "share": null, "mc_contribution": 0.5}, )"
                                R"({"correlation_term": -0.03, "share": null}])"}}));
  // Without the statistics: every figure undefined, a line still for each input.
  const std::string undefined = "indefinido indefinido indefinido indefinido indefinido";
  EXPECT_EQ(
      ModelBudgetEntries(std::nullopt, names, false),
      (Entries{{"budget_mass", undefined}, {"budget_g", undefined}, {"correlation_budget", "indefinido indefinido"}}));
  EXPECT_EQ(ModelBudgetEntries(std::nullopt, names, true), (Entries{{"budget", "null"}}));
}

TEST(CliPrinting, PlainResultsAreTheThreeFields) {
  RunReport report;
  report.shown = Shown();
  report.n = 1000;
  report.summary = Summary();  // not written in this form
  EXPECT_EQ(Printed(report, OutputForm::Plain), "q = 1.000E1\nu(q) = 6.4055E-1\nerror relativo = 6.406 %\n");
  report.shown.qText = "0.000E0";
  report.shown.relativeErrorDefined = false;
  report.shown.relativeErrorText = "";
  EXPECT_EQ(Printed(report, OutputForm::Plain), "q = 0.000E0\nu(q) = 6.4055E-1\nerror relativo = indefinido\n");
}

TEST(CliPrinting, StatsFollowTheResultsInTheirOrder) {
  RunReport report;
  report.shown = Shown();
  report.n = 1000;
  report.summary = Summary();
  EXPECT_EQ(
      Printed(report, OutputForm::Stats),
      "q = 1.000E1\nu(q) = 6.4055E-1\nerror relativo = 6.406 %\n"
      "q0 = 10\nu = 0.5\nmean = 10.25\nsd = 0.125\nci95_symmetric = 9 11\nci95_shortest = 9.5 11.5\n"
      "u_linear = 0.4\nlinear_valid = true\nmc_se_u = 0.001\ndigits = indefinido\nheavy_tail = false\n"
      "r_xy = indefinido\nn = 1000\ncoverage = 0.9\nci_symmetric = 9.25 10.75\nci_shortest = indefinido 10.5\nk = 1.5\n"
      "budget_x = 4 0.1 0.4 0.16 0.375\nbudget_y = -2.5 0.2 0.5 indefinido 0.5\n"
      "stated = q = (10.00 ± 0.50)\nstated_u = 0.5\nstated_q = 10\nexpanded_u = 0.75\nstated_interval = 9.25 10.75\n");
}

// Statistics that could not be had: every figure but n undefined, and the reason on the errors.
TEST(CliPrinting, MissingStatisticsAreWrittenUndefined) {
  RunReport report;
  report.shown = Shown();
  report.n = 10000000;
  report.missing = "No hay memoria suficiente";
  EXPECT_EQ(Printed(report, OutputForm::Stats),
            "q = 1.000E1\nu(q) = 6.4055E-1\nerror relativo = 6.406 %\n"
            "q0 = indefinido\nu = indefinido\nmean = indefinido\nsd = indefinido\n"
            "ci95_symmetric = indefinido indefinido\nci95_shortest = indefinido indefinido\n"
            "u_linear = indefinido\nlinear_valid = indefinido\nmc_se_u = indefinido\ndigits = indefinido\n"
            "heavy_tail = indefinido\nr_xy = indefinido\nn = 10000000\ncoverage = indefinido\nci_symmetric = "
            "indefinido indefinido\n"
            "ci_shortest = indefinido indefinido\nk = indefinido\n"
            "budget_x = indefinido indefinido indefinido indefinido indefinido\n"
            "budget_y = indefinido indefinido indefinido indefinido indefinido\n"
            "stated = indefinido\nstated_u = indefinido\nstated_q = indefinido\nexpanded_u = indefinido\n"
            "stated_interval = indefinido indefinido\n");
  EXPECT_EQ(Printed(report, OutputForm::Json),
            R"({"q": "1.000E1", "u_q": "6.4055E-1", "rel_error": "6.406", "q0": null, "u": null, "mean": null, )"
            R"("sd": null, "ci95_symmetric": null, "ci95_shortest": null, "u_linear": null, "linear_valid": null, )"
            R"("mc_se_u": null, "digits": null, "heavy_tail": null, "r_xy": null, "n": 10000000, "coverage": null, )"
            R"("ci_symmetric": null, "ci_shortest": null, "k": null, "budget": null, )"
            R"("stated": null, "stated_u": null, "stated_q": null, "expanded_u": null, "stated_interval": null})"
            "\n");
  EXPECT_EQ(Notices(report), "aviso: No hay memoria suficiente\n");
}

TEST(CliPrinting, JsonIsOneLineWithTheResultTexts) {
  RunReport report;
  report.shown = Shown();
  report.shown.qText = "q\"1";
  report.shown.relativeErrorDefined = false;
  report.n = 1000;
  report.summary = Summary();
  EXPECT_EQ(Printed(report, OutputForm::Json),
            R"({"q": "q\"1", "u_q": "6.4055E-1", "rel_error": null, "q0": 10, "u": 0.5, "mean": 10.25, )"
            R"("sd": 0.125, "ci95_symmetric": [9, 11], "ci95_shortest": [9.5, 11.5], "u_linear": 0.4, )"
            R"("linear_valid": true, "mc_se_u": 0.001, "digits": null, "heavy_tail": false, "r_xy": null, "n": 1000, )"
            R"("coverage": 0.9, )"
            R"("ci_symmetric": [9.25, 10.75], "ci_shortest": [null, 10.5], "k": 1.5, "budget": [{"input": "x", )"
            R"("sensitivity": 4, "u": 0.1, "contribution": 0.4, "share": 0.16, "mc_contribution": 0.375}, )"
            R"({"input": "y", "sensitivity": -2.5, "u": 0.2, "contribution": 0.5, "share": null, )"
            R"("mc_contribution": 0.5}], )"
            R"j("stated": "q = (10.00 ± 0.50)", "stated_u": 0.5, "stated_q": 10, "expanded_u": 0.75, )j"
            R"("stated_interval": [9.25, 10.75]})"
            "\n");
}

// An adaptive run: N and its batches after the three results, and its keys after the budget.
TEST(CliPrinting, AdaptiveRunAddsItsBatches) {
  RunReport report;
  report.shown = Shown();
  report.n = 50000;
  report.adaptive = AdaptiveOutcome{Shown(), 10000, 5, false, "no se estabilizó"};
  EXPECT_EQ(Printed(report, OutputForm::Plain),
            "q = 1.000E1\nu(q) = 6.4055E-1\nerror relativo = 6.406 %\nN = 50000 (5 lotes de 10000)\n");
  const std::string stats = Printed(report, OutputForm::Stats);
  EXPECT_NE(stats.find("\nN = 50000 (5 lotes de 10000)\nq0 = indefinido\n"), std::string::npos) << stats;
  EXPECT_TRUE(
      stats.ends_with("budget_y = indefinido indefinido indefinido indefinido indefinido\n"
                      "batches = 5\nbatch_size = 10000\nsettled = false\n"
                      "stated = indefinido\nstated_u = indefinido\nstated_q = indefinido\nexpanded_u = indefinido\n"
                      "stated_interval = indefinido indefinido\n"))
      << stats;
  const std::string json = Printed(report, OutputForm::Json);
  EXPECT_EQ(json.find("N ="), std::string::npos) << json;
  EXPECT_TRUE(json.ends_with(R"("budget": null, "batches": 5, "batch_size": 10000, "settled": false, )"
                             R"("stated": null, "stated_u": null, "stated_q": null, "expanded_u": null, )"
                             R"("stated_interval": null})"
                             "\n"))
      << json;
  EXPECT_EQ(AdaptiveEntries({Shown(), 10000, 7, true, std::nullopt}),
            (Entries{{"batches", "7"}, {"batch_size", "10000"}, {"settled", "true"}}));
}

// Asked for, the stated result follows the three results in the plain form; with limits the
// conformity follows it, and its keys the stated ones.
TEST(CliPrinting, StatedResultAndConformity) {
  RunReport report;
  report.shown = Shown();
  report.n = 1000;
  report.summary = Summary();
  report.summary->digits = 1;
  report.summary->run.n = 1000;
  report.statedAsked = true;
  report.stated.unit = "m";
  report.limits = Limits{9.9, 10.1, 0.05};
  report.conformity = Conformity{0.25, 0.0137, 250, Decision::GuardZone};
  EXPECT_EQ(
      Printed(report, OutputForm::Plain),
      "q = 1.000E1\nu(q) = 6.4055E-1\nerror relativo = 6.406 %\nresultado: q = (10.00 ± 0.50) m\n"
      "U = 0.75 m (k = 1.50; p = 90 %); intervalo [9.25; 10.75] m\n"
      "probabilidad de conformidad = 0.250 ± 0.014 (límites [9.9; 10.1]; banda de guarda 0.05): zona de guarda\n");
  EXPECT_EQ(StatedEntries(report, false), (Entries{{"stated", "q = (10.00 ± 0.50) m"},
                                                   {"stated_u", "0.5"},
                                                   {"stated_q", "10"},
                                                   {"expanded_u", "0.75"},
                                                   {"stated_interval", "9.25 10.75"},
                                                   {"conformance", "0.25"},
                                                   {"conformance_se", "0.0137"},
                                                   {"decision", "zona de guarda"}}));
  const Entries json = StatedEntries(report, true);
  EXPECT_EQ(json[0].second, "\"q = (10.00 ± 0.50) m\"");
  EXPECT_EQ(json[4].second, "[9.25, 10.75]");
  EXPECT_EQ(json[7].second, "\"zona de guarda\"");
  // One digit supported, two asked for by rule 2.
  EXPECT_TRUE(Notices(report).starts_with("aviso: la simulación solo sostiene 1 cifra de u(q); N = "))
      << Notices(report);
  report.stated.rule = RoundingRule::One;
  EXPECT_EQ(Notices(report), "");
  // Without the statistics the stated result is undefined; the conformity needs none.
  report.summary.reset();
  EXPECT_EQ(
      Printed(report, OutputForm::Plain),
      "q = 1.000E1\nu(q) = 6.4055E-1\nerror relativo = 6.406 %\nresultado: indefinido\n"
      "probabilidad de conformidad = 0.250 ± 0.014 (límites [9.9; 10.1]; banda de guarda 0.05): zona de guarda\n");
}

TEST(CliPrinting, NoticesInTheirOrder) {
  RunReport report;
  report.shown = Shown();
  EXPECT_EQ(Notices(report), "");
  report.missing = "sin estadísticas";
  report.shown.relativeErrorDefined = false;
  report.shown.relativeErrorNotice = "El error relativo no está definido";
  report.shown.correlationWarning = "r(x, y) = 1.000";
  report.adaptive = AdaptiveOutcome{Shown(), 10000, 1000, false, "no se estabilizó"};
  EXPECT_EQ(Notices(report),
            "aviso: sin estadísticas\nEl error relativo no está definido\naviso: r(x, y) = 1.000\n"
            "aviso: no se estabilizó\n");

  // A coverage probability too small for N, and a q that may have no variance: said once, whether
  // the statistics, the adaptive run or both see it.
  report.missing.reset();
  report.shown = Shown();
  report.summary = Summary();
  report.summary->run.n = 1000;
  report.summary->coverage = 1e-4;
  report.summary->heavyTail = true;
  const std::string heavy = "aviso: la varianza de q puede no existir: u(q) no converge al aumentar N\n";
  const std::string coverage =
      "aviso: la probabilidad de cobertura 1e-04 es demasiado pequeña para N = 1000: p·N no llega a 1/2, y los "
      "intervalos de cobertura constan de un solo valor simulado, de anchura nula\n";
  EXPECT_EQ(Notices(report), coverage + heavy + "aviso: no se estabilizó\n");
  report.adaptive->heavyTail = true;
  EXPECT_EQ(Notices(report), coverage + heavy + "aviso: no se estabilizó\n");
  report.summary->coverage = 0.001;
  report.summary->heavyTail = false;
  EXPECT_EQ(Notices(report), heavy + "aviso: no se estabilizó\n");
  report.summary.reset();
  EXPECT_EQ(Notices(report), heavy + "aviso: no se estabilizó\n");
  report.adaptive->heavyTail = false;
  EXPECT_EQ(Notices(report), "aviso: no se estabilizó\n");
}

TEST(CliPrinting, ReadingsLine) {
  std::ostringstream err;
  PrintReadings(err, {4, 9.8075, 0.5, 0.25, 3});
  EXPECT_EQ(err.str(), "lecturas: n = 4; media = 9.8075; s = 0.5; s/√n = 0.25; ν = 3\n");
}

}  // namespace
}  // namespace varento::cli
