// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/model_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "engine/formulas/formula_table.h"
#include "engine/run/simulation_state.h"
#include "engine/shown_text.h"
#include "engine/user_error.h"
#include "files/platform_file.h"
#include "files/sample_file.h"

namespace varento {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Larger than a model of MaxExperiments resampled values written out.
constexpr std::size_t kMaxModelBytes = std::size_t{1} << 30;

// The parsed text, built as nlohmann's own parser builds it, but refusing a key given twice in
// one object (the parser would keep the last alone) and keeping where a syntax error stopped.
class Builder {
 public:
  struct Stop {
    std::size_t position = 0;  // bytes read, the one that stopped the parser included
    std::string token;
    int id = 0;
  };

  bool null() { return Put(nullptr); }
  bool boolean(bool value) { return Put(value); }
  bool number_integer(Json::number_integer_t value) { return Put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return Put(value); }
  bool number_float(Json::number_float_t value, const std::string&) { return Put(value); }
  bool string(std::string& value) { return Put(std::move(value)); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool key(std::string& name) {
    Json& object = *open_.back();
    if (object.contains(name)) {
      duplicate_ = name;
      return false;
    }
    slot_ = &object[name];
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t position, const std::string& token, const Json::exception& e) {
    stop_ = Stop{position, token, e.id};
    return false;
  }

  Json& Root() { return root_; }
  const std::optional<std::string>& Duplicate() const { return duplicate_; }
  const std::optional<Stop>& Stopped() const { return stop_; }

 private:
  template <class Value>
  Json* Place(Value&& value) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    Json& top = *open_.back();
    if (top.is_array()) {
      top.emplace_back(std::forward<Value>(value));
      return &top.back();
    }
    *slot_ = Json(std::forward<Value>(value));
    return slot_;
  }
  template <class Value>
  bool Put(Value&& value) {
    Place(std::forward<Value>(value));
    return true;
  }
  bool Open(Json value) {
    open_.push_back(Place(std::move(value)));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;  // the objects and arrays not yet closed, innermost last
  Json* slot_ = nullptr;     // the value of the key just read
  std::optional<std::string> duplicate_;
  std::optional<Stop> stop_;
};

// A message from elsewhere continued after a colon: its first letter lowered where it begins a word.
std::string Continued(std::string text) {
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

// Where a message puts its cause: the file, then the input or the correlation.
class Place {
 public:
  explicit Place(std::string prefix) : prefix_(std::move(prefix)) {}
  [[noreturn]] void Fail(const std::string& what) const { throw UserError(prefix_ + ": " + what); }
  Place Within(const std::string& part) const { return Place(prefix_ + ", " + part); }
  // Runs `body`, its UserError said here.
  template <class Body>
  auto Said(const Body& body) const {
    try {
      return body();
    } catch (const UserError& e) {
      Fail(Continued(e.what()));
    }
  }

 private:
  std::string prefix_;
};

std::string KeyText(std::string_view key) { return Quoted(key, kQuotedInputCharacters); }

std::string KindOf(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: return "un objeto";
    case Json::value_t::array: return "una lista";
    case Json::value_t::string: return "un texto";
    case Json::value_t::boolean: return "un valor lógico";
    case Json::value_t::null: return "null";
    default: return "un número";
  }
}

// The line and column (counted in characters, from 1) of the byte at `position` (from 1).
std::pair<std::size_t, std::size_t> LineAndColumn(std::string_view text, std::size_t position) {
  const std::size_t at = std::min(position == 0 ? 0 : position - 1, text.size());
  std::size_t line = 1;
  std::size_t lineStart = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  std::size_t column = 1;
  for (std::size_t i = std::min(lineStart, at); i < at; ++i) {
    column += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  }
  return {line, column};
}

Json ParseJson(std::string_view text, const Place& file, const std::string& shown) {
  Builder builder;
  if (Json::sax_parse(text.data(), text.data() + text.size(), &builder)) return std::move(builder.Root());
  if (builder.Duplicate()) file.Fail("la clave " + KeyText(*builder.Duplicate()) + " aparece dos veces en un objeto");
  const Builder::Stop& stop = *builder.Stopped();
  const auto [line, column] = LineAndColumn(text, stop.position);
  const std::string where =
      "Modelo " + shown + ", línea " + std::to_string(line) + ", columna " + std::to_string(column) + ": ";
  if (stop.position > text.size()) throw UserError(where + "el texto termina antes de completar el objeto JSON");
  if (stop.id == 406) {
    throw UserError(where + "el número " + Quoted(stop.token, kQuotedInputCharacters) +
                    " excede el rango de los números reales");
  }
  const std::size_t at = stop.position - 1;
  const std::string_view rest = text.substr(at, text.find_first_of("\r\n", at) - at);
  throw UserError(where + "no es JSON válido a partir de " + Quoted(rest, 20));
}

std::string ReadText(const std::string& path, const std::string& shown) {
  InputFile file(path);
  std::string text;
  std::vector<char> buffer(std::size_t{1} << 16);
  for (int error = 0;;) {
    const std::ptrdiff_t got = file.Read(buffer.data(), buffer.size(), error);
    if (got < 0) throw UserError("No se puede leer el modelo " + shown + ": " + ErrorReason(error));
    if (got == 0) return text;
    text.append(buffer.data(), static_cast<std::size_t>(got));
    if (text.size() > kMaxModelBytes) {
      throw UserError("El modelo " + shown + " pasa de " + std::to_string(kMaxModelBytes >> 20) +
                      " MB: no es un modelo");
    }
  }
}

// The keys of an object that are not in `known`, refused with what the object takes.
void CheckKeys(const Json& object, const std::vector<std::string>& known, const std::string& takes,
               const Place& place) {
  for (const auto& [key, value] : object.items()) {
    if (std::ranges::find(known, key) == known.end()) {
      place.Fail("clave desconocida " + KeyText(key) + "; " + takes);
    }
  }
}

// "a, b y c".
std::string Listed(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " y " : ", ";
    out += names[i];
  }
  return out;
}

double NumberOf(const Json& value, std::string_view key, const Place& place) {
  if (!value.is_number()) place.Fail("la clave «" + std::string(key) + "» debe ser un número, no " + KindOf(value));
  return value.get<double>();
}

const std::string& TextOf(const Json& value, std::string_view key, const Place& place) {
  if (!value.is_string()) place.Fail("la clave «" + std::string(key) + "» debe ser un texto, no " + KindOf(value));
  return value.get_ref<const std::string&>();
}

const Json& Required(const Json& object, std::string_view key, const Place& place) {
  const auto found = object.find(key);
  if (found == object.end()) place.Fail("falta la clave «" + std::string(key) + "»");
  return *found;
}

std::int32_t CountOf(const Json& value, const Place& place) {
  const std::string range = "«n» debe ser un entero entre 1 y " + std::to_string(MaxExperiments);
  if (!value.is_number()) place.Fail("la clave " + range + ", no " + KindOf(value));
  const double n = value.is_number_float() ? value.get<double>() : 0;
  if (value.is_number_unsigned() && value.get<std::uint64_t>() >= 1 &&
      value.get<std::uint64_t>() <= static_cast<std::uint64_t>(MaxExperiments)) {
    return static_cast<std::int32_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_float() && n >= 1 && n <= MaxExperiments && n == std::floor(n)) {
    return static_cast<std::int32_t>(n);
  }
  place.Fail(range + ": " + value.dump());
}

std::uint64_t SeedOf(const Json& value, const Place& place) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  place.Fail("la semilla «seed» debe ser un entero entre 0 y " + std::to_string(UINT64_MAX) +
             (value.is_number() ? ": " + value.dump() : ", no " + KindOf(value)));
}

