#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# A correlated pair read from files, x = 1 ± 0.1 and y = 2 ± 0.2 with r = 0.9: u_linear takes the
# covariance of their samples about the central values, so that for q = x + y it is u; the budget
# ends in its line budget_xy (cov, 2·c_x·c_y·cov, its share), with which the shares add up to 1.
set -e
cli=$1
"$cli" sample --dist normal2 --center 1,2 --u 0.1,0.2 --r 0.9 -n 100000 -o x.dat --o2 y.dat 2> /dev/null
run() { "$cli" calc --formula suma -n 100000 --x-file x.dat --y-file y.dat "$@" 2> /dev/null; }
run --json > pair.json
run --stats > pair.txt
python3 -c '
import json
d = json.load(open("pair.json"))
assert list(d)[-7:-5] == ["budget", "budget_xy"], list(d)
c = d["budget_xy"]
assert list(c) == ["covariance", "term", "share"], c
x, y = d["budget"]
assert abs(d["u_linear"] - d["u"]) < 1e-12 * d["u"] and d["linear_valid"] is True, d
assert abs(c["covariance"] - 0.018) < 4e-4 and c["term"] == 2 * c["covariance"], c
assert abs(x["share"] + y["share"] + c["share"] - 1) < 1e-14, d
lines = open("pair.txt").read().splitlines()
stats = dict(line.split(" = ", 1) for line in lines[3:])
assert float(stats["u_linear"]) == d["u_linear"] and stats["linear_valid"] == "true", stats
assert lines[-6].startswith("budget_xy = "), lines
assert list(map(float, stats["budget_xy"].split())) == [c["covariance"], c["term"], c["share"]], stats
'
