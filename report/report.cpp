// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/report.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDateTime>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <variant>

#include "engine/shown_text.h"
#include "engine/text_numbers.h"
#include "engine/user_error.h"
#include "files/platform_file.h"
#include "report/report_histogram.h"
#include "report/report_model.h"

namespace varento {

namespace {

std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Number(double value, char separator) {
  return std::isfinite(value) ? FormatGeneral(value, separator) : std::string("indefinido");
}

std::string IntervalText(const Interval& i, char separator) {
  return "[" + Number(i.low, separator) + "; " + Number(i.high, separator) + "]";
}

std::string ValueText(const Figure& figure, char separator) {
  return std::visit(
      [&](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return "indefinido";
        } else if constexpr (std::is_same_v<V, double>) {
          return Number(v, separator);
        } else if constexpr (std::is_same_v<V, Interval>) {
          return IntervalText(v, separator);
        } else if constexpr (std::is_same_v<V, bool>) {
          return v ? "sí" : "no";
        } else {
          return std::to_string(v);
        }
      },
      figure.value);
}

std::string Row(std::initializer_list<std::string> cells, const char* tag = "td") {
  std::string row = "<tr>";
  for (const std::string& cell : cells) row += std::string("<") + tag + ">" + cell + "</" + tag + ">";
  return row + "</tr>\n";
}

std::string WhenOf(const ReportContent& content) {
  if (!content.when.empty()) return content.when;
  return QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss").toStdString();
}

// The body of the report, the histogram and the model apart: the same for the HTML and the PDF.
std::string BodyHtml(const ReportContent& c) {
  const char sep = c.decimalSeparator;
  std::string html;
  html += "<h1>Informe de VARENTO</h1>\n";
  html +=
      "<p>Fecha y hora: " + Escaped(WhenOf(c)) + "<br>\nVersión de VARENTO: " + Escaped(VarentoVersion()) + "</p>\n";
  html += "<h2>Medida</h2>\n<p>Fórmula: <code>q = " + Escaped(c.formula) + "</code></p>\n";
  html += "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\">\n" + Row({"Entrada", "Ley y parámetros"}, "th");
  for (const ReportInput& input : c.inputs) html += Row({Escaped(input.name), Escaped(input.description)});
  html += "</table>\n";
  html += "<p>N = " + std::to_string(c.n) + "<br>\nSemilla: " + Escaped(c.seed) + "<br>\nOrden: <code>" +
          Escaped(c.command) + "</code></p>\n";

  html += "<h2>Resultado</h2>\n";
  std::optional<StatedFigures> stated;
  if (c.summary) stated = StatedFiguresOf(*c.summary, c.stated);
  if (stated) {
    html += "<p class=\"resultado\"><b>" + Escaped(stated->stated.text) + "</b></p>\n";
    if (stated->expanded) html += "<p>" + Escaped(stated->expanded->text) + "</p>\n";
    if (stated->digitsNotice) html += "<p>Aviso: " + Escaped(*stated->digitsNotice) + "</p>\n";
  } else if (c.missing) {
    html += "<p>Sin estadísticas: " + Escaped(*c.missing) + "</p>\n";
  }
  html += "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\">\n";
  html += Row({"q", Escaped(c.qText)});
  html += Row({"u(q)", Escaped(c.uText)});
  html += Row({"Error relativo", Escaped(c.relativeErrorText.empty() ? "indefinido" : c.relativeErrorText + " %")});
  html += "</table>\n";

  if (!c.figures.empty()) {
    html += "<h2>Cifras de la distribución simulada</h2>\n<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\">\n";
    for (const Figure& figure : c.figures) {
      html += Row({Escaped(figure.caption), Escaped(ValueText(figure, sep))});
    }
    html += "</table>\n";
  }

  if (c.summary && c.summary->budget) {
    const Budget& budget = *c.summary->budget;
    html += "<h2>Presupuesto de incertidumbre</h2>\n<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\">\n";
    html +=
        Row({"Entrada", "Sensibilidad c", "u", "Contribución |c|·u", "Fracción de u_lin²", "Contribución Monte Carlo"},
            "th");
    for (std::size_t k = 0; k < budget.inputs.size(); ++k) {
      const BudgetEntry& e = budget.inputs[k];
      const std::string name = k < c.budgetNames.size() ? c.budgetNames[k] : std::to_string(k + 1);
      html += Row({Escaped(name), Number(e.sensitivity, sep), Number(e.u, sep), Number(e.contribution, sep),
                   Number(e.share, sep), Number(e.monteCarlo, sep)});
    }
    if (budget.covariance) {
      html += Row({"covarianza", "cov = " + Number(budget.covariance->covariance, sep), "",
                   "2·c·c·cov = " + Number(budget.covariance->term, sep), Number(budget.covariance->share, sep), ""});
    }
    if (c.correlationTerm) {
      html += Row(
          {"correlaciones", "", "", Number(c.correlationTerm->first, sep), Number(c.correlationTerm->second, sep), ""});
    }
    html += "</table>\n";
  }

  if (!c.notices.empty()) {
    html += "<h2>Avisos</h2>\n<ul>\n";
    for (const std::string& notice : c.notices) html += "<li>" + Escaped(notice) + "</li>\n";
    html += "</ul>\n";
  }
  if (c.limits && c.conformity) {
    html += "<h2>Conformidad</h2>\n<p>" + Escaped(ConformityText(*c.conformity, *c.limits, sep)) + "</p>\n";
  }
  return html;
}

// The model's text inside a <script> block: no «<», «>» or «&» in it (JSON's \u escapes).
std::string ScriptSafe(std::string_view json) {
  std::string out;
  for (const char ch : json) {
    switch (ch) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += ch;
    }
  }
  return out;
}

