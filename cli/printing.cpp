// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/printing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <type_traits>
#include <variant>

#include "files/law_samples.h"

namespace varento::cli {

namespace {

// The stated result of the run's statistics, when there are any.
std::optional<StatedFigures> StatedOf(const RunReport& report) {
  // Without statistics there is nothing to state. The callers get nullopt and write "indefinido"
  // or null instead.
  if (!report.summary) return std::nullopt;
  return StatedFiguresOf(*report.summary, report.stated);
}

// The figures of a run, those of its coverage probability after the others.
std::vector<Figure> RunFigures(const std::optional<DistributionSummary>& summary, std::int32_t n) {
  // The order of this vector is the order of the lines or JSON members written, since PrintStats
  // and PrintJson walk it from front to back.
  std::vector<Figure> figures = FiguresOf(summary, n);
  std::ranges::move(CoverageFiguresOf(summary), std::back_inserter(figures));
  return figures;
}

}  // namespace

// With no format or precision given, std::to_chars writes the fewest digits that read back as the
// same double, with '.' whatever the locale: 0.1 gives "0.1". The longest such text has 24
// characters, so 32 always suffice and the error code isn't looked at. NaN and infinities come out
// as words that JSON doesn't accept, which is why the `number` lambdas below test std::isfinite
// first.
std::string Shortest(double value) {
  char buffer[32];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// The result includes its surrounding quotes, so callers must not add their own. Bytes from 0x20
// up, other than the quote and the backslash, are copied as they are, so UTF-8 text passes through
// unchanged. The cast to unsigned char matters for that: where char is signed, a byte such as 0xC3
// would be negative and be taken for a control character.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xf];
      out += kHex[c & 0xf];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Picks the text by the type the figure's variant holds. The same figure gives a bare value in
// both forms, except that what is undefined is null in JSON and an interval is a JSON array
// instead of two words.
std::string FigureText(const Figure& figure, bool json) {
  const std::string undefined = json ? "null" : "indefinido";
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          // An undefined interval still takes two words in plain text, so its line has as many
          // fields as a defined one. In JSON a single null stands for the whole interval.
          return figure.interval && !json ? undefined + " " + undefined : undefined;
        } else if constexpr (std::is_same_v<T, double>) {
          return Shortest(v);
        } else if constexpr (std::is_same_v<T, Interval>) {
          // Each end is judged alone, so an interval open below with 2.5 above gives "[null, 2.5]"
          // in JSON and "indefinido 2.5" in plain text.
          const std::string low = std::isfinite(v.low) ? Shortest(v.low) : undefined;
          const std::string high = std::isfinite(v.high) ? Shortest(v.high) : undefined;
          return json ? "[" + low + ", " + high + "]" : low + " " + high;
        } else if constexpr (std::is_same_v<T, bool>) {
          // Needs its own branch: std::to_string would take a bool as an int and write 1 or 0.
          return v ? "true" : "false";
        } else {
          // Every other alternative of the variant lands here, so a type added to it must either
          // suit std::to_string or get a branch above.
          return std::to_string(v);
        }
      },
      figure.value);
}

namespace {

// The five numbers of a budget line, as --stats writes them or as a JSON object's members.
std::string BudgetLine(const BudgetEntry* e, bool json) {
  const std::string undefined = json ? "null" : "indefinido";
  // `e` is tested as well as the value, so a null entry gives five undefined fields without being
  // read.
  const auto number = [&](double v) { return e && std::isfinite(v) ? Shortest(v) : undefined; };
  const double nan = NAN;
  // The order is fixed: plain text writes these by position, and the JSON below pairs each index
  // with its member name.
  const double values[] = {e ? e->sensitivity : nan, e ? e->u : nan, e ? e->contribution : nan, e ? e->share : nan,
                           e ? e->monteCarlo : nan};
  if (!json) {
    std::string line;
    for (const double v : values) line += (line.empty() ? "" : " ") + number(v);
    return line;
  }
  // Only the members are returned, without braces, because ModelBudgetEntries puts the "input"
  // member in front of them and closes the object.
  return "\"sensitivity\": " + number(values[0]) + ", \"u\": " + number(values[1]) +
         ", \"contribution\": " + number(values[2]) + ", \"share\": " + number(values[3]) +
         ", \"mc_contribution\": " + number(values[4]);
}

}  // namespace

