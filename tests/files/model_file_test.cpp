// SPDX-License-Identifier: GPL-3.0-or-later
// The model file: what each text reads as, what it refuses and how, and a model written and read
// back.
#include "files/model_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/formulas/formula_table.h"
#include "engine/model/model_run.h"
#include "engine/user_error.h"
#include "file_test_support.h"

namespace varento {
namespace {

using testing::InTemporaryDirectory;

// Every field of the model, each double to its last bit.
std::string Describe(const Model& model) {
  const auto number = [](double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", value);
    return std::string(text);
  };
  std::string out = "formula=" + model.formula + " sep=" + model.decimalSeparator + " n=" + std::to_string(model.n) +
                    " seed=" + std::to_string(model.seed) + " coverage=" + number(model.coverage) +
                    (model.tab ? " tab=" + std::string(InfoOf(*model.tab).cliName) : std::string()) + "\n";
  for (const ModelInput& input : model.inputs) {
    out += input.name + ": law=" + std::to_string(static_cast<int>(input.law.law));
    for (std::size_t i = 0; i < kLawParameterCount; ++i) {
      const auto p = static_cast<LawParameter>(i);
      if (input.law[p]) out += " " + std::string(InfoOf(p).option) + "=" + number(*input.law[p]);
    }
    for (const double value : input.law.values) out += " v" + number(value);
    if (input.file) out += " file=" + *input.file;
    out += "\n";
  }
  for (const ModelCorrelation& c : model.correlations) out += c.first + "~" + c.second + " r=" + number(c.r) + "\n";
  return out;
}

ModelInput Input(const std::string& name, SampleLaw law, std::initializer_list<std::pair<LawParameter, double>> given) {
  ModelInput input{name, {}, std::nullopt};
  input.law.law = law;
  for (const auto& [p, value] : given) input.law[p] = value;
  return input;
}

std::string Failure(const std::string& text, const std::string& path = "m.json") {
  try {
    ParseModel(text, path);
  } catch (const UserError& e) {
    return e.what();
  }
  return "(no error)";
}

using P = LawParameter;

TEST(ModelFileTest, each_law_and_form_reads_as_the_law_sample_takes) {
  struct Case {
    const char* text;
    Model expected;
  };
  Model defaults;
  defaults.formula = "m";
  defaults.inputs = {Input("m", SampleLaw::Normal, {{P::Centre, 100}, {P::U, 0.05}})};
  Model full;
  full.formula = "a*b+c-d/e+f+g+h+k";
  full.n = 1000000;
  full.seed = 18446744073709551615u;
  full.coverage = 0.99;
  full.inputs = {
      Input("a", SampleLaw::Rectangular, {{P::Lower, -1}, {P::Upper, 2.5}}),
      Input("b", SampleLaw::Triangular, {{P::Lower, 0}, {P::Mode, 1}, {P::Upper, 3}}),
      Input("c", SampleLaw::StudentT, {{P::Centre, 1}, {P::Scale, 0.2}, {P::Dof, 4}}),
      Input("d", SampleLaw::Normal, {{P::Centre, 10}, {P::UPercent, 2}}),
      Input("e", SampleLaw::Rectangular, {{P::Centre, 5}, {P::Expanded, 0.4}, {P::CoverageFactor, 2}}),
      Input("f", SampleLaw::Rectangular, {{P::Centre, 20}, {P::Resolution, 0.01}}),
      Input("g", SampleLaw::Constant, {{P::Value, 9.81}}),
      Input("h", SampleLaw::Beta, {{P::Lower, 0}, {P::Upper, 1}, {P::Shape, 2}, {P::Shape2, 3}}),
      Input("k", SampleLaw::CurvilinearTrapezoid, {{P::Centre, 0}, {P::HalfWidth, 1}, {P::HalfWidthUncertainty, 0.1}}),
  };
  full.correlations = {{"a", "d", 0.5}, {"b", "c", -0.25}};
  Model readings;
  readings.formula = "x+y";
  readings.inputs = {{"x", ReadingsLaw(SummarizeReadings(std::vector{9.81, 9.79, 9.80})), std::nullopt},
                     Input("y", SampleLaw::Resampling, {})};
  readings.inputs[1].law.values = {1, 2.5, 2};
  Model file;
  file.formula = "x*2";
  file.inputs = {{"x", {}, "sub/data/x.dat"}, {"z", {}, "/abs/z.dat"}};
  const Case cases[] = {
      {R"({"formula": "m", "inputs": [{"name": "m", "law": "normal", "center": 100, "u": 0.05}]})", defaults},
      {R"({"formula": "a*b+c-d/e+f+g+h+k", "n": 1e6, "seed": 18446744073709551615, "coverage": 0.99,
          "inputs": [
            {"name": "a", "law": "rectangular", "a": -1, "b": 2.5},
            {"name": "b", "law": "triangular", "a": 0, "mode": 1, "b": 3},
            {"name": "c", "law": "t", "center": 1, "scale": 0.2, "dof": 4},
            {"name": "d", "law": "normal", "center": 10, "u-percent": 2},
            {"name": "e", "law": "rectangular", "center": 5, "U": 0.4, "k": 2},
            {"name": "f", "law": "resolution", "center": 20, "resolution": 0.01},
            {"name": "g", "law": "constant", "value": 9.81},
            {"name": "h", "law": "beta", "a": 0, "b": 1, "shape": 2, "shape2": 3},
            {"name": "k", "law": "curvilinear", "center": 0, "half-width": 1, "d": 0.1}],
          "correlations": [{"between": ["a", "d"], "r": 0.5}, {"r": -0.25, "between": ["b", "c"]}]})",
       full},
      {R"({"formula": "x+y", "inputs": [{"name": "x", "law": "readings", "readings": [9.81, 9.79, 9.80]},
          {"name": "y", "law": "resampling", "readings": [1, 2.5, 2]}]})",
       readings},
      {R"({"formula": "x*2", "inputs": [{"name": "x", "law": "file", "file": "data/./x.dat"},
          {"name": "z", "law": "file", "file": "/abs/z.dat"}]})",
       file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      EXPECT_EQ(Describe(ParseModel(c.text, c.expected.inputs[0].file ? "sub/m.json" : "m.json")),
                Describe(c.expected));
    } catch (const UserError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(ModelFileTest, a_bad_file_is_refused_naming_the_place_and_the_key) {
  const std::string input = R"("inputs": [{"name": "m", "law": "normal", "center": 1, "u": 0.1}])";
  struct Case {
    std::string text;
    std::vector<std::string> parts;
  };
  const auto top = [&](const std::string& more) { return "{\"formula\": \"m\", " + input + ", " + more + "}"; };
  const auto one = [](const std::string& fields) {
    return R"({"formula": "m", "inputs": [{"name": "m", )" + fields + "}]}";
  };
  const Case cases[] = {
      {"{\n  \"formula\": \"m\",\n  \"inputs\": [1,]\n}",
       {"Modelo «m.json», línea 3, columna 16: no es JSON válido a partir de «]»"}},
      {"[\"\u00e9\u00e9\", ]", {"línea 1, columna 8"}},
      {R"({"formula": "m")", {"línea 1, columna 16", "termina antes"}},
      {"", {"línea 1, columna 1", "termina antes"}},
      {R"({"formula": "m", "n": 1e400})", {"«1e400»", "excede el rango"}},
      {"[1]", {"Modelo «m.json»: debe ser un objeto JSON", "no una lista"}},
      {R"({"formula": "m", "formula": "m"})", {"la clave «formula» aparece dos veces"}},
      {top(R"("seeds": 3)"), {"clave desconocida «seeds»"}},
      {R"({"inputs": []})", {"falta la clave «formula»"}},
      {R"({"formula": 3, "inputs": []})", {"la clave «formula» debe ser un texto, no un número"}},
      {R"({"formula": "m", "inputs": {}})", {"«inputs» debe ser una lista"}},
      {R"({"formula": "m", "inputs": [3]})", {"entrada 1: debe ser un objeto"}},
      {R"({"formula": "m", "inputs": [{"law": "normal"}]})", {"entrada 1: falta la clave «name»"}},
      {one(R"("law": "norml", "center": 1, "u": 1)"), {"entrada «m»: ley desconocida «norml»", "resampling"}},
      {one(R"("law": "normal", "centre": 1, "u": 1)"), {"entrada «m»: clave desconocida «centre»", "center, u"}},
      {one(R"("law": "normal", "center": 1, "u": 1, "mode": 1)"), {"clave desconocida «mode»"}},
      {one(R"("law": "file", "file": "x.dat", "u": 1)"), {"clave desconocida «u»", "toma name, law y file"}},
      {one(R"("law": "normal", "center": 1)"), {"entrada «m»: falta la clave «u» de la ley «normal»"}},
      {one(R"("law": "normal", "u": 1)"), {"entrada «m»: falta la clave «center»"}},
      {one(R"("law": "triangular", "a": 1, "b": 2)"), {"falta la clave «mode»"}},
      {one(R"("law": "curvilinear", "center": 1)"), {"faltan las claves «half-width» y «d», o «u» y «d»"}},
      {one(R"("law": "normal", "center": 1, "U": 1)"), {"entrada «m»: falta la clave «k»"}},
      {one(R"("law": "resolution", "center": 1)"), {"entrada «m»: falta la clave «resolution»"}},
      {one(R"("law": "file")"), {"entrada «m»: falta la clave «file»"}},
      {one(R"("law": "file", "file": "")"), {"«file» no puede estar vacía"}},
      {one(R"("law": "normal", "center": 1, "u": "0.1")"),
       {"entrada «m»: la clave «u» debe ser un número, no un texto"}},
      {one(R"("law": "normal", "center": 1, "u": -1)"), {"entrada «m»: la incertidumbre típica"}},
      {one(R"("law": "rectangular", "a": 2, "b": 1)"), {"entrada «m»: el límite inferior a debe ser menor"}},
      {one(R"("law": "readings", "readings": [1])"), {"entrada «m»: una evaluación de tipo A necesita al menos dos"}},
      {one(R"("law": "readings", "readings": [1, "2"])"), {"la lectura 2 de «readings» debe ser un número"}},
      {one(R"("law": "readings")"), {"falta la clave «readings» o «readings-file»"}},
      {one(R"("law": "readings", "readings": [1, 2], "readings-file": "r.txt")"), {"no ambas"}},
      {one(R"("law": "readings", "readings-file": "none.txt")"), {"entrada «m»: ", "«none.txt»"}},
      {one(R"("law": "resampling", "readings": [])"), {"entrada «m»: el remuestreo necesita al menos un valor"}},
      {top(R"("n": 0)"), {"«n» debe ser un entero entre 1 y 10000000: 0"}},
      {top(R"("n": 10000001)"), {"«n» debe ser un entero entre 1 y 10000000"}},
      {top(R"("n": 2.5)"), {"«n» debe ser un entero"}},
      {top(R"("n": -3)"), {"«n» debe ser un entero"}},
      {top(R"("n": "100")"), {"«n» debe ser un entero entre 1 y 10000000, no un texto"}},
      {top(R"("seed": -1)"), {"la semilla «seed» debe ser un entero entre 0 y 18446744073709551615"}},
      {top(R"("seed": 18446744073709551616)"), {"la semilla «seed» debe ser un entero"}},
      {top(R"("seed": 1.5)"), {"la semilla «seed»"}},
      {top(R"("coverage": 1)"), {"«coverage» debe estar entre 0 y 1"}},
      {top(R"("coverage": 0)"), {"«coverage» debe estar entre 0 y 1"}},
      {top(R"("coverage": null)"), {"la clave «coverage» debe ser un número, no null"}},
      {top(R"("tab": "sumas")"),
       {"la clave «tab» debe ser el nombre de la fórmula de una pestaña (suma, producto", "\"sumas\""}},
      {top(R"("tab": 3)"), {"la clave «tab» debe ser el nombre", "no 3"}},
      {top(R"("correlations": [{"between": ["m", "q"], "r": 0.5}])"),
       {"correlación 1: «q» no es una entrada del modelo"}},
      {top(R"("correlations": [{"between": ["m", "m"], "r": 0.5}])"), {"correlación 1: relaciona «m» consigo misma"}},
      {top(R"("correlations": [{"between": ["m", "m"], "rho": 0.5}])"), {"correlación 1: clave desconocida «rho»"}},
      {top(R"("correlations": [{"between": ["m"], "r": 0.5}])"), {"«between» debe ser una lista de dos nombres"}},
      {top(R"("correlations": [{"r": 0.5}])"), {"correlación 1: falta la clave «between»"}},
      {R"({"formula": "m", "inputs": [{"name": "m", "law": "constant", "value": 1},
           {"name": "q", "law": "constant", "value": 2}], "correlations": [{"between": ["m", "q"]}]})",
       {"correlación 1: falta la clave «r»"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string message = Failure(c.text);
    for (const std::string& part : c.parts) EXPECT_NE(message.find(part), std::string::npos) << message;
  }
}