constexpr std::string_view kStyle =
    "body { font-family: sans-serif; max-width: 60em; margin: 1em auto; }\n"
    "table { border-collapse: collapse; margin: 0.5em 0; }\n"
    "td, th { border: 1px solid #888; padding: 0.2em 0.5em; text-align: left; }\n"
    ".resultado { font-size: 150%; }\n";

// A QTextDocument painted page by page on `painter` of `writer`, from a new page unless `first`.
void PaintDocument(QTextDocument& document, QPainter& painter, QPdfWriter& writer, bool first) {
  const QRect page = writer.pageLayout().paintRectPixels(writer.resolution());
  document.documentLayout()->setPaintDevice(&writer);
  document.setPageSize(QSizeF(page.width(), page.height()));
  const int pages = document.pageCount();
  for (int i = 0; i < pages; ++i) {
    if (i > 0 || !first) writer.newPage();
    painter.save();
    painter.translate(0, -static_cast<double>(i) * page.height());
    document.drawContents(&painter, QRectF(0, static_cast<double>(i) * page.height(), page.width(), page.height()));
    painter.restore();
  }
}

constexpr std::string_view kPdfModelStart = "%VARENTO-MODELO-INICIO";
constexpr std::string_view kPdfModelEnd = "%VARENTO-MODELO-FIN";

// The model as PDF comment lines of base64 after the document, followed by a copy of its trailer,
// so that the file still ends as a PDF does.
void AppendModel(QByteArray& pdf, const std::string& json) {
  const qsizetype trailer = pdf.lastIndexOf("trailer");
  const QByteArray tail = trailer >= 0 ? pdf.mid(trailer) : QByteArray();
  if (!pdf.endsWith('\n')) pdf += '\n';
  pdf += QByteArray(kPdfModelStart.data(), static_cast<qsizetype>(kPdfModelStart.size())) + "\n";
  const QByteArray encoded = QByteArray::fromStdString(json).toBase64();
  for (qsizetype at = 0; at < encoded.size(); at += 76) pdf += "%" + encoded.mid(at, 76) + "\n";
  pdf += QByteArray(kPdfModelEnd.data(), static_cast<qsizetype>(kPdfModelEnd.size())) + "\n";
  pdf += tail;
}

}  // namespace

std::string VarentoVersion() { return VARENTO_VERSION; }

std::string ReportHtml(const ReportContent& c) {
  std::string html = "<!DOCTYPE html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n";
  html += "<title>Informe de VARENTO: q = " + Escaped(c.formula) + "</title>\n<style>\n" + std::string(kStyle) +
          "</style>\n</head>\n<body>\n";
  html += BodyHtml(c);
  if (c.summary) {
    html += "<h2>Histograma</h2>\n" + HistogramSvg(*c.summary, c.limits, c.decimalSeparator, 720, 360) + "\n";
  }
  html += "<script type=\"application/json\" id=\"varento-modelo\">\n" + ScriptSafe(c.modelJson) + "</script>\n";
  html += "</body>\n</html>\n";
  return html;
}

std::string ReportPdf(const ReportContent& c) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(300);
    writer.setTitle(QString::fromStdString("Informe de VARENTO: q = " + c.formula));
    writer.setCreator(QString::fromStdString("VARENTO " + VarentoVersion()));
    QPainter painter(&writer);
    QTextDocument body;
    body.setDefaultStyleSheet(QString::fromUtf8(kStyle.data(), static_cast<qsizetype>(kStyle.size())));
    body.setHtml(QString::fromStdString("<html><body>" + BodyHtml(c) + "</body></html>"));
    PaintDocument(body, painter, writer, true);
    if (c.summary) {
      writer.newPage();
      const QRect page = writer.pageLayout().paintRectPixels(writer.resolution());
      QFont font = painter.font();
      font.setPointSizeF(14);
      painter.setFont(font);
      painter.drawText(QPointF(0, page.height() * 0.03), "Histograma de q");
      font.setPointSizeF(10);
      painter.setFont(font);
      DrawReportHistogram(painter, QRectF(0, page.height() * 0.05, page.width(), page.height() * 0.4), *c.summary,
                          c.limits, c.decimalSeparator);
    }
    QTextDocument appendix;
    appendix.setHtml(QString::fromStdString(
        "<html><body><h2>Anexo: la ejecución como modelo</h2><p>Este modelo repite la ejecución con "
        "«varento-cli model» sobre este informe o sobre un fichero con el texto siguiente.</p><pre>" +
        Escaped(c.modelJson) + "</pre></body></html>"));
    PaintDocument(appendix, painter, writer, false);
  }
  QByteArray pdf = buffer.data();
  AppendModel(pdf, c.modelJson);
  return pdf.toStdString();
}

std::optional<ReportFormat> ReportFormatOf(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (extension == ".html" || extension == ".htm") return ReportFormat::Html;
  if (extension == ".pdf") return ReportFormat::Pdf;
  return std::nullopt;
}

void WriteReport(const std::string& path, const ReportContent& content) {
  const std::optional<ReportFormat> format = ReportFormatOf(path);
  if (!format) {
    throw UserError("El informe " + Quoted(path) + " debe tener la extensión .html o .pdf");
  }
  const std::string bytes = *format == ReportFormat::Html ? ReportHtml(content) : ReportPdf(content);
  ResultOutput output(path, TargetLink::Follow);
  output.Write(bytes.data(), bytes.size());
  output.Commit();
}

}  // namespace varento
