// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/model/model_run.h"

#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <numeric>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/draws/uniform.h"
#include "engine/model/model_summary.h"
#include "engine/run/calculation.h"
#include "engine/run/fields.h"
#include "engine/run/simulation_state.h"
#include "engine/thread_pool.h"
#include "engine/user_error.h"
#include "engine_test_support.h"

namespace varento {
namespace {

LawParameters NormalLaw(double centre, double u) {
  LawParameters law;
  law.centre = centre;
  law.u = u;
  return law;
}

LawParameters Law(SampleLaw kind, std::initializer_list<std::pair<LawParameter, double>> given) {
  LawParameters law;
  law.law = kind;
  for (const auto& [parameter, value] : given) law[parameter] = value;
  return law;
}

ModelInput Input(const std::string& name, LawParameters law) { return {name, std::move(law), std::nullopt}; }

double Mean(std::span<const double> v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

double Pearson(std::span<const double> a, std::span<const double> b) {
  const double ma = Mean(a);
  const double mb = Mean(b);
  double ab = 0;
  double aa = 0;
  double bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return ab / std::sqrt(aa * bb);
}

std::vector<double> Ranks(std::span<const double> v) {
  std::vector<std::size_t> order(v.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return v[i] < v[j]; });
  std::vector<double> ranks(v.size());
  for (std::size_t r = 0; r < order.size(); ++r) ranks[order[r]] = static_cast<double>(r);
  return ranks;
}

using P = LawParameter;
using L = SampleLaw;

Model TwoNormals(const std::string& formula, std::int32_t n, std::uint64_t seed) {
  Model model;
  model.formula = formula;
  model.inputs = {{"x", NormalLaw(2.5, 0.3), std::nullopt}, {"y", NormalLaw(-1.25, 0.05), std::nullopt}};
  model.n = n;
  model.seed = seed;
  return model;
}

// A model of two normal inputs x and y gives the bits of varento-cli calc --expr with the same
// inputs and seed (and --r-xy with their correlation): the deviations SampleQ holds, q0 and u(q).
TEST(ModelRun, two_normal_inputs_give_the_bits_of_calc) {
  const struct {
    const char* formula;
    std::int32_t n;
    const char* seed;
    double r;
  } cases[] = {
      {"x*y", 1000, "12345", 0},     {"x*y", 200000, "12345", 0},    {"x + y^2", 70001, "987654", 0},
      {"x*y", 100000, "12345", 0.6}, {"x*exp(y)", 65537, "5", -0.9}, {"x/y", 3, "12345", 0},
      {"x - y", 131072, "0", 0.25},
  };
  ThreadPool pool(4);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.formula) + " N=" + std::to_string(c.n) + " seed " + c.seed +
                 " r=" + std::to_string(c.r));
    SimulationState state;
    UniformGenerator generator;
    FieldTable fields('.');
    fields.SetText(Field::Formula, kFormulaSlot, c.formula);
    fields.SetText(Field::Text3, 0, std::to_string(c.n));
    fields.SetText(Field::Text1, kFormulaSlot, "2.5");
    fields.SetText(Field::Text4, kFormulaSlot, "0.3");
    fields.SetText(Field::Text2, kFormulaSlot, "-1.25");
    fields.SetText(Field::Text5, kFormulaSlot, "0.05");
    fields.SetText(Field::Sem, kFormulaSlot, c.seed);
    RunSettings settings;
    settings.correlationXY = c.r;
    const CalculationOutcome calc =
        RunCalculation(state, generator, kTypedFormula, fields, Reseed::BeforeFirstGenerated, settings, pool);

    Model model = TwoNormals(c.formula, c.n, std::stoull(c.seed));
    if (c.r != 0) model.correlations = {{"x", "y", c.r}};
    const ModelRun run = RunModel(pool, model);
    EXPECT_EQ(run.q0, calc.q0);
    EXPECT_EQ(run.u, calc.uq);
    for (std::int32_t i = 0; i < c.n; ++i) {
      ASSERT_EQ(run.q0 - run.q[static_cast<std::size_t>(i)], state.SampleQ[i + 1]) << i;
      ASSERT_EQ(run.inputs[0][static_cast<std::size_t>(i)], 2.5 + state.SampleX[i + 1]) << i;
    }
  }
}

