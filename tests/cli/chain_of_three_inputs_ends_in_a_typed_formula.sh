#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Three inputs through files, a typed formula in the last step: (x1 + x2) · x3 and (x1 + x2) + x3.
# The typed sum of two files adds the same samples as the Suma tab, so it prints the same results.
set -e
n=200000
"$1" sample --dist rectangular --center 5 --u 0.02 -n $n --seed 1 -o x1.dat
"$1" sample --dist normal --center 3 --u 0.01 -n $n --seed 2 -o x2.dat
"$1" save --formula suma -n $n --x-file x1.dat --y-file x2.dat -o x12.dat > /dev/null
"$1" sample --dist t --dof 4.5 --center 2 --u 0.02 -n $n --seed 3 -o x3.dat
"$1" calc --formula suma -n $n --x-file x12.dat --y-file x3.dat > tab.txt
"$1" calc --expr 'x + y' -n $n --x-file x12.dat --y-file x3.dat > typed.txt
cmp tab.txt typed.txt
"$1" calc --expr 'x*y' -n $n --x-file x12.dat --y-file x3.dat --json > product.json
python3 -c '
import json, math
d = json.load(open("product.json"))
assert d["q"] == "1.600E1", d
expected = math.hypot(2 * math.hypot(0.02, 0.01), 8 * 0.02)
assert abs(d["u"] / expected - 1) < 0.02, (d["u"], expected)
assert abs(d["u_linear"] / expected - 1) < 0.02, (d["u_linear"], expected)
'
