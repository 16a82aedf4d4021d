// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/analysis/conformity.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

#include "engine/analysis/stated_result.h"
#include "engine/text_numbers.h"
#include "engine/user_error.h"

namespace varento {

namespace {

// Values counted by each task of the pool.
constexpr std::size_t kBlock = std::size_t{1} << 18;

}  // namespace

void CheckLimits(const Limits& limits, char decimalSeparator) {
  if (!limits.lower && !limits.upper) throw UserError("Los límites de conformidad necesitan al menos un límite");
  // Finiteness is settled before the limits are compared or written into a message, since a NaN
  // limit would pass the order test below unnoticed.
  for (const std::optional<double>& limit : {limits.lower, limits.upper}) {
    if (limit && !std::isfinite(*limit)) throw UserError("Los límites de conformidad deben ser números finitos");
  }
  if (limits.lower && limits.upper && *limits.lower > *limits.upper) {
    throw UserError("El límite inferior (" + FormatGeneral(*limits.lower, decimalSeparator) +
                    ") es mayor que el superior (" + FormatGeneral(*limits.upper, decimalSeparator) + ")");
  }
  // Written as a negated >= so that a NaN guard band is refused as well.
  if (!(limits.guard >= 0) || !std::isfinite(limits.guard)) {
    throw UserError("La banda de guarda debe ser un número finito no negativo");
  }
  // An acceptance zone of a single point is still allowed: limits 8 and 12 with guard 2 leave just
  // 10, while guard 2.5 would need 10.5 <= 9.5 and throws.
  if (limits.lower && limits.upper && *limits.lower + limits.guard > *limits.upper - limits.guard) {
    throw UserError("La banda de guarda (" + FormatGeneral(limits.guard, decimalSeparator) +
                    ") no deja zona de aceptación entre los límites: debe ser como mucho la mitad de su distancia");
  }
}

std::string_view DecisionText(Decision decision) {
  switch (decision) {
    case Decision::Conforming: return "conforme";
    case Decision::NonConforming: return "no conforme";
    case Decision::GuardZone: return "zona de guarda";
  }
  return {};
}

bool WithinLimits(double value, const Limits& limits) {
  // An absent limit leaves its side open. A NaN value fails the comparison with whichever limit is
  // present, so it counts as outside.
  return (!limits.lower || value >= *limits.lower) && (!limits.upper || value <= *limits.upper);
}

Decision DecideConformity(double q0, const Limits& limits) {
  const double w = limits.guard;
  // With limits 9 and 11 and guard 0.5, q0 is accepted from 9.5 to 10.5 and rejected below 8.5 or
  // above 11.5. So 9.2 falls in the guard zone, and so does 8.5 itself, because the rejection
  // tests are strict.
  const bool accepted = (!limits.lower || q0 >= *limits.lower + w) && (!limits.upper || q0 <= *limits.upper - w);
  if (accepted) return Decision::Conforming;
  const bool rejected = (limits.lower && q0 < *limits.lower - w) || (limits.upper && q0 > *limits.upper + w);
  // Without a guard band there is no zone in between: whatever was not accepted is non-conforming,
  // even a NaN q0, for which the rejection tests are false too.
  return rejected || w == 0 ? Decision::NonConforming : Decision::GuardZone;
}

Conformity ConformityOfValues(std::span<const double> stored, bool deviations, double q0, const Limits& limits,
                              ThreadPool& pool) {
  assert(!stored.empty());
  // Rounded up so that a partial last block is counted: 600,000 values make 3 blocks, the last
  // with 75,712.
  const std::size_t blocks = (stored.size() + kBlock - 1) / kBlock;
  // Each task writes only its own slot, so no lock is needed, and the integer total does not
  // depend on the order in which blocks finish.
  std::vector<std::int64_t> counts(blocks, 0);
  pool.ParallelFor(blocks, [&](std::size_t b) {
    const std::span<const double> part = stored.subspan(b * kBlock, std::min(kBlock, stored.size() - b * kBlock));
    std::int64_t within = 0;
    // As the summary takes the values: q0 - stored for deviations.
    for (const double v : part) within += WithinLimits(deviations ? q0 - v : v, limits);
    counts[b] = within;
  });
  Conformity c;
  for (const std::int64_t count : counts) c.within += count;
  const auto n = static_cast<double>(stored.size());
  c.probability = static_cast<double>(c.within) / n;
  // The binomial standard error: p = 0.95 over 10,000 values gives about 0.0022. It is 0 when all
  // or none of the values lie within, a case ConformityText writes without the ±.
  c.standardError = std::sqrt(c.probability * (1 - c.probability) / n);
  // The decision rests on q0 and the limits alone; the probability has no part in it.
  c.decision = DecideConformity(q0, limits);
  return c;
}

Conformity ConformityOfLastRun(const SimulationState& state, const Limits& limits, ThreadPool& pool) {
  assert(state.LastRun);
  CheckLimits(limits, '.');
  const SimulatedRun& run = *state.LastRun;
  return ConformityOfValues(state.SampleQ.Entries(run.n), run.command == SimulatedRun::Command::Calculation, run.q0,
                            limits, pool);
}

std::string ConformityText(const Conformity& conformity, const Limits& limits, char decimalSeparator) {
  const auto number = [decimalSeparator](double v) { return FormatGeneral(v, decimalSeparator); };
  std::string probability;
  // RoundToSignificant needs a nonzero value, hence the separate branch for 0. A standard error of
  // 0.00147 becomes 0.0015 with its last digit at 10^-4, and a probability of 0.68268 is then cut
  // at that same place, to 0.6827.
  if (conformity.standardError > 0) {
    const RoundedDecimal se = RoundToSignificant(conformity.standardError, 2);
    probability =
        RoundAtPlace(conformity.probability, se.place).Text(decimalSeparator) + " ± " + se.Text(decimalSeparator);
  } else {
    probability = number(conformity.probability);
  }
  std::string where;
  if (limits.lower && limits.upper) {
    where = "límites [" + number(*limits.lower) + "; " + number(*limits.upper) + "]";
  } else if (limits.lower) {
    where = "límite inferior " + number(*limits.lower);
  } else {
    where = "límite superior " + number(*limits.upper);
  }
  if (limits.guard > 0) where += "; banda de guarda " + number(limits.guard);
  return "probabilidad de conformidad = " + probability + " (" + where +
         "): " + std::string(DecisionText(conformity.decision));
}

}  // namespace varento
