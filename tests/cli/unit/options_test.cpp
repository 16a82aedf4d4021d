// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "engine/formulas/formula_table.h"

namespace varento::cli {
namespace {

// What reading `args` after the program's name gives, with what it wrote.
struct Read {
  ReadOutcome outcome;
  std::string out, err;
};

Read ReadArgs(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"varento-cli"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out, err;
  ReadOutcome outcome = ReadCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
  return {std::move(outcome), out.str(), err.str()};
}

CommandLine LineOf(const std::vector<std::string>& args) {
  const Read read = ReadArgs(args);
  EXPECT_TRUE(std::holds_alternative<CommandLine>(read.outcome)) << read.err;
  EXPECT_EQ(read.out + read.err, "");
  return std::holds_alternative<CommandLine>(read.outcome) ? std::get<CommandLine>(read.outcome) : CommandLine{};
}

// The stated result's options on both commands; --coverage then has an effect without --stats.
TEST(CliOptions, StatedResultOptions) {
  const CommandLine calc = LineOf({"calc", "-f", "suma", "--round", "PDG", "--unit", " m/s", "--limits", ",10.1",
                                   "--guard", "0.05", "--coverage", "0.9"});
  EXPECT_EQ(calc.run.round, RoundingRule::Pdg);
  EXPECT_EQ(calc.run.unit, " m/s");
  EXPECT_EQ(calc.run.limits, ",10.1");
  EXPECT_EQ(calc.run.guard, "0.05");
  EXPECT_TRUE(AsksStatedResult(calc.run));
  const CommandLine save = LineOf({"save", "-f", "suma", "--round", "1", "-o", "s.dat"});
  EXPECT_EQ(save.run.round, RoundingRule::One);
  EXPECT_TRUE(AsksStatedResult(save.run));
  EXPECT_FALSE(AsksStatedResult(LineOf({"calc", "-f", "suma", "--stats"}).run));
  EXPECT_TRUE(AsksStatedResult(LineOf({"calc", "-f", "suma", "--unit", "m"}).run));
}

TEST(CliOptions, CalcKeepsTheTextsAsTyped) {
  const CommandLine line = LineOf(
      {"calc", "--formula", "PRODUCTO", "-n", "20",      "-x",         "2.50", "--ux",   "0.1", "-y",        "4",
       "--uy", "abc",       "--seed",   "7",  "--stats", "--coverage", "0.9",  "--r-xy", "0.5", "--threads", "3"});
  EXPECT_EQ(line.command, Command::Calc);
  EXPECT_EQ(line.threads, 3);
  const RunOptions& run = line.run;
  EXPECT_EQ(run.kind, FormulaKind::Producto);
  EXPECT_FALSE(run.expression);
  EXPECT_EQ(run.n, "20");
  EXPECT_EQ(run.x, "2.50");
  EXPECT_EQ(run.ux, "0.1");
  EXPECT_EQ(run.y, "4");
  EXPECT_EQ(run.uy, "abc");
  EXPECT_EQ(run.seed, "7");
  EXPECT_TRUE(run.stats);
  EXPECT_FALSE(run.json);
  EXPECT_EQ(run.coverage, "0.9");
  EXPECT_EQ(run.correlation, "0.5");
  EXPECT_FALSE(run.adaptive);
  EXPECT_FALSE(run.xFile || run.yFile || run.digits);
}

TEST(CliOptions, ModelTakesItsFileAndWhatOverridesIt) {
  const CommandLine line = LineOf(
      {"model", "m.json", "-n", "20", "--seed", "7", "--coverage", "0.9", "--json", "-o", "q.dat", "--threads", "3"});
  EXPECT_EQ(line.command, Command::Model);
  EXPECT_EQ(line.threads, 3);
  const ModelOptions& model = line.model;
  EXPECT_EQ(model.file, "m.json");
  EXPECT_EQ(model.n, "20");
  EXPECT_EQ(model.seed, "7");
  EXPECT_EQ(model.coverage, "0.9");
  EXPECT_TRUE(model.json);
  EXPECT_FALSE(model.stats || model.adaptive || model.digits);
  EXPECT_EQ(model.output, "q.dat");
  const CommandLine plain = LineOf({"model", "m.json"});
  EXPECT_FALSE(plain.model.n || plain.model.seed || plain.model.coverage || plain.model.output);
}

TEST(CliOptions, EveryFormulaByItsName) {
  for (const FormulaKind kind : kFormulasInStripOrder) {
    const std::string_view name = InfoOf(kind).cliName;
    EXPECT_EQ(LineOf({"calc", "-f", std::string(name)}).run.kind, kind) << name;
  }
}

// The program's options before the command's name, the defaults of what is not given.
TEST(CliOptions, SaveWithTheTypedFormula) {
  const CommandLine line =
      LineOf({"--threads", "2", "save", "--expr", "x*y", "--x-file", "a.dat", "--json", "-o", "out.dat"});
  EXPECT_EQ(line.command, Command::Save);
  EXPECT_EQ(line.threads, 2);
  EXPECT_EQ(line.run.expression, "x*y");
  EXPECT_EQ(line.run.n, "100000");
  EXPECT_EQ(line.run.xFile, "a.dat");
  EXPECT_FALSE(line.run.x || line.run.ux || line.run.y || line.run.uy || line.run.seed || line.run.coverage);
  EXPECT_TRUE(line.run.json);
  EXPECT_EQ(line.run.output, "out.dat");
  EXPECT_EQ(LineOf({"calc", "-f", "suma"}).threads, 0);
}

TEST(CliOptions, AdaptiveCalc) {
  const RunOptions run = LineOf({"calc", "-f", "suma", "--adaptive", "--digits", "3", "--coverage", "0.99"}).run;
  EXPECT_TRUE(run.adaptive);
  EXPECT_EQ(run.digits, "3");
  EXPECT_EQ(run.coverage, "0.99");
}

// Each form of each law, its options given: --dist names that law, whatever the case of its name.
TEST(CliOptions, EveryLawByItsName) {
  for (const LawForm& form : kLawForms) {
    std::string name(LawCliName(form.law));
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    std::vector<std::string> args{"sample", "--dist", name, "-n", "10", "-o", "s.dat"};
    for (const LawParameter p : form.Parameters()) {
      args.push_back(std::string(InfoOf(p).option));
      args.push_back(std::string(InfoOf(p).option) + "-text");
    }
    const CommandLine line = LineOf(args);
    ASSERT_TRUE(line.sample.dist) << form.title;
    ASSERT_TRUE(std::holds_alternative<SampleLaw>(*line.sample.dist)) << form.title;
    EXPECT_EQ(std::get<SampleLaw>(*line.sample.dist), form.law) << form.title;
    for (std::size_t i = 0; i < kLawParameterCount; ++i) {
      const auto p = static_cast<LawParameter>(i);
      const bool inForm = std::ranges::find(form.Parameters(), p) != form.Parameters().end();
      EXPECT_EQ(line.sample.parameters[i],
                inForm ? std::optional(std::string(InfoOf(p).option) + "-text") : std::nullopt)
          << form.title << " " << InfoOf(p).option;
    }
  }
}

TEST(CliOptions, SampleOfThePairAndOfReadings) {
  const CommandLine pair = LineOf({"sample", "--dist", "normal2", "--center", "1,2", "--u", "0.1,0.2", "--r", "0.5",
                                   "-n", "10", "--seed", "8", "-o", "x.dat", "--o2", "y.dat"});
  EXPECT_EQ(pair.command, Command::Sample);
  ASSERT_TRUE(pair.sample.dist);
  EXPECT_TRUE(std::holds_alternative<NormalPair>(*pair.sample.dist));
  EXPECT_EQ(pair.sample.parameters[static_cast<std::size_t>(LawParameter::Centre)], "1,2");
  EXPECT_EQ(pair.sample.r, "0.5");
  EXPECT_EQ(pair.sample.seed, "8");
  EXPECT_EQ(pair.sample.output, "x.dat");
  EXPECT_EQ(pair.sample.output2, "y.dat");
  for (const auto& readings :
       {std::vector<std::string>{"--readings", "9.81,9.79"}, std::vector<std::string>{"--readings-file", "r.txt"}}) {
    std::vector<std::string> args{"sample", "-n", "10", "-o", "r.dat"};
    args.insert(args.end(), readings.begin(), readings.end());
    const SampleOptions sample = LineOf(args).sample;
    EXPECT_FALSE(sample.dist) << readings[0];
    EXPECT_EQ(readings[0] == "--readings" ? sample.readings : sample.readingsFile, readings[1]);
  }
}

TEST(CliOptions, HelpIsWrittenToTheOutput) {
  for (const auto& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"calc", "-h"},
                           std::vector<std::string>{"sample", "--help"}}) {
    const Read read = ReadArgs(args);
    ASSERT_TRUE(std::holds_alternative<int>(read.outcome)) << args.back();
    EXPECT_EQ(std::get<int>(read.outcome), 0);
    EXPECT_NE(read.out.find("Uso: varento-cli"), std::string::npos) << read.out;
    EXPECT_EQ(read.err, "");
  }
}

