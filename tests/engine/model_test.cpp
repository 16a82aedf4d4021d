#include "engine/model/model_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/draws/uniform.h"
#include "engine/run/calculation.h"
#include "engine/run/fields.h"
#include "engine/run/simulation_state.h"
#include "engine/thread_pool.h"
#include "engine_test_support.h"

namespace varento {
namespace {

LawParameters NormalLaw(double centre, double u) {
  LawParameters law;
  law.centre = centre;
  law.u = u;
  return law;
}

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

}  // namespace
}  // namespace varento