double CoverageOf(const Json& value, const Place& place) {
  const double p = NumberOf(value, "coverage", place);
  if (!(p > 0 && p < 1)) {
    place.Fail("la probabilidad de cobertura «coverage» debe estar entre 0 y 1, sin incluirlos: " + value.dump());
  }
  return p;
}

std::string KeyOf(LawParameter parameter) { return std::string(InfoOf(parameter).option.substr(2)); }

// How an input is given beyond the laws of the table.
enum class Form { Table, Readings, File, Resolution };

struct LawName {
  std::string name;
  Form form;
  SampleLaw law;
};

std::vector<LawName> LawNames() {
  std::vector<LawName> names;
  for (int i = 0; i <= static_cast<int>(kLastLaw); ++i) {
    const auto law = static_cast<SampleLaw>(i);
    names.push_back({std::string(LawCliName(law)), Form::Table, law});
  }
  names.push_back({"readings", Form::Readings, SampleLaw::StudentT});
  names.push_back({"file", Form::File, SampleLaw::Normal});
  names.push_back({"resolution", Form::Resolution, SampleLaw::Rectangular});
  return names;
}

// The parameters a law of the table may be given by, in their order: those of its forms, and
// U% and Ue with k wherever a form takes C and U.
std::vector<LawParameter> ParametersOf(SampleLaw law) {
  std::array<bool, kLawParameterCount> taken{};
  for (const LawForm& form : kLawForms) {
    if (form.law != law) continue;
    const auto has = [&](LawParameter p) { return std::ranges::find(form.Parameters(), p) != form.Parameters().end(); };
    for (const LawParameter p : form.Parameters()) taken[static_cast<std::size_t>(p)] = true;
    if (has(LawParameter::Centre) && has(LawParameter::U)) {
      for (const LawParameter p : {LawParameter::UPercent, LawParameter::Expanded, LawParameter::CoverageFactor}) {
        taken[static_cast<std::size_t>(p)] = true;
      }
    }
  }
  std::vector<LawParameter> parameters;
  for (std::size_t i = 0; i < kLawParameterCount; ++i) {
    if (taken[i]) parameters.push_back(static_cast<LawParameter>(i));
  }
  return parameters;
}

