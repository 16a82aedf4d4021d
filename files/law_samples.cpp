// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/law_samples.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "engine/run/simulation_state.h"
#include "engine/shown_text.h"
#include "engine/text_numbers.h"
#include "engine/user_error.h"
#include "files/platform_file.h"
#include "files/sample_file.h"

namespace varento {

namespace {

// The pair's texts, x's first.
enum class PairText { CentreX, UX, CentreY, UY, R };

std::string NameOf(PairText text, Naming naming) {
  if (naming == Naming::Options) {
    switch (text) {
      case PairText::CentreX: return "el primer valor de --center";
      case PairText::UX: return "el primer valor de --u";
      case PairText::CentreY: return "el segundo valor de --center";
      case PairText::UY: return "el segundo valor de --u";
      case PairText::R: return "--r";
    }
  }
  switch (text) {
    case PairText::CentreX: return "el valor central C1";
    case PairText::UX: return "la incertidumbre típica U1";
    case PairText::CentreY: return "el valor central C2";
    case PairText::UY: return "la incertidumbre típica U2";
    case PairText::R: return "el coeficiente de correlación r";
  }
  return {};
}

std::string NameOf(LawParameter parameter, Naming naming) {
  return std::string(naming == Naming::Options ? InfoOf(parameter).option : InfoOf(parameter).name);
}

std::string Capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::string SeparatorNote(char separator) { return std::string(" (separador decimal «") + separator + "»)"; }

double ReadNumber(const std::string& text, const std::string& name, char separator) {
  if (const std::optional<double> value = ParseFieldDouble(text, separator)) return *value;
  throw UserError(Quoted(text) + " no es un número válido para " + name + SeparatorNote(separator));
}

std::int32_t ReadCount(const std::string& text, char separator, Naming naming) {
  if (const std::optional<std::int32_t> n = ParseFieldInt32(text, separator)) return *n;
  throw UserError(Quoted(text) + " no es un entero válido para " +
                  (naming == Naming::Options ? "-n" : "el número de muestras N"));
}

std::uint64_t ReadSeed(const std::optional<std::string>& text, Naming naming) {
  if (!text) return kDefaultSampleSeed;
  std::uint64_t seed = 0;
  const char* const end = text->data() + text->size();
  const auto [stop, ec] = std::from_chars(text->data(), end, seed);
  if (text->empty() || ec != std::errc() || stop != end) {
    throw UserError(Quoted(*text) + " no es una semilla válida" + (naming == Naming::Options ? " para --seed" : "") +
                    ": debe ser un entero entre 0 y " + std::to_string(UINT64_MAX));
  }
  return seed;
}

// Readings separated by blanks, ';' and, unless it is the decimal separator, ','. A ';' or ','
// comes between two readings: one before the first, after the last or beside another names an
// empty reading.
std::vector<double> ReadReadings(std::string_view text, char separator, Naming naming) {
  constexpr std::string_view blanks = " \t\r\n";
  const std::string_view marks = separator == ',' ? ";" : ";,";
  const std::string between = std::string(blanks) + std::string(marks);
  std::vector<double> readings;
  auto position = [&] {
    return "La lectura " + std::to_string(readings.size() + 1) + " de " +
           (naming == Naming::Options ? "--readings" : "las lecturas");
  };
  auto isMark = [&](std::size_t at) { return at < text.size() && marks.find(text[at]) != std::string_view::npos; };
  bool expected = false;  // a mark since the last reading: another reading must follow
  for (std::size_t at = text.find_first_not_of(blanks); at < text.size() || expected;) {
    if (at >= text.size() || isMark(at)) throw UserError(position() + " está vacía");
    const std::size_t end = std::min(text.find_first_of(between, at), text.size());
    const std::string_view reading = text.substr(at, end - at);
    const std::optional<double> value = ParseFieldDouble(reading, separator);
    if (!value) {
      throw UserError(position() + ", " + Quoted(reading) + ", no es un número válido" + SeparatorNote(separator));
    }
    readings.push_back(*value);
    at = text.find_first_not_of(blanks, end);
    expected = isMark(at);
    if (expected) at = text.find_first_not_of(blanks, at + 1);
  }
  return readings;
}

// The first parameter of the law that is given, if any.
std::optional<LawParameter> AnyParameter(const SampleTexts& texts) {
  for (std::size_t i = 0; i < kLawParameterCount; ++i) {
    if (texts.parameters[i]) return static_cast<LawParameter>(i);
  }
  return std::nullopt;
}

std::optional<PairText> AnyPairText(const SampleTexts& texts) {
  if (texts.centre2) return PairText::CentreY;
  if (texts.u2) return PairText::UY;
  if (texts.r) return PairText::R;
  return std::nullopt;
}

// Asks, under `title`, for a name to save a sample file under; empty on a cancel.
std::string ChooseName(FileChooser& chooser, std::string_view title = "Guardar las muestras") {
  return chooser.Choose(DialogMode::Save, kDataFileFilter, kDataFileFilterIndex, title);
}

SampleFilesOutcome WriteLaw(const LawParameters& law, std::int32_t n, std::uint64_t seed, char separator,
                            FileChooser& chooser) {
  CheckLaw(law, n);  // before the samples take their memory
  const double central = CentralValueOf(law);
  const std::string name = ChooseName(chooser);
  if (name.empty()) return {};
  std::vector<double> samples(static_cast<std::size_t>(n));
  DrawLaw(law, seed, samples);
  WriteResultFile(name, central, samples, ResultValues::AsStored);
  return {true, {name}, std::nullopt, RoundedToZeroNotice(law, samples, separator), seed};
}

SampleFilesOutcome WriteReadingsLaw(const SampleTexts& texts, char separator, Naming naming, FileChooser& chooser) {
  if (const std::optional<LawParameter> extra = AnyParameter(texts)) {
    throw UserError("Las lecturas dan por sí solas la ley t: sobra " + NameOf(*extra, naming));
  }
  if (const std::optional<PairText> extra = AnyPairText(texts)) {
    throw UserError("Las lecturas dan por sí solas la ley t: sobra " + NameOf(*extra, naming));
  }
  if (texts.readings && texts.readingsFile) throw UserError("Dé las lecturas o su fichero, no ambos");
  const std::int32_t n = ReadCount(texts.n, separator, naming);
  const std::uint64_t seed = ReadSeed(texts.seed, naming);
  const std::vector<double> readings = texts.readingsFile
                                           ? ReadValueFile(*texts.readingsFile, MaxExperiments)
                                           : ReadReadings(texts.readings.value_or(""), separator, naming);
  const ReadingsSummary summary = SummarizeReadings(readings);
  SampleFilesOutcome outcome = WriteLaw(ReadingsLaw(summary), n, seed, separator, chooser);
  outcome.readings = summary;
  return outcome;
}

SampleFilesOutcome WriteResampling(const SampleTexts& texts, char separator, Naming naming, FileChooser& chooser) {
  if (const std::optional<LawParameter> extra = AnyParameter(texts)) {
    throw UserError("El remuestreo se da solo por sus valores medidos: sobra " + NameOf(*extra, naming));
  }
  if (const std::optional<PairText> extra = AnyPairText(texts)) {
    throw UserError("El remuestreo se da solo por sus valores medidos: sobra " + NameOf(*extra, naming));
  }
  if (texts.readings && texts.readingsFile) throw UserError("Dé las lecturas o su fichero, no ambos");
  const std::int32_t n = ReadCount(texts.n, separator, naming);
  const std::uint64_t seed = ReadSeed(texts.seed, naming);
  LawParameters law;
  law.law = SampleLaw::Resampling;
  law.values = texts.readingsFile ? ReadValueFile(*texts.readingsFile, MaxExperiments)
                                  : ReadReadings(texts.readings.value_or(""), separator, naming);
  return WriteLaw(law, n, seed, separator, chooser);
}

// The pair's two files must be two: one file would keep only y's samples.
void CheckPairNames(const std::string& nameX, const std::string& nameY, Naming naming) {
  if (!SameTarget(nameX, nameY, TargetLink::Follow)) return;
  const std::string names = nameX == nameY ? Quoted(nameX) : Quoted(nameX) + " y " + Quoted(nameY);
  throw UserError(
      (naming == Naming::Options ? "-o y --o2 nombran el mismo fichero (" : "Los ficheros de x y de y son el mismo (") +
      names + "): las muestras de x y las de y necesitan ficheros distintos");
}

SampleFilesOutcome WritePair(const SampleTexts& texts, char separator, Naming naming, FileChooser& chooser) {
  for (std::size_t i = 0; i < kLawParameterCount; ++i) {
    const auto parameter = static_cast<LawParameter>(i);
    if (texts.parameters[i] && parameter != LawParameter::Centre && parameter != LawParameter::U) {
      throw UserError("El par de normales correlacionadas se da por C1, C2, U1, U2 y r: sobra " +
                      NameOf(parameter, naming));
    }
  }
  const std::array<std::pair<PairText, const std::optional<std::string>*>, 5> given{{
      {PairText::CentreX, &texts.parameters[static_cast<std::size_t>(LawParameter::Centre)]},
      {PairText::CentreY, &texts.centre2},
      {PairText::UX, &texts.parameters[static_cast<std::size_t>(LawParameter::U)]},
      {PairText::UY, &texts.u2},
      {PairText::R, &texts.r},
  }};
  std::array<double, 5> values{};
  for (const auto& [text, value] : given) {
    if (!*value) {
      throw UserError("El par de normales correlacionadas se da por C1, C2, U1, U2 y r: falta " + NameOf(text, naming));
    }
    values[static_cast<std::size_t>(text)] = ReadNumber(**value, NameOf(text, naming), separator);
  }
  const NormalPair pair{values[0], values[1], values[2], values[3], values[4]};
  const std::int32_t n = ReadCount(texts.n, separator, naming);
  const std::uint64_t seed = ReadSeed(texts.seed, naming);
  CheckNormalPair(pair, n);
  const std::string nameX = ChooseName(chooser, "Guardar las muestras de x");
  if (nameX.empty()) return {};
  const std::string nameY = ChooseName(chooser, "Guardar las muestras de y");
  if (nameY.empty()) return {};
  CheckPairNames(nameX, nameY, naming);
  std::vector<double> x(static_cast<std::size_t>(n));
  std::vector<double> y(static_cast<std::size_t>(n));
  DrawNormalPair(pair, seed, x, y);
  const ResultFileContent files[] = {{nameX, pair.centreX, x}, {nameY, pair.centreY, y}};
  WriteResultFiles(files);
  return {true, {nameX, nameY}, std::nullopt, std::nullopt, seed};
}

}  // namespace

SampleFilesOutcome WriteLawSamples(const SampleTexts& texts, char decimalSeparator, Naming naming,
                                   FileChooser& chooser) {
  switch (texts.source) {
    case SampleSource::Readings: return WriteReadingsLaw(texts, decimalSeparator, naming, chooser);
    case SampleSource::NormalPair: return WritePair(texts, decimalSeparator, naming, chooser);
    case SampleSource::Resampling: return WriteResampling(texts, decimalSeparator, naming, chooser);
    case SampleSource::Law: break;
  }
  if (const std::optional<PairText> extra = AnyPairText(texts)) {
    throw UserError(Capitalised(NameOf(*extra, naming)) + " solo se aplica al par de normales correlacionadas");
  }
  if (texts.readings || texts.readingsFile) throw UserError("Las lecturas no se dan con una ley: dan la ley t");
  LawParameters law;
  law.law = texts.law;
  for (std::size_t i = 0; i < kLawParameterCount; ++i) {
    const auto parameter = static_cast<LawParameter>(i);
    if (texts.parameters[i]) {
      law[parameter] = ReadNumber(*texts.parameters[i], NameOf(parameter, naming), decimalSeparator);
    }
  }
  const std::int32_t n = ReadCount(texts.n, decimalSeparator, naming);
  return WriteLaw(law, n, ReadSeed(texts.seed, naming), decimalSeparator, chooser);
}

std::string DescribeReadings(const ReadingsSummary& summary, char decimalSeparator,
                             std::optional<int> significantDigits) {
  const auto shown = [&](double value) {
    if (!significantDigits) return FormatGeneral(value, decimalSeparator);
    assert(*significantDigits >= 1 && *significantDigits <= 17);
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general,
                                      *significantDigits);
    assert(result.ec == std::errc());
    return Localised(std::string(buffer.data(), result.ptr), decimalSeparator);
  };
  return "n = " + std::to_string(summary.n) + "; media = " + shown(summary.mean) + "; s = " + shown(summary.s) +
         "; s/√n = " + shown(summary.scale) + "; ν = " + shown(summary.dof);
}

}  // namespace varento
