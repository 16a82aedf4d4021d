#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# --expr runs the free formula by the rules of a tab: typed as the Producto tab's formula, on that
# tab's seed, it prints the same results and writes the same files; its seed is its own otherwise.
# Exactly one of --formula and --expr (else bad usage, 2); a formula that does not compile is a
# failure (1) that says where.
set -e
inputs="-n 20000 -x 2.5 --ux 0.1 -y 4 --uy 0.2"
"$1" calc --formula producto $inputs > tab.txt && mv ANS.dat tab.dat
"$1" calc --expr 'x*y' $inputs --seed 83972 > typed.txt && mv ANS.dat typed.dat
cmp tab.txt typed.txt && cmp tab.dat typed.dat
"$1" save --formula producto $inputs -o tab_saved.dat > /dev/null
"$1" save --expr 'x * y' $inputs --seed 83972 -o typed_saved.dat > /dev/null
cmp tab_saved.dat typed_saved.dat
"$1" calc --expr 'x*y' $inputs > own.txt
! cmp -s tab.txt own.txt
"$1" calc --expr 'atan2(y, x)' -n 100000 -x 1 --ux 0.01 -y 2 --uy 0.01 --json > atan2.json
python3 -c '
import json, math
d = json.load(open("atan2.json"))
assert d["q"] == "1.1071E0", d
assert abs(d["u_linear"] - math.hypot(-0.4 * 0.01, 0.2 * 0.01)) < 1e-9, d
assert abs(d["u"] / d["u_linear"] - 1) < 0.02, d
'
status() { "$@" > /dev/null 2> err.txt && echo 0 || echo $?; }
test "$(status "$1" calc -x 1 -y 2)" -eq 2
grep -q 'falta la fórmula: dé --formula o --expr' err.txt
test "$(status "$1" calc --formula suma --expr 'x' -x 1 -y 2)" -eq 2
test "$(status "$1" save --expr 'sin(x' -x 1 -y 2 -o never.dat)" -eq 2
test "$(cat err.txt)" = 'Fórmula: se esperaba «)» en la posición 6'
test "$(status "$1" calc --expr '' -x 1 -y 2)" -eq 2
test "$(cat err.txt)" = 'Falta la fórmula'
test "$(status "$1" calc --expr 'sqrt(y)' -n 10 -x 1 -y 2 --uy 5)" -eq 1
grep -q '^Experimento [0-9]*: la fórmula no da un número finito (x = 1, y = -' err.txt
test ! -e never.dat