std::vector<std::string> KeysOf(const std::vector<LawParameter>& parameters) {
  std::vector<std::string> keys;
  for (const LawParameter p : parameters) keys.push_back(KeyOf(p));
  return keys;
}

// A form of the law that the given parameters begin but do not complete names what is missing;
// U counts as given by U% or by Ue and k. Other mistakes are left to CheckLaw.
void CheckNoneMissing(const LawParameters& law, const std::string& lawName, const Place& place) {
  const bool expanded = law.expanded.has_value();
  if (expanded != law.coverageFactor.has_value()) {
    place.Fail(std::string("falta la clave «") + (expanded ? "k" : "U") +
               "»: la incertidumbre expandida «U» se da con su factor de cobertura «k»");
  }
  std::uint32_t given = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < kLawParameterCount; ++i) {
    auto p = static_cast<LawParameter>(i);
    if (!law[p] || p == LawParameter::CoverageFactor) continue;
    if (p == LawParameter::UPercent || p == LawParameter::Expanded) p = LawParameter::U;
    const std::uint32_t bit = std::uint32_t{1} << static_cast<std::size_t>(p);
    count += (given & bit) == 0;
    given |= bit;
  }
  std::vector<std::vector<LawParameter>> completed;
  for (const LawForm& form : kLawForms) {
    if (form.law != law.law || (form.restates && !form.NamedWith(given))) continue;
    std::size_t inForm = 0;
    for (const LawParameter p : form.Parameters()) inForm += (given >> static_cast<std::size_t>(p)) & 1;
    if (inForm != count || count == form.count) continue;
    std::vector<LawParameter> missing;
    for (const LawParameter p : form.Parameters()) {
      if (!((given >> static_cast<std::size_t>(p)) & 1)) missing.push_back(p);
    }
    completed.push_back(std::move(missing));
  }
  if (completed.empty()) return;
  const auto quoted = [](const std::vector<LawParameter>& parameters) {
    std::vector<std::string> keys;
    for (const LawParameter p : parameters) keys.push_back("«" + KeyOf(p) + "»");
    return Listed(keys);
  };
  std::string text =
      (completed.front().size() == 1 ? "falta la clave " : "faltan las claves ") + quoted(completed.front());
  for (std::size_t i = 1; i < completed.size(); ++i) text += ", o " + quoted(completed[i]);
  place.Fail(text + " de la ley «" + lawName + "»");
}