class ModelFileRoundTrip : public InTemporaryDirectory {};

TEST_F(ModelFileRoundTrip, a_written_model_reads_back_equal_with_its_files_relative_to_it) {
  std::filesystem::create_directories("dir/data");
  Model model;
  model.formula = "a*b/c + d + log(e)";
  model.n = 12345;
  model.seed = 987654321987654321u;
  model.coverage = 0.6827;
  model.inputs = {
      Input("a", SampleLaw::Normal, {{P::Centre, 0.1}, {P::U, 1.0 / 3}}),
      Input("b", SampleLaw::Rectangular, {{P::Centre, -0.0}, {P::Resolution, 1e-300}}),
      Input("c", SampleLaw::Normal, {{P::Centre, 100}, {P::Expanded, 0.2}, {P::CoverageFactor, 2}}),
      Input("d", SampleLaw::Resampling, {}),
      {"e", {}, "dir/data/e.dat"},
      {"f", {}, std::filesystem::absolute("elsewhere.dat").string()},
  };
  model.inputs[3].law.values = {1.5, 2.0 / 7, 1e300};
  model.correlations = {{"a", "c", 0.1 + 0.2}};
  model.tab = FormulaKind::LogDecimal;
  WriteModelFile("dir/m.json", model);
  const std::string text = ReadText("dir/m.json");
  EXPECT_NE(text.find("\"file\": \"data/e.dat\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"law\": \"resolution\""), std::string::npos) << text;
  EXPECT_LT(text.find("\"formula\""), text.find("\"inputs\"")) << text;
  EXPECT_LT(text.find("\"n\""), text.find("\"seed\"")) << text;
  EXPECT_EQ(Describe(ReadModelFile("dir/m.json")), Describe(model));
  // Written again, the text is the same.
  WriteModelFile("dir/m.json", ReadModelFile("dir/m.json"));
  EXPECT_EQ(ReadText("dir/m.json"), text);
}

