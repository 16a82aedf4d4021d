#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# --json of a model gives calc --json's keys but r_xy (the model's inputs are named, r_inputs instead), with budget an
# object per input by its name and a last one of the correlation terms of u_linear²; --stats gives
# the same figures, a budget line per input and correlation_budget. A model of two normal inputs
# has calc's figures; a correlation adds its term 2·c1·c2·r·u1·u2.
set -e
cli=$1
cat > two.json <<'END'
{"formula": "x*y", "inputs": [{"name": "x", "law": "normal", "center": 2.5, "u": 0.1},
                              {"name": "y", "law": "normal", "center": 4, "u": 0.2}]}
END
cat > three.json <<'END'
{"formula": "mass*g + tare", "seed": 5,
 "inputs": [{"name": "mass", "law": "normal", "center": 2, "u": 0.01},
            {"name": "g", "law": "rectangular", "center": 9.8, "u": 0.05},
            {"name": "tare", "law": "constant", "value": 1}],
 "correlations": [{"between": ["g", "mass"], "r": 0.5}]}
END
"$cli" calc --expr "x*y" -x 2.5 --ux 0.1 -y 4 --uy 0.2 -n 20000 --seed 9 --json > calc.json
"$cli" model two.json -n 20000 --seed 9 --json > two-out.json
"$cli" model three.json -n 20000 --json --coverage 0.9 > three-out.json
"$cli" model three.json -n 20000 --stats --coverage 0.9 > three-stats.txt
python3 -c '
import json
calc = json.load(open("calc.json"))
two = json.load(open("two-out.json"))
del calc["r_xy"]
assert two.pop("r_inputs") == [], two
assert two["budget"][-1] == {"correlation_term": 0, "share": 0}, two["budget"]
assert two["budget"][:-1] == calc["budget"], two["budget"]
assert {k: v for k, v in two.items() if k != "budget"} == {k: v for k, v in calc.items() if k != "budget"}, two
assert list(two) == list(calc), list(two)

d = json.load(open("three-out.json"))
assert d["coverage"] == 0.9, d
*inputs, terms = d["budget"]
assert [e["input"] for e in inputs] == ["mass", "g", "tare"], inputs
assert all(list(e) == ["input", "sensitivity", "u", "contribution", "share", "mc_contribution"] for e in inputs)
mass, g, tare = inputs
assert abs(mass["sensitivity"] - 9.8) < 1e-6 and abs(g["sensitivity"] - 2) < 1e-6, inputs
assert (mass["u"], g["u"], tare["u"], tare["contribution"]) == (0.01, 0.05, 0, 0), inputs
term = 2 * 9.8 * 2 * 0.5 * 0.01 * 0.05
assert list(terms) == ["correlation_term", "share"] and abs(terms["correlation_term"] - term) < 1e-9, terms
assert abs(terms["share"] - term / d["u_linear"] ** 2) < 1e-9, terms
assert abs(mass["share"] + g["share"] + terms["share"] - 1) < 1e-12, d

lines = dict(line.split(" = ", 1) for line in open("three-stats.txt").read().splitlines())
assert lines["u"] == repr(d["u"]) and lines["k"] == repr(d["k"]), lines
for e in inputs:
    values = [e[k] for k in ("sensitivity", "u", "contribution", "share", "mc_contribution")]
    assert list(map(float, lines["budget_" + e["input"]].split())) == values, lines
assert list(map(float, lines["correlation_budget"].split())) == [terms["correlation_term"], terms["share"]], lines
keys = list(lines)
assert keys[keys.index("correlation_budget") + 1:] == ["stated", "stated_u", "stated_q", "expanded_u", "stated_interval"], keys
'