std::filesystem::path Resolved(const std::filesystem::path& folder, const std::string& file) {
  const std::filesystem::path path(file);
  if (path.is_absolute()) return path;
  return (folder / path).lexically_normal();
}

std::vector<double> ReadingsOf(const Json& input, const std::filesystem::path& folder, const Place& place) {
  const auto list = input.find("readings");
  const auto file = input.find("readings-file");
  if (list != input.end() && file != input.end()) place.Fail("dé «readings» o «readings-file», no ambas");
  if (list == input.end() && file == input.end()) place.Fail("falta la clave «readings» o «readings-file»");
  if (file != input.end()) {
    const std::string& name = TextOf(*file, "readings-file", place);
    if (name.empty()) place.Fail("la clave «readings-file» no puede estar vacía");
    return place.Said([&] { return ReadValueFile(Resolved(folder, name).string(), MaxExperiments); });
  }
  if (!list->is_array()) place.Fail("la clave «readings» debe ser una lista de números, no " + KindOf(*list));
  std::vector<double> readings;
  readings.reserve(list->size());
  for (const Json& reading : *list) {
    if (!reading.is_number()) {
      place.Fail("la lectura " + std::to_string(readings.size() + 1) + " de «readings» debe ser un número, no " +
                 KindOf(reading));
    }
    readings.push_back(reading.get<double>());
  }
  return readings;
}

