#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Short of memory, under a limit of the address space (which the address sanitizer cannot run in).
# At 340000 KiB the three arrays of 80 MB, the run and the libraries (Qt Gui's, for the report, take
# some 60 MB of address space) fit, the statistics' copy of the 10^7 values does not: the run still
# counts, its figures are undefined and a notice says why.
set -e
# One core: worker threads would take address space of their own for their stacks.
run() { (ulimit -v 340000 && taskset -c 0 "$@"); }
run "$1" calc --formula producto -n 10000000 -x 2.5 --ux 0.1 -y 4 --uy 0.2 --stats > stats.txt 2> stats.err
test "$(wc -l < ANS.dat)" -eq 10000001
rm ANS.dat
run "$1" calc --formula producto -n 10000000 -x 2.5 --ux 0.1 -y 4 --uy 0.2 --json > json.txt 2> json.err
test "$(wc -l < ANS.dat)" -eq 10000001
rm ANS.dat
printf 'q = 1.000E1\nu(q) = 6.4055E-1\nerror relativo = 6.406 %%\n' > expected.txt
for figure in q0 u mean sd; do echo "$figure = indefinido"; done >> expected.txt
printf 'ci95_symmetric = indefinido indefinido\nci95_shortest = indefinido indefinido\n' >> expected.txt
for figure in u_linear linear_valid mc_se_u digits heavy_tail r_xy; do echo "$figure = indefinido"; done >> expected.txt
echo 'n = 10000000' >> expected.txt
printf 'coverage = indefinido\nci_symmetric = indefinido indefinido\nci_shortest = indefinido indefinido\n' >> expected.txt
echo 'k = indefinido' >> expected.txt
for input in x y; do echo "budget_$input = indefinido indefinido indefinido indefinido indefinido"; done >> expected.txt
for figure in stated stated_u stated_q expanded_u; do echo "$figure = indefinido"; done >> expected.txt
echo 'stated_interval = indefinido indefinido' >> expected.txt
cmp expected.txt stats.txt
python3 -c '
import json, sys
d = json.load(open("json.txt"))
assert (d["q"], d["u_q"], d["rel_error"], d["n"]) == ("1.000E1", "6.4055E-1", "6.406", 10000000), d
assert all(d[k] is None for k in d if k not in ("q", "u_q", "rel_error", "n")), d
assert len(d) == 26, d
'
reason='aviso: No hay memoria suficiente para las estadísticas de los 10000000 valores simulados: necesitan unos 80 MB más'
test "$(cat stats.err)" = "$reason"
test "$(cat json.err)" = "$reason"