Entries BudgetEntries(const std::optional<DistributionSummary>& summary, bool json) {
  const std::string undefined = json ? "null" : "indefinido";
  const auto number = [&](double v) { return std::isfinite(v) ? Shortest(v) : undefined; };
  // Points into `summary` without copying, so it is valid only as long as the caller's object.
  // Null covers both no statistics and statistics without a budget.
  const Budget* budget = summary && summary->budget ? &*summary->budget : nullptr;
  const std::pair<const char*, const BudgetEntry*> inputs[] = {{"x", budget ? &budget->inputs[0] : nullptr},
                                                               {"y", budget ? &budget->inputs[1] : nullptr}};
  if (json) {
    // This return is what lets the loop below read `e` unchecked: past it, both entries exist.
    if (!budget) return {{"budget", "null"}};
    std::string array;
    for (const auto& [name, e] : inputs) {
      array += (array.empty() ? "[" : ", ") + std::string("{\"input\": \"") + name +
               "\", \"sensitivity\": " + number(e->sensitivity) + ", \"u\": " + number(e->u) +
               ", \"contribution\": " + number(e->contribution) + ", \"share\": " + number(e->share) +
               ", \"mc_contribution\": " + number(e->monteCarlo) + "}";
    }
    Entries entries{{"budget", array + "]"}};
    if (const auto& c = budget->covariance) {
      entries.emplace_back("budget_xy", "{\"covariance\": " + number(c->covariance) + ", \"term\": " + number(c->term) +
                                            ", \"share\": " + number(c->share) + "}");
    }
    return entries;
  }
  Entries lines;
  // Both lines are written even without a budget, each then with five "indefinido", so a reader of
  // the text finds the same keys in every run.
  for (const auto& [name, e] : inputs) {
    std::string line;
    for (const double v : {e ? e->sensitivity : NAN, e ? e->u : NAN, e ? e->contribution : NAN, e ? e->share : NAN,
                           e ? e->monteCarlo : NAN}) {
      line += (line.empty() ? "" : " ") + number(v);
    }
    lines.emplace_back(std::string("budget_") + name, line);
  }
  // The conditional yields a temporary optional, and binding it to `c` keeps it alive to the end
  // of the if. No budget and a budget without covariance both leave the line out.
  if (const auto& c = budget ? budget->covariance : std::nullopt) {
    lines.emplace_back("budget_xy", number(c->covariance) + " " + number(c->term) + " " + number(c->share));
  }
  return lines;
}

// The first five entries are present in every case, undefined where there is nothing to give. The
// conformity entries are added only when the report has a conformity.
Entries StatedEntries(const RunReport& report, bool json) {
  const std::string undefined = json ? "null" : "indefinido";
  const auto number = [&](double v) { return std::isfinite(v) ? Shortest(v) : undefined; };
  const std::optional<StatedFigures> figures = StatedOf(report);
  // `f` and `e` point into the local `figures`, which must therefore outlive their use here. `e`
  // can be null while `f` is not: then the stated value is written and the expanded one is
  // undefined.
  const StatedFigures* f = figures ? &*figures : nullptr;
  const ExpandedResult* e = f && f->expanded ? &*f->expanded : nullptr;
  std::string interval = json ? "null" : undefined + " " + undefined;
  if (e) {
    interval = json ? "[" + number(e->interval.low) + ", " + number(e->interval.high) + "]"
                    : number(e->interval.low) + " " + number(e->interval.high);
  }
  // Only a real text is quoted in JSON. The undefined value stays a bare null, not the string
  // "null".
  Entries entries{{"stated", f ? (json ? JsonString(f->stated.text) : f->stated.text) : undefined},
                  {"stated_u", f ? number(f->stated.u) : undefined},
                  {"stated_q", f ? number(f->stated.q) : undefined},
                  {"expanded_u", e ? number(e->expanded) : undefined},
                  {"stated_interval", interval}};
  if (const auto& c = report.conformity) {
    const std::string_view decision = DecisionText(c->decision);
    entries.emplace_back("conformance", number(c->probability));
    entries.emplace_back("conformance_se", number(c->standardError));
    entries.emplace_back("decision", json ? JsonString(decision) : std::string(decision));
  }
  return entries;
}

void PrintStated(std::ostream& out, const RunReport& report) {
  const std::optional<StatedFigures> f = StatedOf(report);
  out << "resultado: " << (f ? f->stated.text : "indefinido") << "\n";
  if (f && f->expanded) out << f->expanded->text << "\n";
  // `report.limits` is read without a test, so whoever sets `conformity` must set the limits too.
  if (report.conformity) out << ConformityText(*report.conformity, *report.limits, '.') << "\n";
}