// Every form of every law in a model of one input, q = a: the mean of q is the law's central value
// and its standard deviation the law's, within their Monte Carlo errors.
TEST(ModelRun, every_form_of_every_law_gives_its_mean_and_u) {
  const std::vector<LawParameters> laws{
      Law(L::Normal, {{P::Centre, 10}, {P::U, 0.5}}),
      Law(L::Rectangular, {{P::Lower, 1}, {P::Upper, 3}}),
      Law(L::Rectangular, {{P::Centre, 5}, {P::U, 0.2}}),
      Law(L::Triangular, {{P::Lower, 0}, {P::Mode, 1}, {P::Upper, 4}}),
      Law(L::Triangular, {{P::Centre, 2}, {P::U, 0.3}}),
      Law(L::Trapezoidal, {{P::Lower, 0}, {P::Upper, 2}, {P::Beta, 0.4}}),
      Law(L::Trapezoidal, {{P::Centre, 1}, {P::U, 0.2}, {P::Beta, 0.5}}),
      Law(L::CurvilinearTrapezoid, {{P::Centre, 0}, {P::HalfWidth, 1}, {P::HalfWidthUncertainty, 0.2}}),
      Law(L::CurvilinearTrapezoid, {{P::Lower, -1}, {P::Upper, 3}, {P::HalfWidthUncertainty, 0.5}}),
      Law(L::CurvilinearTrapezoid, {{P::Centre, 2}, {P::U, 0.5}, {P::HalfWidthUncertainty, 0.3}}),
      Law(L::Arcsine, {{P::Lower, 0}, {P::Upper, 2}}),
      Law(L::Arcsine, {{P::Centre, 1}, {P::U, 0.1}}),
      Law(L::StudentT, {{P::Centre, 0}, {P::Scale, 1}, {P::Dof, 12}}),
      Law(L::StudentT, {{P::Centre, 3}, {P::U, 0.4}, {P::Dof, 12}}),
      Law(L::Exponential, {{P::Mean, 2}}),
      Law(L::Gamma, {{P::Shape, 3}, {P::Scale, 0.5}}),
      Law(L::Gamma, {{P::Centre, 4}, {P::U, 1}}),
      Law(L::Lognormal, {{P::Centre, 2}, {P::U, 0.3}}),
      Law(L::TruncatedNormal, {{P::Centre, 0}, {P::U, 1}, {P::Lower, -0.5}, {P::Upper, 2}}),
      Law(L::Beta, {{P::Lower, 0}, {P::Upper, 1}, {P::Shape, 2}, {P::Shape2, 3}}),
      Law(L::Beta, {{P::Centre, 0.4}, {P::U, 0.1}, {P::Lower, 0}, {P::Upper, 1}}),
      Law(L::Weibull, {{P::Shape, 2}, {P::Scale, 1.5}}),
      Law(L::Normal, {{P::Centre, 200}, {P::UPercent, 0.5}}),
      Law(L::Normal, {{P::Centre, 10}, {P::Expanded, 0.2}, {P::CoverageFactor, 2}}),
      Law(L::Rectangular, {{P::Centre, 5}, {P::Resolution, 0.01}}),
      ReadingsLaw(SummarizeReadings(std::vector<double>{9.8, 10.1, 10.0, 10.3, 9.9, 10.2, 10.0, 9.7, 10.1, 10.0})),
  };
  ThreadPool pool(4);
  constexpr std::int32_t kN = 200000;
  for (const LawParameters& law : laws) {
    SCOPED_TRACE(std::string(LawCliName(law.law)) + " " + std::to_string(&law - laws.data()));
    Model model;
    model.formula = "a";
    model.inputs = {Input("a", law)};
    model.n = kN;
    const ModelRun run = RunModel(pool, model);
    const double sigma = LawStandardDeviation(law);
    const ModelSummary s = SummarizeModelRun(run, {}, pool);
    EXPECT_EQ(run.q0, CentralValueOf(law));
    EXPECT_NEAR(s.distribution.mean, CentralValueOf(law), 5 * sigma / std::sqrt(double{kN}));
    EXPECT_NEAR(s.distribution.sd / sigma, 1, 0.02);
    EXPECT_NEAR(run.inputU[0], sigma, 0);
  }
  // A constant and the values resampled.
  Model model;
  model.formula = "2*a";
  model.n = 1000;
  model.inputs = {Input("a", Law(L::Constant, {{P::Value, 7}}))};
  EXPECT_EQ(RunModel(pool, model).u, 0);
  LawParameters resampled;
  resampled.law = L::Resampling;
  resampled.values = {1, 2, 4, 8};
  model.inputs = {Input("a", resampled)};
  model.n = 100000;
  const ModelRun run = RunModel(pool, model);
  for (const double q : run.q) ASSERT_TRUE(q == 2 || q == 4 || q == 8 || q == 16);
  EXPECT_NEAR(SummarizeModelRun(run, {}, pool).distribution.sd, 2 * LawStandardDeviation(resampled), 0.05);
}

