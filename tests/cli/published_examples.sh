#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The models of examples/, run at their own seed: u(q) within three Monte Carlo standard errors
# (mc_se_u) of the value JCGM 101:2008 publishes for its Monte Carlo method, and the ends of the
# shortest 95 % interval within its last published digits.
set -e
cli=$1
examples=$(dirname "$0")/../../examples
for example in gum_s1_9_2_2_additive_normal gum_s1_9_2_3_additive_rectangular gum_s1_9_3_mass_calibration; do
  "$cli" model "$examples/$example.json" --json > "$example.json" 2> /dev/null
done
python3 - <<'END'
import json
published = {  # u, shortest 95 % interval, the interval's tolerance
    "gum_s1_9_2_2_additive_normal": (2.00, (-3.92, 3.92), 0.02),
    "gum_s1_9_2_3_additive_rectangular": (2.00, (-3.88, 3.88), 0.02),
    "gum_s1_9_3_mass_calibration": (0.0754, (1.0834, 1.3825), 0.002),
}
for name, (u, (low, high), tolerance) in published.items():
    d = json.load(open(name + ".json"))
    assert d["n"] == 1000000, (name, d["n"])
    assert abs(d["u"] - u) <= 3 * d["mc_se_u"], (name, d["u"], d["mc_se_u"])
    a, b = d["ci_shortest"]
    assert abs(a - low) <= tolerance and abs(b - high) <= tolerance, (name, a, b)
END