Entries FileCorrelationEntries(const std::optional<ModelSummary>& summary, bool json) {
  // Gives the reference below something to bind to when there is no summary, so both cases share
  // the code without copying the pairs.
  const std::vector<FileInputCorrelation> none;
  const std::vector<FileInputCorrelation>& pairs = summary ? summary->fileCorrelations : none;
  const auto number = [&](double v) { return std::isfinite(v) ? Shortest(v) : json ? "null" : "indefinido"; };
  if (json) {
    std::string array;
    for (const FileInputCorrelation& c : pairs) {
      array += (array.empty() ? "" : ", ") + std::string("{\"inputs\": [") + JsonString(c.first) + ", " +
               JsonString(c.second) + "], \"r\": " + number(c.r) + "}";
    }
    return {{"r_inputs", "[" + array + "]"}};
  }
  // Plain text says "ninguna" when there are no pairs, where JSON gives an empty array. With
  // several pairs the key "r_inputs" is repeated, one line a pair. JSON gathers them under one key
  // instead.
  if (pairs.empty()) return {{"r_inputs", "ninguna"}};
  Entries lines;
  for (const FileInputCorrelation& c : pairs)
    lines.emplace_back("r_inputs", c.first + " " + c.second + " " + number(c.r));
  return lines;
}

Entries ModelBudgetEntries(const std::optional<ModelSummary>& summary, const std::vector<std::string>& names,
                           bool json) {
  const Budget* budget = summary && summary->distribution.budget ? &*summary->distribution.budget : nullptr;
  const auto number = [&](double v) { return budget && std::isfinite(v) ? Shortest(v) : json ? "null" : "indefinido"; };
  if (json && !budget) return {{"budget", "null"}};
  Entries lines;
  std::string array;
  for (std::size_t k = 0; k < names.size(); ++k) {
    // Names and budget inputs are matched by position alone, so the budget must hold at least as
    // many inputs as `names`, in the same order.
    const BudgetEntry* e = budget ? &budget->inputs[k] : nullptr;
    if (json) {
      array += (array.empty() ? "[" : ", ") + std::string("{\"input\": ") + JsonString(names[k]) + ", " +
               BudgetLine(e, true) + "}";
    } else {
      lines.emplace_back("budget_" + names[k], BudgetLine(e, false));
    }
  }
  const std::string term = number(summary ? summary->correlationTerm : NAN);
  const std::string share = number(summary ? summary->correlationShare : NAN);
  if (!json) {
    lines.emplace_back("correlation_budget", term + " " + share);
    return lines;
  }
  // The correlation goes in as the last element of the same array, told apart by having no "input"
  // member. With no names it is also the first, hence the test for the opening bracket.
  array += (array.empty() ? "[" : ", ") + std::string("{\"correlation_term\": ") + term + ", \"share\": " + share + "}";
  return {{"budget", array + "]"}};
}

void PrintModelResults(std::ostream& out, const RunReport& report, const std::optional<ModelSummary>& summary,
                       const std::vector<std::string>& names, OutputForm form) {
  const auto figures = [&] {
    std::vector<Figure> all = ModelFiguresOf(summary, report.n);
    // The coverage figures come from the report's own statistics and the others from the model's
    // summary, so both arguments must describe the same run.
    std::ranges::move(CoverageFiguresOf(report.summary), std::back_inserter(all));
    return all;
  };
  // r of the inputs from files, the budget by input, an adaptive run's batches, then the stated
  // result as every run's statistics end.
  const auto entries = [&](bool json) {
    Entries all = FileCorrelationEntries(summary, json);
    std::ranges::move(ModelBudgetEntries(summary, names, json), std::back_inserter(all));
    if (report.adaptive) std::ranges::move(AdaptiveEntries(*report.adaptive), std::back_inserter(all));
    std::ranges::move(StatedEntries(report, json), std::back_inserter(all));
    return all;
  };
  if (form == OutputForm::Json) {
    PrintJson(out, report.shown, figures(), entries(true));
    return;
  }
  if (form == OutputForm::Stats) {
    // The stated result among the figures, as calc --stats gives it, not after the three results.
    RunReport three = report;
    // Turned off on a copy so that PrintResults stops after the three results. Asking it for the
    // plain form also keeps out its own statistics, whose budget is that of x and y, not of the
    // model's inputs.
    three.statedAsked = false;
    PrintResults(out, three, OutputForm::Plain);
    PrintStats(out, figures(), entries(false));
    return;
  }
  PrintResults(out, report, OutputForm::Plain);
}

