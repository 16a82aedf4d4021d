#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# --r-xy correlates generated x and y; 0 is the run without it, byte for byte; the result does not
# depend on the threads; a value outside [-1, 1] or an input from a file is a failure.
set -e
cli=$1
run() { "$cli" "$@" --formula suma -n 300000 -x 1 --ux 0.3 -y 2 --uy 0.4; }
run calc > plain.txt && mv ANS.dat plain.dat
run calc --r-xy 0 > zero.txt && mv ANS.dat zero.dat
cmp plain.txt zero.txt && cmp plain.dat zero.dat
run calc --r-xy 0.9 --threads 1 > one.txt && mv ANS.dat one.dat
run calc --r-xy 0.9 --json > r.json && cmp one.dat ANS.dat
run save --r-xy 0.9 --json -o saved.dat > saved.json
python3 -c '
import json
for name in ("r.json", "saved.json"):
    d = json.load(open(name))
    assert abs(d["u_linear"] - 0.466 ** 0.5) < 1e-12, d
    assert abs(d["u"] - 0.466 ** 0.5) < 4 * d["mc_se_u"], d
    assert abs(d["r_xy"] - 0.9) < 0.01, d
'
for bad in 1.5 -2 abc; do
  status=0
  run calc --r-xy $bad > /dev/null 2> bad.err || status=$?
  test $status -eq 2 && grep -q 'r-xy\|r(x, y)' bad.err
done
status=0
"$cli" calc --formula suma -n 300000 --x-file plain.dat -y 2 --uy 0.4 --r-xy 0.5 > /dev/null 2> file.err || status=$?
test $status -eq 2
grep -q '^Una correlación r(x, y) distinta de 0 solo se aplica a x e y generadas, y x se lee de fichero' file.err
