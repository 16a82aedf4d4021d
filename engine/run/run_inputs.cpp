// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/run/run_inputs.h"

#include <cmath>
#include <string>

#include "engine/formulas/expression.h"
#include "engine/formulas/formula_table.h"
#include "engine/formulas/formulas.h"
#include "engine/shown_text.h"
#include "engine/text_numbers.h"
#include "engine/user_error.h"

namespace varento {

namespace {

double ReadDouble(const FieldTexts& fields, Field field, int slot, std::string_view name) {
  const std::string text = fields.Text(field, slot);
  const char separator = fields.DecimalSeparator();
  if (const std::optional<double> value = ParseFieldDouble(text, separator)) return *value;
  if (text.find_first_not_of(" \t\n\r\v\f") == std::string::npos) {
    throw UserError("Falta el valor de " + std::string(name));
  }
  throw UserError(std::string(name) + " no es un número válido: " + Quoted(text, kQuotedInputCharacters) +
                  " (separador decimal «" + std::string(1, separator) + "»)");
}

std::int32_t ReadExperimentCount(const FieldTexts& fields) {
  const std::string text = fields.Text(Field::Text3, 0);
  const std::optional<std::int32_t> n = ParseFieldInt32(text, fields.DecimalSeparator());
  if (!n && LooksGrouped(text, fields.DecimalSeparator())) throw UserError(GroupedCountMessage(text));
  if (!n || *n < 1 || *n > MaxExperiments) throw UserError(CountRangeMessage());
  return *n;
}

// A ticked "leer de fichero" box needs a completed load of at least n samples in its array.
void CheckLoadedSamples(const SampleOrigin& origin, std::string_view variable, std::int32_t n) {
  const std::string name(variable);
  switch (origin.kind) {
    case SampleOrigin::Kind::Loaded:
      if (origin.count >= n) return;
      throw UserError(name + " se lee de fichero, pero del fichero " + Quoted(origin.file) + " se leyeron " +
                      std::to_string(origin.count) + " muestras y N es " + std::to_string(n) +
                      ": vuelva a marcar «leer de fichero» de " + name + " con este N, o reduzca N");
    case SampleOrigin::Kind::Generated:
      if (!origin.file.empty()) {
        throw UserError(name + " se lee de fichero, pero una orden posterior generó " + name +
                        " y sus muestras ya no son las del fichero " + Quoted(origin.file) +
                        ": vuelva a marcar «leer de fichero» de " + name + " para leerlo otra vez");
      }
      [[fallthrough]];
    case SampleOrigin::Kind::Nothing:
      throw UserError(name + " se lee de fichero, pero no se ha leído ningún fichero de " + name +
                      " (la lectura se canceló o falló): vuelva a marcar «leer de fichero» y elija el fichero");
  }
}

}  // namespace

void CheckCorrelation(double r, bool xFromFile, bool yFromFile, char separator) {
  if (!(r >= -1 && r <= 1)) {
    throw UserError("La correlación r(x, y) de las entradas generadas debe estar entre -1 y 1" +
                    (std::isfinite(r) ? ", no " + FormatGeneral(r, separator) : std::string()));
  }
  if (r != 0 && (xFromFile || yFromFile)) {
    throw UserError(std::string("Una correlación r(x, y) distinta de 0 solo se aplica a x e y generadas, y ") +
                    (xFromFile ? "x" : "y") + " se lee de fichero: quite la correlación o genere " +
                    (xFromFile ? "x" : "y"));
  }
}

int SlotOf(const RunFormula& formula) {
  const FormulaKind* kind = std::get_if<FormulaKind>(&formula);
  return kind ? TabSlotOf(*kind) : kFormulaSlot;
}

std::string GroupedCountMessage(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if ((c >= '0' && c <= '9') || c == '-') digits += c;
  }
  return "El número de experimentos no admite separadores de miles: escriba «" + digits + "», no " + Quoted(text);
}

std::string CountRangeMessage(std::string_view counted) {
  return "El número de " + std::string(counted) + " debe ser un entero entre 1 y " + std::to_string(MaxExperiments);
}

SourceCase RunInputs::Source() const { return SourceCaseOf(inputs[0].fromFile, inputs[1].fromFile); }

RunInputs ReadRunInputs(const FieldTexts& fields, RunFormula formula, SimulatedRun::Command command, Reseed reseed,
                        const RunSettings& settings, const SimulationState& state,
                        std::optional<std::int32_t> experiments) {
  const int slot = SlotOf(formula);
  const char separator = fields.DecimalSeparator();
  const FormulaKind* kind = std::get_if<FormulaKind>(&formula);
  RunInputs run{formula,
                kind ? Evaluator(*kind)
                     : Evaluator(std::make_shared<const Expression>(fields.Text(Field::Formula, slot), separator)),
                slot,
                0,
                {},
                std::nullopt,
                settings.correlationXY,
                separator};
  const bool xFromFile = fields.Ticked(Input::X, run.slot);
  const bool yFromFile = fields.Ticked(Input::Y, run.slot);

  run.n = experiments ? *experiments : ReadExperimentCount(fields);
  const double ux = ReadDouble(fields, Field::Text4, run.slot, "u(x)");
  const double uy = ReadDouble(fields, Field::Text5, run.slot, "u(y)");
  if (!xFromFile || (reseed == Reseed::BeforeFirstGenerated && !yFromFile)) {
    const double divisor = command == SimulatedRun::Command::Save ? SaveSeedDivisor : CalculationSeedDivisor;
    run.seed = ReadDouble(fields, Field::Sem, run.slot, "la semilla") / divisor;
  }
  const double x0 = ReadDouble(fields, Field::Text1, run.slot, "x");
  const double y0 = ReadDouble(fields, Field::Text2, run.slot, "y");
  run.inputs = {{x0, ux, xFromFile}, {y0, uy, yFromFile}};

  CheckCorrelation(settings.correlationXY, xFromFile, yFromFile, run.decimalSeparator);
  if (xFromFile) CheckLoadedSamples(state.OriginX, "x", run.n);
  if (yFromFile) CheckLoadedSamples(state.OriginY, "y", run.n);
  return run;
}

}  // namespace varento