Entries AdaptiveEntries(const AdaptiveOutcome& adaptive) {
  // Numbers and true or false read the same in plain text and JSON, so no `json` flag is needed.
  return {{"batches", std::to_string(adaptive.batches)},
          {"batch_size", std::to_string(adaptive.batchSize)},
          {"settled", adaptive.settled ? "true" : "false"}};
}

void PrintStats(std::ostream& out, const std::vector<Figure>& figures, const Entries& more) {
  for (const Figure& figure : figures) out << figure.key << " = " << FigureText(figure, false) << "\n";
  for (const auto& [key, value] : more) out << key << " = " << value << "\n";
}

// The values in `more` are written raw, so they must already be JSON, that is, built with `json`
// true. Keys aren't escaped either. The three results go out as strings, which keeps their digits
// exactly as shown.
void PrintJson(std::ostream& out, const CalculationOutcome& shown, const std::vector<Figure>& figures,
               const Entries& more) {
  out << "{\"q\": " << JsonString(shown.qText) << ", \"u_q\": " << JsonString(shown.uqText)
      << ", \"rel_error\": " << (shown.relativeErrorDefined ? JsonString(shown.relativeErrorText) : "null");
  for (const Figure& figure : figures) out << ", \"" << figure.key << "\": " << FigureText(figure, true);
  for (const auto& [key, value] : more) out << ", \"" << key << "\": " << value;
  out << "}\n";
}

void PrintResults(std::ostream& out, const RunReport& report, OutputForm form) {
  const CalculationOutcome& shown = report.shown;
  // A lambda, so that the plain form, which writes none of these entries, doesn't build them.
  const auto more = [&](bool json) {
    Entries entries = BudgetEntries(report.summary, json);
    if (report.adaptive) std::ranges::move(AdaptiveEntries(*report.adaptive), std::back_inserter(entries));
    std::ranges::move(StatedEntries(report, json), std::back_inserter(entries));
    return entries;
  };
  if (form == OutputForm::Json) {
    PrintJson(out, shown, RunFigures(report.summary, report.n), more(true));
    return;
  }
  out << "q = " << shown.qText << "\n"
      << "u(q) = " << shown.uqText << "\n"
      << "error relativo = " << (shown.relativeErrorDefined ? shown.relativeErrorText + " %" : "indefinido") << "\n";
  if (report.adaptive) {
    out << "N = " << report.n << " (" << report.adaptive->batches << " lotes de " << report.adaptive->batchSize
        << ")\n";
  }
  // The stats form is left out here because its entries already carry the stated result, which
  // would otherwise appear twice.
  if (form == OutputForm::Plain && report.statedAsked) PrintStated(out, report);
  if (form == OutputForm::Stats) PrintStats(out, RunFigures(report.summary, report.n), more(false));
}

void PrintNotices(std::ostream& err, const RunReport& report) {
  if (report.missing) err << "aviso: " << *report.missing << "\n";
  if (!report.shown.relativeErrorDefined) err << report.shown.relativeErrorNotice << "\n";
  if (report.shown.correlationWarning) err << "aviso: " << *report.shown.correlationWarning << "\n";
  if (report.summary) {
    if (const std::optional<std::string> coverage = CoverageTooSmallNotice(*report.summary, '.')) {
      err << "aviso: " << *coverage << "\n";
    }
  }
  // Either the statistics or the adaptive run can report the heavy tail. One condition for both
  // gives a single warning when both do.
  if ((report.summary && report.summary->heavyTail) || (report.adaptive && report.adaptive->heavyTail)) {
    err << "aviso: " << kHeavyTailWarning << "\n";
  }
  if (report.adaptive && report.adaptive->notice) err << "aviso: " << *report.adaptive->notice << "\n";
  // The stats and JSON forms write the stated entries even when nobody asked for them, but the
  // notice about their digits appears only on request.
  if (report.statedAsked) {
    if (const std::optional<StatedFigures> f = StatedOf(report); f && f->digitsNotice) {
      err << "aviso: " << *f->digitsNotice << "\n";
    }
  }
}

void PrintReadings(std::ostream& err, const ReadingsSummary& readings) {
  err << "lecturas: " << DescribeReadings(readings, '.') << "\n";
}

}  // namespace varento::cli
