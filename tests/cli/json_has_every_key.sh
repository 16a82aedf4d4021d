#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Strict JSON (no NaN or Infinity), every key with its type, null where the window shows nothing;
# at x = 0, y = 2 of the power q is 0 and its derivative in y is not finite.
set -e
{ "$1" calc --formula producto -n 1000 -x 2.5 --ux 0.1 -y 4 --uy 0.2 --json
  "$1" calc --formula potencia -n 1000 -x 0 -y 2 --uy 0.1 --json 2> /dev/null
  "$1" save --formula producto -n 1000 -x 2.5 --ux 0.1 -y 4 --uy 0.2 --json -o saved.dat; } | python3 -c '
import json, sys
def refuse(name): raise ValueError(name)
rows = [json.loads(line, parse_constant=refuse) for line in sys.stdin]
assert len(rows) == 3, rows
number = lambda v: type(v) in (int, float)
for d in rows:
    assert list(d) == ["q", "u_q", "rel_error", "q0", "u", "mean", "sd", "ci95_symmetric", "ci95_shortest",
                       "u_linear", "linear_valid", "mc_se_u", "digits", "heavy_tail", "r_xy", "n", "coverage",
                       "ci_symmetric", "ci_shortest", "k", "budget",
                       "stated", "stated_u", "stated_q", "expanded_u", "stated_interval"], list(d)
    assert d["coverage"] == 0.95 and d["ci_symmetric"] == d["ci95_symmetric"], d
    assert d["ci_shortest"] == d["ci95_shortest"] and (d["k"] is None or number(d["k"])), d
    assert [e["input"] for e in d["budget"]] == ["x", "y"], d
    assert d["n"] == 1000 and type(d["digits"]) is int and type(d["linear_valid"]) is bool, d
    # q = 0 throughout has no tail to judge.
    assert d["heavy_tail"] is (None if d["u"] == 0 else False), d
    assert all(number(d[k]) for k in ("q0", "u", "mean", "sd", "mc_se_u")), d
    assert d["r_xy"] is None or number(d["r_xy"]), d
    assert d["u_linear"] is None or number(d["u_linear"]), d
    assert all(len(d[k]) == 2 and all(map(number, d[k])) for k in ("ci95_symmetric", "ci95_shortest")), d
calc, zero, save = rows
assert calc["q"] == "1.000E1" and calc["u_q"].endswith("E-1") and float(calc["rel_error"]) > 0, calc
assert zero["q"] == "0.000E0" and type(zero["u_q"]) is str and zero["rel_error"] is None, zero
assert save["q"] == "1.000E1" and save["u_q"].endswith("E-1") and float(save["rel_error"]) > 0, save
'