// Correlated normal inputs: each pair's sample correlation lies within its standard error of the
// stated r, and each input keeps its mean and u.
TEST(ModelRun, correlated_normal_inputs_have_the_stated_correlations) {
  Model model;
  model.formula = "a + b + c";
  model.inputs = {Input("a", NormalLaw(1, 0.1)), Input("b", NormalLaw(-2, 3)), Input("c", NormalLaw(0, 1e-3))};
  model.correlations = {{"a", "b", 0.5}, {"c", "a", -0.3}, {"b", "c", 0.2}};
  model.n = 200000;
  ThreadPool pool(4);
  const ModelRun run = RunModel(pool, model);
  const double se = 1 / std::sqrt(static_cast<double>(model.n));
  EXPECT_NEAR(Pearson(run.inputs[0], run.inputs[1]), 0.5, 4 * (1 - 0.25) * se);
  EXPECT_NEAR(Pearson(run.inputs[0], run.inputs[2]), -0.3, 4 * (1 - 0.09) * se);
  EXPECT_NEAR(Pearson(run.inputs[1], run.inputs[2]), 0.2, 4 * (1 - 0.04) * se);
  EXPECT_NEAR(Mean(run.inputs[1]), -2, 4 * 3 * se);
  // Normal inputs are rescaled to their u about their central values, as a tab's are.
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(run.inputU[k], *model.inputs[k].law.u, 0);
  // u_lin with its correlation terms, which the Monte Carlo u of a sum matches.
  const ModelSummary s = SummarizeModelRun(run, {.budget = true}, pool);
  const double expected = std::sqrt(0.01 + 9 + 1e-6 + 2 * (0.5 * 0.1 * 3 - 0.3 * 0.1 * 1e-3 + 0.2 * 3 * 1e-3));
  EXPECT_NEAR(s.distribution.uLinear, expected, 1e-9 * expected);
  EXPECT_NEAR(run.u, expected, 0.01 * expected);
  double shares = s.correlationShare;
  for (const BudgetEntry& e : s.distribution.budget->inputs) shares += e.share;
  EXPECT_NEAR(shares, 1, 1e-9);
  ASSERT_EQ(s.names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_NEAR(s.distribution.budget->inputs[1].monteCarlo, 3, 1e-9);  // rescaled to u: exactly 3
  EXPECT_NEAR(s.distribution.budget->inputs[1].sensitivity, 1, 1e-9);
}

// Non-normal inputs through a Gaussian copula: Spearman's rank correlation is 6/π·asin(r/2).
TEST(ModelRun, a_gaussian_copula_gives_the_rank_correlation_of_its_normals) {
  const struct {
    LawParameters first;
    LawParameters second;
    double r;
  } cases[] = {
      {Law(L::Rectangular, {{P::Lower, 0}, {P::Upper, 1}}), Law(L::Exponential, {{P::Mean, 2}}), 0.7},
      {NormalLaw(5, 1), Law(L::Gamma, {{P::Shape, 2}, {P::Scale, 1}}), -0.5},
      {Law(L::Arcsine, {{P::Lower, -1}, {P::Upper, 1}}), Law(L::Weibull, {{P::Shape, 1.5}, {P::Scale, 2}}), 0.3},
  };
  ThreadPool pool(4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r);
    Model model;
    model.formula = "a*b";
    model.inputs = {Input("a", c.first), Input("b", c.second)};
    model.correlations = {{"a", "b", c.r}};
    model.n = 100000;
    const ModelRun run = RunModel(pool, model);
    const double spearman = Pearson(Ranks(run.inputs[0]), Ranks(run.inputs[1]));
    EXPECT_NEAR(spearman, 6 / std::numbers::pi * std::asin(c.r / 2), 4 / std::sqrt(static_cast<double>(model.n)));
    // Each keeps its own law.
    EXPECT_NEAR(Mean(run.inputs[1]), CentralValueOf(c.second), 5 * LawStandardDeviation(c.second) / std::sqrt(1e5));
  }
}

