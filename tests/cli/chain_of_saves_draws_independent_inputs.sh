#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# A chain of saves: each step restarts from its own seed, so X1 + X2 + X3 + X4 of four generated
# N(0, 1) has sd 2; two saves on one seed repeat their deviates, and the sum says so. An empty
# file name is bad usage, never a cancelled dialog.
set -e
n=200000
"$1" save --formula suma -n $n -x 0 --ux 1 -y 0 --uy 1 --seed 11 -o s1.dat > /dev/null
"$1" save --formula suma -n $n --x-file s1.dat -y 0 --uy 1 --seed 22 -o s2.dat > /dev/null
"$1" save --formula suma -n $n --x-file s2.dat -y 0 --uy 1 --seed 33 -o s3.dat --json 2> chain.err > chain.json
python3 -c 'import json; sd = json.load(open("chain.json"))["sd"]; assert abs(sd / 2 - 1) < 0.01, sd'
! grep -q aviso chain.err
"$1" save --formula suma -n $n -x 0 --ux 1 -y 0 --uy 1 -o a.dat > /dev/null
"$1" save --formula suma -n $n -x 0 --ux 1 -y 0 --uy 1 -o b.dat > /dev/null
"$1" calc --formula suma -n $n --x-file a.dat --y-file b.dat > /dev/null 2> same.err
grep -q '^aviso: Las entradas x e y están correlacionadas: r(x, y) = 1.000' same.err
"$1" calc --formula suma -n $n --x-file a.dat --y-file a.dat > /dev/null 2> twice.err
! grep -q aviso twice.err
for empty in "calc --formula suma --x-file" "calc --formula suma -x 1 --y-file" "save --formula suma -x 1 -y 1 -o" \
             "sample --dist normal --center 0 --u 1 -n 10 -o"; do
  status=0
  "$1" $empty "" 2> /dev/null || status=$?
  test $status -eq 2
done
