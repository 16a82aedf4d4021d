#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The budget comes after the other figures: with --json an array of one object per input, with
# --stats a line of five numbers per input. Producto at
# 2.5 ± 0.1 and 4 ± 0.2: c = 4 and 2.5, contributions 0.4 and 0.5, shares 0.16 and 0.25 of 0.41.
set -e
cli=$1
run() { "$cli" calc --formula producto -n 20000 -x 2.5 --ux 0.1 -y 4 --uy 0.2 "$@"; }
run --json > budget.json
run --stats > stats.txt
python3 -c '
import json
d = json.load(open("budget.json"))
assert list(d)[-6] == "budget", list(d)
x, y = d["budget"]
assert list(x) == ["input", "sensitivity", "u", "contribution", "share", "mc_contribution"], x
assert (x["input"], x["sensitivity"], x["u"], x["contribution"]) == ("x", 4, 0.1, 0.4), x
assert (y["input"], y["sensitivity"], y["u"], y["contribution"]) == ("y", 2.5, 0.2, 0.5), y
assert abs(x["share"] - 0.16 / 0.41) < 1e-15 and abs(y["share"] - 0.25 / 0.41) < 1e-15, d
assert abs(x["mc_contribution"] - 0.4) < 1e-12 and abs(y["mc_contribution"] - 0.5) < 1e-12, d
lines = open("stats.txt").read().splitlines()
assert lines[-8] == "k = " + repr(d["k"]), lines
for line, e in zip(lines[-7:-5], (x, y)):
    key, value = line.split(" = ")
    assert key == "budget_" + e["input"], line
    assert list(map(float, value.split())) == [e[k] for k in ("sensitivity", "u", "contribution", "share", "mc_contribution")], line
'