// The "sha256" of a file input: 64 hexadecimal digits, kept in lowercase.
std::string Sha256Of(const Json& value, const Place& place) {
  std::string digest = TextOf(value, "sha256", place);
  const bool hex = std::ranges::all_of(digest, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  if (digest.size() != 64 || !hex) place.Fail("la clave «sha256» debe tener 64 cifras hexadecimales");
  for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return digest;
}

ModelInput ReadInput(const Json& input, std::size_t index, const std::filesystem::path& folder, std::int32_t n,
                     const Place& model) {
  Place place = model.Within("entrada " + std::to_string(index + 1));
  if (!input.is_object()) place.Fail("debe ser un objeto como {\"name\": \"m\", \"law\": \"normal\", ...}");
  ModelInput out;
  out.name = TextOf(Required(input, "name", place), "name", place);
  place = model.Within("entrada " + Quoted(out.name, kQuotedInputCharacters));
  const std::string& lawName = TextOf(Required(input, "law", place), "law", place);
  const std::vector<LawName> names = LawNames();
  const auto named = std::ranges::find(names, lawName, &LawName::name);
  if (named == names.end()) {
    std::vector<std::string> all;
    for (const LawName& name : names) all.push_back(name.name);
    place.Fail("ley desconocida " + Quoted(lawName, kQuotedInputCharacters) + "; use una de: " + Listed(all));
  }
  const Form form = named->form;
  std::vector<LawParameter> parameters;
  std::vector<std::string> keys{"name", "law"};
  if (form == Form::File) keys.emplace_back("file");
  if (form == Form::Readings || named->law == SampleLaw::Resampling) {
    keys.insert(keys.end(), {"readings", "readings-file"});
  } else if (form == Form::Resolution) {
    parameters = {LawParameter::Centre, LawParameter::Resolution};
  } else if (form == Form::Table) {
    parameters = ParametersOf(named->law);
  }
  for (const std::string& key : KeysOf(parameters)) keys.push_back(key);
  // A file's "sha256", which a report writes, is checked when given and not offered.
  std::vector<std::string> allowed = keys;
  if (form == Form::File) allowed.emplace_back("sha256");
  CheckKeys(input, allowed, "la ley «" + lawName + "» toma " + Listed(keys), place);

  out.law.law = named->law;
  for (const LawParameter p : parameters) {
    const auto found = input.find(KeyOf(p));
    if (found != input.end()) out.law[p] = NumberOf(*found, KeyOf(p), place);
  }
  switch (form) {
    case Form::File: {
      const std::string& file = TextOf(Required(input, "file", place), "file", place);
      if (file.empty()) place.Fail("la clave «file» no puede estar vacía");
      out.file = Resolved(folder, file).string();
      if (const auto sha = input.find("sha256"); sha != input.end()) out.sha256 = Sha256Of(*sha, place);
      return out;
    }
    case Form::Readings: {
      const std::vector<double> readings = ReadingsOf(input, folder, place);
      out.law = place.Said([&] { return ReadingsLaw(SummarizeReadings(readings)); });
      break;
    }
    case Form::Resolution:
      for (const LawParameter p : parameters) Required(input, KeyOf(p), place);
      break;
    case Form::Table:
      if (out.law.law == SampleLaw::Resampling) {
        out.law.values = ReadingsOf(input, folder, place);
      } else {
        CheckNoneMissing(out.law, lawName, place);
      }
      break;
  }
  place.Said([&] { CheckLaw(out.law, n); });
  return out;
}

ModelCorrelation ReadCorrelation(const Json& correlation, std::size_t index, const std::vector<ModelInput>& inputs,
                                 const Place& model) {
  const Place place = model.Within("correlación " + std::to_string(index + 1));
  if (!correlation.is_object()) place.Fail("debe ser un objeto como {\"between\": [\"a\", \"b\"], \"r\": 0.5}");
  CheckKeys(correlation, {"between", "r"}, "una correlación toma between y r", place);
  const Json& between = Required(correlation, "between", place);
  if (!between.is_array() || between.size() != 2 || !between[0].is_string() || !between[1].is_string()) {
    place.Fail("la clave «between» debe ser una lista de dos nombres de entradas, como [\"a\", \"b\"]");
  }
  ModelCorrelation out;
  out.first = between[0].get<std::string>();
  out.second = between[1].get<std::string>();
  for (const std::string* name : {&out.first, &out.second}) {
    if (std::ranges::find(inputs, *name, &ModelInput::name) == inputs.end()) {
      place.Fail(Quoted(*name, kQuotedInputCharacters) + " no es una entrada del modelo");
    }
  }
  if (out.first == out.second) {
    place.Fail("relaciona " + Quoted(out.first, kQuotedInputCharacters) + " consigo misma");
  }
  out.r = NumberOf(Required(correlation, "r", place), "r", place);
  return out;
}

// The text of a sample file's path in a model written at `modelPath`.
std::string WrittenPath(const std::string& file, const std::string& modelPath) {
  const std::filesystem::path folder = std::filesystem::absolute(modelPath).lexically_normal().parent_path();
  const std::filesystem::path target = std::filesystem::absolute(file).lexically_normal();
  const std::filesystem::path relative = target.lexically_relative(folder);
  if (!relative.empty() && *relative.begin() != "..") return relative.generic_string();
  return target.string();
}

double Written(double value, const ModelInput& input) {
  if (!std::isfinite(value)) {
    throw UserError("La entrada " + Quoted(input.name, kQuotedInputCharacters) +
                    " tiene un parámetro que no es un número finito: el modelo no puede guardarse");
  }
  return value;
}

// "tab": the name of a tab's formula on the command line.
FormulaKind TabOf(const Json& value, const Place& place) {
  std::string names;
  for (const FormulaKind kind : kFormulasInStripOrder) {
    const std::string_view name = InfoOf(kind).cliName;
    if (value.is_string() && value.get<std::string>() == name) return kind;
    names += (names.empty() ? "" : ", ") + std::string(name);
  }
  place.Fail("la clave «tab» debe ser el nombre de la fórmula de una pestaña (" + names + "), no " + value.dump());
}

OrderedJson InputObject(const ModelInput& input, const std::string& modelPath) {
  OrderedJson object;
  object["name"] = input.name;
  if (input.file) {
    object["law"] = "file";
    object["file"] = WrittenPath(*input.file, modelPath);
    if (input.sha256) object["sha256"] = *input.sha256;
    return object;
  }
  const LawParameters& law = input.law;
  const bool resolution = law.law == SampleLaw::Rectangular && law.resolution;
  object["law"] = resolution ? std::string("resolution") : std::string(LawCliName(law.law));
  for (std::size_t i = 0; i < kLawParameterCount; ++i) {
    const auto p = static_cast<LawParameter>(i);
    if (law[p]) object[KeyOf(p)] = Written(*law[p], input);
  }
  if (law.law == SampleLaw::Resampling) {
    OrderedJson values = OrderedJson::array();
    for (const double value : law.values) values.push_back(Written(value, input));
    object["readings"] = std::move(values);
  }
  return object;
}

}  // namespace