// A positive semidefinite but singular matrix runs: r = 1 makes two inputs move as one.
TEST(ModelRun, a_singular_correlation_matrix_runs) {
  Model model;
  model.formula = "a - b + 0*c";
  model.inputs = {Input("a", NormalLaw(1, 0.5)), Input("b", NormalLaw(1, 0.5)),
                  Input("c", Law(L::Rectangular, {{P::Lower, 0}, {P::Upper, 1}}))};
  model.correlations = {{"a", "b", 1}, {"a", "c", 0.5}, {"b", "c", 0.5}};
  model.n = 50000;
  ThreadPool pool(2);
  const ModelRun run = RunModel(pool, model);
  EXPECT_LT(run.u, 1e-12);
  EXPECT_GT(Pearson(run.inputs[0], run.inputs[1]), 1 - 1e-12);
}

// Same model, same seed: the same bits on one thread, two and all.
TEST(ModelRun, the_same_bits_on_any_number_of_threads) {
  Model model;
  model.formula = "a*b + c/d - g + f";
  model.inputs = {Input("a", NormalLaw(1, 0.1)),
                  Input("b", Law(L::Triangular, {{P::Lower, 0}, {P::Mode, 1}, {P::Upper, 4}})),
                  Input("c", NormalLaw(3, 0.2)),
                  Input("d", Law(L::Gamma, {{P::Shape, 9}, {P::Scale, 1}})),
                  Input("g", NormalLaw(0, 1)),
                  Input("f", Law(L::Beta, {{P::Lower, 0}, {P::Upper, 1}, {P::Shape, 2}, {P::Shape2, 3}}))};
  model.correlations = {{"a", "c", 0.4}, {"b", "d", -0.6}, {"c", "d", 0.1}};
  model.n = 70001;
  model.seed = 77;
  std::vector<ModelRun> runs;
  for (const int threads : {1, 2, 0}) {
    ThreadPool pool(threads);
    runs.push_back(RunModel(pool, model));
  }
  for (std::size_t t = 1; t < runs.size(); ++t) {
    EXPECT_EQ(runs[t].u, runs[0].u);
    EXPECT_TRUE(runs[t].q == runs[0].q);
    EXPECT_TRUE(runs[t].inputs == runs[0].inputs);
  }
  // Another seed, other bits.
  model.seed = 78;
  ThreadPool pool(2);
  EXPECT_NE(RunModel(pool, model).u, runs[0].u);
}

