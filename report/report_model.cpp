// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/report_model.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>

#include "engine/draws/sampling.h"
#include "engine/run/fields.h"
#include "engine/run/run_inputs.h"
#include "engine/shown_text.h"
#include "engine/text_numbers.h"
#include "engine/user_error.h"
#include "files/model_file.h"

namespace varento {

namespace {

constexpr std::string_view kScriptStart = "<script type=\"application/json\" id=\"varento-modelo\">";
constexpr std::string_view kPdfStart = "%VARENTO-MODELO-INICIO";
constexpr std::string_view kPdfEnd = "%VARENTO-MODELO-FIN";

std::string_view WithoutLeadingBlanks(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// The model in the comment lines of base64 that follow a PDF report's document.
std::optional<std::string> PdfModel(std::string_view pdf) {
  const std::size_t start = pdf.rfind(kPdfStart);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = pdf.find(kPdfEnd, start);
  if (end == std::string_view::npos) return std::nullopt;
  QByteArray encoded;
  for (const char c : pdf.substr(start + kPdfStart.size(), end - start - kPdfStart.size())) {
    if (c != '%' && c != '\n' && c != '\r') encoded += c;
  }
  const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return decoded.decoded.toStdString();
}

}  // namespace

std::string Sha256OfFile(const std::string& path) {
  QFile file(QString::fromStdString(path));
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
    throw UserError("No se puede leer el fichero " + Quoted(path) + " para su SHA-256");
  }
  return hash.result().toHex().toStdString();
}

bool LooksLikeHtml(std::string_view text) {
  const std::string_view start = WithoutLeadingBlanks(text);
  return StartsWithNoCase(start, "<!DOCTYPE html") || StartsWithNoCase(start, "<html");
}

bool LooksLikePdf(std::string_view text) { return text.starts_with("%PDF-"); }

std::optional<std::string> EmbeddedModel(std::string_view report) {
  if (LooksLikePdf(report)) return PdfModel(report);
  const std::size_t start = report.find(kScriptStart);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t from = start + kScriptStart.size();
  const std::size_t end = report.find("</script>", from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(report.substr(from, end - from));
}

void CheckSampleFiles(const Model& model) {
  for (const ModelInput& input : model.inputs) {
    if (!input.file || !input.sha256) continue;
    if (Sha256OfFile(*input.file) != *input.sha256) {
      throw UserError("El fichero de muestras " + Quoted(*input.file) + " de la entrada " +
                      Quoted(input.name, kQuotedInputCharacters) +
                      " ha cambiado: su SHA-256 ya no es el que guarda el modelo");
    }
  }
}

Model ReadModelOrReport(const std::string& path) {
  // Its first bytes tell a report from a model file, which ReadModelFile reads as ever.
  std::string start(256, '\0');
  {
    std::ifstream in(path, std::ios::binary);
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(in.gcount()));
  }
  Model model;
  if (LooksLikeHtml(start) || LooksLikePdf(start)) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::optional<std::string> json = EmbeddedModel(text);
    if (!json) {
      throw UserError("El informe " + Quoted(path) + " no lleva el modelo de su ejecución");
    }
    model = ParseModel(*json, path);
  } else {
    model = ReadModelFile(path);
  }
  CheckSampleFiles(model);
  return model;
}

std::string FileDescription(const std::string& file, std::int64_t count, const std::string& sha256) {
  return "fichero " + Quoted(file) + ": " + std::to_string(count) + " valores; SHA-256 " + sha256;
}

std::uint64_t ModelSeedOf(const std::string& text, char separator, bool save) {
  const std::optional<double> seed = ParseFieldDouble(text, separator);
  if (!seed || !(*seed > 0)) return 0;
  const double scaled = save ? *seed * (CalculationSeedDivisor / SaveSeedDivisor) : *seed;
  return scaled >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(std::llround(scaled));
}

std::vector<ReportInput> DescribeModelInputs(Model& model, char separator) {
  std::vector<ReportInput> rows;
  for (ModelInput& input : model.inputs) {
    if (input.file) {
      input.sha256 = Sha256OfFile(*input.file);
      rows.push_back({input.name, FileDescription(*input.file, model.n, *input.sha256)});
      continue;
    }
    std::string description(LawCliName(input.law.law));
    std::string between = ": ";
    for (std::size_t i = 0; i < kLawParameterCount; ++i) {
      const auto p = static_cast<LawParameter>(i);
      if (!input.law[p]) continue;
      description +=
          between + std::string(InfoOf(p).option.substr(2)) + " = " + FormatGeneral(*input.law[p], separator);
      between = "; ";
    }
    if (!input.law.values.empty()) description += between + std::to_string(input.law.values.size()) + " valores";
    rows.push_back({input.name, description});
  }
  return rows;
}

}  // namespace varento