Model ParseModel(std::string_view text, const std::string& path) {
  const std::string shown = Quoted(path);
  const Place file("Modelo " + shown);
  const Json root = ParseJson(text, file, shown);
  if (!root.is_object()) {
    file.Fail("debe ser un objeto JSON, {\"formula\": ..., \"inputs\": [...]}, no " + KindOf(root));
  }
  CheckKeys(root, {"formula", "tab", "inputs", "correlations", "n", "seed", "coverage"},
            "un modelo toma formula, tab, inputs, correlations, n, seed y coverage", file);
  Model model;
  model.formula = TextOf(Required(root, "formula", file), "formula", file);
  if (const auto tab = root.find("tab"); tab != root.end()) model.tab = TabOf(*tab, file);
  if (const auto n = root.find("n"); n != root.end()) model.n = CountOf(*n, file);
  if (const auto seed = root.find("seed"); seed != root.end()) model.seed = SeedOf(*seed, file);
  if (const auto coverage = root.find("coverage"); coverage != root.end()) {
    model.coverage = CoverageOf(*coverage, file);
  }
  const Json& inputs = Required(root, "inputs", file);
  if (!inputs.is_array()) file.Fail("la clave «inputs» debe ser una lista de entradas, no " + KindOf(inputs));
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  for (std::size_t i = 0; i < inputs.size(); ++i)
    model.inputs.push_back(ReadInput(inputs[i], i, folder, model.n, file));
  if (const auto correlations = root.find("correlations"); correlations != root.end()) {
    if (!correlations->is_array()) {
      file.Fail("la clave «correlations» debe ser una lista de correlaciones, no " + KindOf(*correlations));
    }
    for (std::size_t i = 0; i < correlations->size(); ++i) {
      model.correlations.push_back(ReadCorrelation((*correlations)[i], i, model.inputs, file));
    }
  }
  return model;
}

Model ReadModelFile(const std::string& path) { return ParseModel(ReadText(path, Quoted(path)), path); }

std::string ModelText(const Model& model, const std::string& path) {
  assert(model.decimalSeparator == '.');
  OrderedJson root;
  root["formula"] = model.formula;
  if (model.tab) root["tab"] = std::string(InfoOf(*model.tab).cliName);
  OrderedJson inputs = OrderedJson::array();
  for (const ModelInput& input : model.inputs) inputs.push_back(InputObject(input, path));
  root["inputs"] = std::move(inputs);
  if (!model.correlations.empty()) {
    OrderedJson correlations = OrderedJson::array();
    for (const ModelCorrelation& c : model.correlations) {
      OrderedJson object;
      object["between"] = {c.first, c.second};
      if (!std::isfinite(c.r)) throw UserError("Una correlación del modelo no es un número finito: no puede guardarse");
      object["r"] = c.r;
      correlations.push_back(std::move(object));
    }
    root["correlations"] = std::move(correlations);
  }
  root["n"] = model.n;
  root["seed"] = model.seed;
  root["coverage"] = model.coverage;
  try {
    return root.dump(2) + "\n";
  } catch (const OrderedJson::type_error&) {
    throw UserError("El modelo tiene un texto que no es UTF-8 válido: no puede guardarse");
  }
}

void WriteModelFile(const std::string& path, const Model& model) {
  const std::string text = ModelText(model, path);
  ResultOutput output(path, TargetLink::Follow);
  output.Write(text.data(), text.size());
  output.Commit();
}

}  // namespace varento