// GUM Supplement 1, 9.3: the calibration of a mass standard. δm = (m_Rc + δm_Rc)(1 + (ρa − ρa0)
// (1/ρW − 1/ρR)) − m_nom, whose Monte Carlo estimate is 1.2341 mg with u(δm) = 0.0754 mg, and
// whose first-order u is 0.0539 mg.
TEST(ModelRun, the_calibration_of_a_mass_standard_of_gum_supplement_1) {
  Model model;
  model.formula = "(mRc + dmRc)*(1 + (rhoa - rhoa0)*(1/rhoW - 1/rhoR)) - 100000";
  model.inputs = {Input("mRc", NormalLaw(100000, 0.050)),
                  Input("dmRc", NormalLaw(1.234, 0.020)),
                  Input("rhoa", Law(L::Rectangular, {{P::Lower, 1.10}, {P::Upper, 1.30}})),
                  Input("rhoW", Law(L::Rectangular, {{P::Lower, 7000}, {P::Upper, 9000}})),
                  Input("rhoR", Law(L::Rectangular, {{P::Lower, 7950}, {P::Upper, 8050}})),
                  Input("rhoa0", Law(L::Constant, {{P::Value, 1.2}}))};
  model.n = 1000000;
  ThreadPool pool(0);
  const ModelRun run = RunModel(pool, model);
  const ModelSummary s = SummarizeModelRun(run, {.budget = true}, pool);
  const double mcError = s.distribution.mcStandardErrorU;
  EXPECT_LT(mcError, 1e-4);
  EXPECT_NEAR(run.u, 0.0754, 0.00005 + 3 * mcError);
  EXPECT_NEAR(s.distribution.mean, 1.2341, 0.00005 + 3 * run.u / 1000);
  EXPECT_NEAR(s.distribution.uLinear, 0.0539, 0.00005);
  EXPECT_FALSE(s.distribution.linearValid);
  EXPECT_EQ(s.distribution.budget->inputs[5].u, 0);
}

// The figures of a model's run are a tab's but r_xy; its coverage changes as a new summary's.
TEST(ModelRun, its_figures_and_a_change_of_coverage) {
  Model model = TwoNormals("x*y", 20000, 3);
  ThreadPool pool(2);
  const ModelRun run = RunModel(pool, model);
  ModelSummary s = SummarizeModelRun(run, {.coverage = 0.9}, pool);
  std::vector<std::string_view> keys;
  for (const Figure& f : ModelFiguresOf(s, run.n)) keys.push_back(f.key);
  std::vector<std::string_view> tabKeys;
  for (const Figure& f : FiguresOf(std::nullopt, run.n)) {
    if (f.key != "r_xy") tabKeys.push_back(f.key);
  }
  EXPECT_EQ(keys, tabKeys);
  EXPECT_EQ(s.distribution.u, run.u);
  EXPECT_EQ(s.distribution.q0, run.q0);
  const ModelSummary at99 = SummarizeModelRun(run, {.coverage = 0.99}, pool);
  ChangeModelCoverage(s, run, 0.99, pool);
  EXPECT_EQ(s.distribution.symmetric.low, at99.distribution.symmetric.low);
  EXPECT_EQ(s.distribution.shortest.high, at99.distribution.shortest.high);
  EXPECT_EQ(s.distribution.coverageFactor, at99.distribution.coverageFactor);
  EXPECT_FALSE(s.distribution.budget);
  EXPECT_TRUE(s.fileCorrelations.empty());
}