// Bad usage: status 2, the cause and the hint on the errors, nothing on the output.
TEST(CliOptions, BadUsagesSayWhy) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "Falta la orden: calc, save, sample o model"},
      {{"calc", "--formula", "nada"},
       "--formula: fórmula desconocida «nada»; use una de: suma, producto, division, potencia, exp, log, ln, sin, "
       "cos, tan"},
      {{"calc", "--formula", "\x1b[31msuma"},
       "--formula: fórmula desconocida «\\x1b[31msuma»; use una de: suma, producto, division, potencia, exp, log, "
       "ln, sin, cos, tan"},
      {{"calc", "-f", "suma", "\x07\xff"}, "No se esperaba este argumento: \\x07\\xff"},
      {{"calc", "-f", "suma", "--threads", "\x1b[2J"}, "La opción --threads debe estar entre 0 y 4096, no «\\x1b[2J»"},
      {{"calc", "-x", "1"}, "falta la fórmula: dé --formula o --expr"},
      {{"calc", "-f", "suma", "--expr", "x"}, "Las opciones --formula y --expr no se admiten juntas"},
      {{"calc", "-f", "suma", "--stats", "--json"}, "Las opciones --stats y --json no se admiten juntas"},
      {{"calc", "-f", "suma", "--coverage", "0.9"}, "--coverage: solo tiene efecto con --stats, --json o --adaptive"},
      {{"save", "-f", "suma", "--coverage", "0.9", "-o", "s.dat"},
       "--coverage: solo tiene efecto con --stats, --json o --adaptive"},
      {{"calc", "-f", "suma", "--adaptive", "-n", "10"}, "-n: --adaptive elige N por sí mismo"},
      {{"calc", "-f", "suma", "--digits", "2"}, "--digits: solo tiene efecto con --adaptive"},
      {{"calc", "-f", "suma", "--round", "3"}, "--round: regla de redondeo desconocida «3»; use una de: 1, 2, pdg"},
      {{"save", "-f", "suma", "--guard", "0.1", "-o", "s.dat"}, "--guard: solo tiene efecto con --limits"},
      {{"calc", "-f", "suma", "--x-file", ""}, "--x-file: el nombre de fichero no puede estar vacío"},
      {{"calc", "--threads", "5000", "-f", "suma"}, "La opción --threads debe estar entre 0 y 4096, no «5000»"},
      {{"save", "-f", "suma"}, "Falta la opción --output"},
      {{"sample", "--dist", "cauchy", "-n", "1", "-o", "s.dat"},
       "--dist: ley desconocida «cauchy»; use una de: normal, rectangular, triangular, t, trapezoidal, curvilinear, "
       "arcsine, exponential, gamma, lognormal, truncated-normal, beta, weibull, constant, resampling, normal2"},
      {{"sample", "-n", "1", "-o", "s.dat"}, "Falta la ley: --dist, o las lecturas con --readings o --readings-file"},
      {{"sample", "--dist", "normal", "--center", "0", "-n", "1", "-o", "s.dat"},
       "Faltan opciones de la ley normal, que se da por --center y --u"},
      {{"sample", "--dist", "normal2", "--center", "0,1", "--u", "1,1", "--r", "0", "-n", "1", "-o", "s.dat"},
       "normal2 escribe dos ficheros: falta --o2 (el de y)"},
      {{"sample", "--dist", "normal", "--center", "0", "--u", "1", "-n", "1", "-o", "s.dat", "--o2", "y.dat"},
       "--o2 solo se aplica a normal2"},
  };
  for (const auto& c : cases) {
    const Read read = ReadArgs(c.args);
    ASSERT_TRUE(std::holds_alternative<int>(read.outcome)) << c.message;
    EXPECT_EQ(std::get<int>(read.outcome), 2) << c.message;
    EXPECT_EQ(read.out, "");
    EXPECT_EQ(read.err, c.message + "\nUse --help para ver las opciones.\n");
  }
}

}  // namespace
}  // namespace varento::cli
