#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# What varento-cli says of a q without a variance, of a gamma law that rounds to 0 and of a
# coverage probability too small for N: each on the error output, the results as before.
set -e
cli="$1"
warning='aviso: la varianza de q puede no existir: u(q) no converge al aumentar N'
heavy="--formula division -x 1 --ux 0.1 -y 0.001 --uy 1"

# Adaptive: never settled, stopped at its first check with both notices, whatever the seed.
for seed in 1 2 3; do
  "$cli" calc --adaptive $heavy --seed $seed --stats > stats.txt 2> stats.err
  grep -qx 'settled = false' stats.txt
  grep -qx 'heavy_tail = true' stats.txt
  grep -qx 'N = 20000 (2 lotes de 10000)' stats.txt
  test "$(head -n 1 stats.err)" = "$warning"
  grep -q 'El cálculo adaptativo se detiene sin resultados estables en N = 20000' stats.err
done
"$cli" calc --adaptive $heavy --seed 1 > plain.txt 2> plain.err
test "$(head -n 1 plain.err)" = "$warning"

# Fixed N: the statistics say it, in --stats and in --json; an ordinary y does not.
for n in 100000 1000000; do
  "$cli" calc $heavy --seed 1 -n $n --json > heavy.json 2> heavy.err
  python3 -c 'import json, sys; assert json.load(open("heavy.json"))["heavy_tail"] is True'
  test "$(cat heavy.err)" = "$warning"
  "$cli" calc --formula division -x 1 --ux 0.1 -y 4 --uy 0.2 --seed 1 -n $n --stats > light.txt 2> light.err
  grep -qx 'heavy_tail = false' light.txt
  test ! -s light.err
done

# A gamma law of shape 10^-300 writes its zeros and says why.
"$cli" sample --dist gamma --shape 1e-300 --scale 1 -n 5 -o g.dat 2> g.err
test "$(tr -d '\r' < g.dat)" = "$(printf '1e-300\n0\n0\n0\n0\n0')"
test "$(cat g.err)" = 'aviso: La ley gamma de forma k = 1e-300 redondea a 0 en los números reales: 5 de las 5 muestras son 0, por debajo del menor número positivo representable'

# p·N below 1/2: intervals of one value, and a notice naming p and N.
"$cli" calc --formula suma -n 1000 -x 1 --ux 0.1 -y 2 --uy 0.1 --coverage 1e-300 --stats > c.txt 2> c.err
test "$(cat c.err)" = 'aviso: la probabilidad de cobertura 1e-300 es demasiado pequeña para N = 1000: p·N no llega a 1/2, y los intervalos de cobertura constan de un solo valor simulado, de anchura nula'
"$cli" calc --formula suma -n 1000 -x 1 --ux 0.1 -y 2 --uy 0.1 --coverage 0.001 --stats > c.txt 2> c.err
test ! -s c.err