// Inputs from files: their u is the root mean square of their samples about the first value, and
// the summary gives r between them; u_lin takes no correlation for them.
TEST(ModelRun, inputs_from_files_give_their_u_and_their_correlation) {
  Model model;
  model.formula = "a + b + c";
  model.inputs = {{"a", {}, std::string("a.dat")}, {"b", {}, std::string("b.dat")}, Input("c", NormalLaw(0, 1))};
  model.n = 4;
  std::vector<std::vector<double>> files{{10, 9, 11, 9, 11, 123}, {0, -1, 1, -1, 1}, {}};
  ThreadPool pool(1);
  const ModelRun run = RunModel(pool, model, files);
  EXPECT_EQ(run.central, (std::vector<double>{10, 0, 0}));
  EXPECT_EQ(run.inputU[0], 1);
  EXPECT_EQ(run.inputU[1], 1);
  const ModelSummary s = SummarizeModelRun(run, {.budget = true}, pool);
  ASSERT_EQ(s.fileCorrelations.size(), 1u);
  EXPECT_EQ(s.fileCorrelations[0].first, "a");
  EXPECT_EQ(s.fileCorrelations[0].second, "b");
  EXPECT_NEAR(s.fileCorrelations[0].r, 1, 1e-15);
  EXPECT_NEAR(s.distribution.uLinear, std::sqrt(3.0), 1e-9);
  EXPECT_EQ(s.correlationTerm, 0);
  EXPECT_NEAR(s.distribution.budget->inputs[0].monteCarlo, 1, 1e-12);
}

std::string Refusal(const Model& model, const std::vector<std::vector<double>>& files = {}) {
  return test::UserErrorMessage([&] {
    ThreadPool pool(1);
    RunModel(pool, model, files);
  });
}