// Saved, opened and run: the same bits as the model itself.
TEST_F(ModelFileRoundTrip, a_model_reopened_runs_to_the_same_bits) {
  Model model;
  model.formula = "m*g/(1 + t)";
  model.n = 2000;
  model.seed = 31;
  model.inputs = {Input("m", SampleLaw::Normal, {{P::Centre, 0.1}, {P::UPercent, 3}}),
                  Input("g", SampleLaw::Triangular, {{P::Lower, 9.7}, {P::Mode, 9.8}, {P::Upper, 9.95}}),
                  Input("t", SampleLaw::Gamma, {{P::Shape, 2}, {P::Scale, 1.0 / 3}})};
  model.correlations = {{"m", "t", -0.3}};
  WriteModelFile("m.json", model);
  ThreadPool pool(2);
  const ModelRun first = RunModel(pool, model);
  const ModelRun again = RunModel(pool, ReadModelFile("m.json"));
  EXPECT_EQ(again.q, first.q);
  EXPECT_EQ(again.q0, first.q0);
}

TEST_F(ModelFileRoundTrip, readings_of_a_file_are_read_beside_the_model) {
  std::filesystem::create_directories("dir");
  WriteText("dir/r.txt", "9.81\n9.79\n9.80\n");
  WriteText("dir/m.json",
            R"({"formula": "x", "inputs": [{"name": "x", "law": "readings", "readings-file": "r.txt"}]})");
  Model expected;
  expected.formula = "x";
  expected.inputs = {{"x", ReadingsLaw(SummarizeReadings(std::vector{9.81, 9.79, 9.80})), std::nullopt}};
  EXPECT_EQ(Describe(ReadModelFile("dir/m.json")), Describe(expected));
}

TEST_F(ModelFileRoundTrip, a_model_file_that_cannot_be_read_is_named) {
  try {
    ReadModelFile("missing.json");
    ADD_FAILURE() << "no error";
  } catch (const UserError& e) {
    EXPECT_NE(std::string(e.what()).find("«missing.json»"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace varento