// Every refusal names the input, the key or the name at fault.
TEST(ModelRun, refuses_a_model_naming_the_cause) {
  const auto base = [] {
    Model model;
    model.formula = "a*b + c";
    model.inputs = {Input("a", NormalLaw(1, 0.1)), Input("b", NormalLaw(2, 0.1)),
                    Input("c", Law(L::Rectangular, {{P::Lower, 0}, {P::Upper, 1}}))};
    model.n = 100;
    return model;
  };
  const auto with = [&](auto change) {
    Model model = base();
    change(model);
    return model;
  };
  const struct {
    Model model;
    const char* message;
  } cases[] = {
      {with([](Model& m) { m.n = 0; }), "El número de experimentos debe ser un entero entre 1 y 10000000"},
      {with([](Model& m) { m.n = MaxExperiments + 1; }),
       "El número de experimentos debe ser un entero entre 1 y 10000000"},
      {with([](Model& m) { m.inputs[1].name = "a"; }), "Dos entradas se llaman «a»"},
      {with([](Model& m) { m.inputs[1].name = "sin"; }),
       "El nombre de la entrada «sin» es el de una función o una constante de las fórmulas: elija otro"},
      {with([](Model& m) { m.inputs[1].name = "pi"; }),
       "El nombre de la entrada «pi» es el de una función o una constante de las fórmulas: elija otro"},
      {with([](Model& m) { m.inputs[1].name = "2b"; }),
       "El nombre de la entrada «2b» no es válido: lleva letras sin acentos, cifras y «_», y empieza por una letra"},
      {with([](Model& m) { m.inputs[1].name = ""; }), "La entrada 2 no tiene nombre"},
      {with([](Model& m) { m.formula = "a*b + c + z + w"; }),
       "La fórmula usa «z» y «w», que no son entradas del modelo"},
      {with([](Model& m) { m.formula = "a*b + zz"; }), "La fórmula usa «zz», que no es ninguna entrada del modelo"},
      {with([](Model& m) { m.formula = "a*b +"; }),
       "Fórmula: se esperaba un número, una variable o una función en la posición 6"},
      {with([](Model& m) {
         m.inputs[2].law = Law(L::Rectangular, {{P::Lower, 2}, {P::Upper, 1}});
       }),
       "La entrada «c»: el límite inferior a debe ser menor que el límite superior b"},
      {with([](Model& m) { m.inputs[0].law.u = -1; }),
       "La entrada «a»: la incertidumbre típica debe ser un número finito mayor o igual que 0"},
      {with([](Model& m) {
         m.correlations = {{"a", "b", 1.5}};
       }),
       "La correlación r entre «a» y «b» debe estar entre -1 y 1, no 1.5"},
      {with([](Model& m) {
         m.correlations = {{"a", "q", 0.5}};
       }),
       "La correlación entre «a» y «q» nombra «q», que no es ninguna entrada del modelo"},
      {with([](Model& m) {
         m.correlations = {{"a", "a", 0.5}};
       }),
       "La correlación entre «a» y «a» es la de una entrada consigo misma"},
      {with([](Model& m) {
         m.correlations = {{"a", "b", 0.5}, {"b", "a", 0.4}};
       }),
       "La correlación entre «b» y «a» se da más de una vez"},
      {with([](Model& m) {
         m.correlations = {{"a", "b", 0.9}, {"a", "c", 0.9}, {"b", "c", -0.9}};
       }),
       "La matriz de correlación no es semidefinida positiva: las correlaciones entre «a», «b» y «c» no son "
       "posibles a la vez"},
      {with([](Model& m) {
         m.inputs.push_back(Input("d", NormalLaw(0, 1)));
         m.formula = "a*b + c + d";
         m.correlations = {{"a", "d", 0.1}, {"b", "c", 1}, {"b", "d", 1}, {"c", "d", -1}};
       }),
       "La matriz de correlación no es semidefinida positiva: las correlaciones entre «b», «c» y «d» no son "
       "posibles a la vez"},
      {with([](Model& m) { m.formula = "a/(b - 2)"; }),
       "La fórmula no da un número finito al calcular q (a = 1, b = 2, c = 0.5)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Refusal(c.model), c.message);

  // A file input: too few samples, or correlated.
  Model model = base();
  model.inputs[2] = {"c", {}, std::string("c.dat")};
  std::vector<std::vector<double>> files(3);
  EXPECT_EQ(Refusal(model, files),
            "La entrada «c» se lee del fichero «c.dat», pero no se ha leído ninguna muestra de él");
  files[2] = std::vector<double>(100, 0.5);  // the central value and 99 samples
  EXPECT_EQ(Refusal(model, files),
            "La entrada «c» se lee del fichero «c.dat», que tiene 99 muestras, y N es 100: reduzca N o use un fichero "
            "de más muestras");
  files[2].push_back(0.25);
  model.correlations = {{"a", "c", 0.5}};
  EXPECT_EQ(Refusal(model, files),
            "La correlación entre «a» y «c» no se admite: la entrada «c» se lee de fichero y sus muestras conservan la "
            "correlación que tengan");
  model.correlations.clear();
  ThreadPool pool(1);
  const ModelRun run = RunModel(pool, model, files);
  EXPECT_EQ(run.central[2], 0.5);
  EXPECT_EQ(run.inputs[2].size(), 100u);
  EXPECT_EQ(run.inputs[2][99], 0.25);

  // An experiment where the formula gives no number names it and the inputs' values.
  model = base();
  model.formula = "a/(b - 2)";
  model.inputs[1].law = Law(L::Constant, {{P::Value, 3}});
  model.inputs[0].law = Law(L::Rectangular, {{P::Lower, -1}, {P::Upper, 1}});
  model.formula = "sqrt(a) + b + c";
  EXPECT_THAT(Refusal(model), testing::StartsWith("Experimento "));
  EXPECT_THAT(Refusal(model), testing::HasSubstr("la fórmula no da un número finito (a = -"));
}

// An input the formula does not use is a warning, not a refusal; a decimal comma reads as in the
// free formula.
TEST(ModelRun, an_unused_input_is_a_warning) {
  Model model;
  model.formula = "max(a; 1,5)";
  model.decimalSeparator = ',';
  model.inputs = {Input("a", NormalLaw(1, 0.1)), Input("unused", NormalLaw(2, 0.1))};
  model.n = 10;
  ThreadPool pool(1);
  const ModelRun run = RunModel(pool, model);
  EXPECT_EQ(run.checked.warnings, std::vector<std::string>{"La entrada «unused» no aparece en la fórmula"});
  EXPECT_EQ(run.q0, 1.5);
  EXPECT_EQ(FormulaVariableNames("b*sin(a) + b + _x", '.'), (std::vector<std::string>{"b", "a", "_x"}));
}

// The adaptive run of a model: its first batch is the plain run of M experiments; it settles, u(q)
// over all its experiments; the same bits on one thread and on several, correlated through the
// copula; its refusals.
TEST(ModelRun, adaptive_run_settles_by_batches_of_its_own_streams) {
  Model model;
  model.formula = "a + b*c - d";
  model.seed = 31;
  model.inputs = {Input("a", NormalLaw(1, 0.1)), Input("b", Law(L::Gamma, {{P::Shape, 3}, {P::Scale, 2}})),
                  Input("c", Law(L::Rectangular, {{P::Lower, 1}, {P::Upper, 2}})), Input("d", NormalLaw(0, 0.5))};
  model.correlations = {{"b", "d", 0.4}};
  AdaptiveSettings settings;
  settings.digits = 1;
  ThreadPool one(1);
  ThreadPool four(4);
  AdaptiveOutcome outcome;
  const ModelRun run = RunAdaptiveModel(four, model, settings, outcome);
  ASSERT_TRUE(outcome.settled);
  EXPECT_FALSE(outcome.notice);
  EXPECT_EQ(outcome.batchSize, 10000);
  EXPECT_GE(outcome.batches, 2);
  ASSERT_EQ(run.n, outcome.batches * 10000);
  ASSERT_EQ(run.q.size(), static_cast<std::size_t>(run.n));
  double squares = 0;
  for (const double q : run.q) squares += (q - run.q0) * (q - run.q0);
  EXPECT_NEAR(run.u, std::sqrt(squares / run.n), 1e-12 * run.u);

  AdaptiveOutcome again;
  const ModelRun single = RunAdaptiveModel(one, model, settings, again);
  EXPECT_EQ(again.batches, outcome.batches);
  EXPECT_TRUE(single.q == run.q);
  for (std::size_t k = 0; k < run.inputs.size(); ++k) EXPECT_TRUE(single.inputs[k] == run.inputs[k]) << k;

  model.n = 10000;
  const ModelRun first = RunModel(four, model);
  for (std::size_t i = 0; i < first.q.size(); ++i) ASSERT_EQ(first.q[i], run.q[i]) << i;
  // The second batch draws on: none of its values repeats the first's.
  EXPECT_NE(run.inputs[1][10000], run.inputs[1][0]);
  EXPECT_NE(run.inputs[0][10000], run.inputs[0][0]);

  const struct {
    int digits;
    bool fromFile;
    const char* message;
  } refusals[] = {
      {0, false, "Las cifras significativas de u(q) del cálculo adaptativo deben estar entre 1 y 15, no 0"},
      {16, false, "Las cifras significativas de u(q) del cálculo adaptativo deben estar entre 1 y 15, no 16"},
      {2, true,
       "El cálculo adaptativo genera las entradas de nuevo en cada lote: no admite entradas leídas de fichero, "
       "como la entrada «c»"},
  };
  for (const auto& r : refusals) {
    Model bad = model;
    if (r.fromFile) bad.inputs[2].file = "c.txt";
    AdaptiveSettings s;
    s.digits = r.digits;
    AdaptiveOutcome unused;
    try {
      RunAdaptiveModel(four, bad, s, unused);
      ADD_FAILURE() << r.message;
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
  }
  // No room for two batches in the most experiments allowed.
  AdaptiveSettings small;
  small.maxExperiments = 19999;
  AdaptiveOutcome unused;
  EXPECT_THROW(RunAdaptiveModel(four, model, small, unused), UserError);
  // Unsettled at the most allowed: the notice, and the run of all the batches.
  AdaptiveSettings tight;
  tight.digits = 6;
  tight.maxExperiments = 30000;
  const ModelRun capped = RunAdaptiveModel(four, model, tight, unused);
  EXPECT_FALSE(unused.settled);
  EXPECT_EQ(capped.n, 30000);
  ASSERT_TRUE(unused.notice);
  EXPECT_THAT(*unused.notice, testing::HasSubstr("se dan los de N = 30000 (3 lotes de 10000)"));
}

}  // namespace
}  // namespace varento
