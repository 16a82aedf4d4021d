#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# A model of two normal inputs x and y with the formula x*y gives the results and the ANS.dat bytes
# of calc --expr "x*y" with the same inputs and seed; -o writes the same bytes elsewhere, and the
# options override the model's N and seed; a model of other laws gives the same bits on any number of
# threads.
set -e
cli=$1
cat > model.json <<'END'
{"formula": "x*y", "n": 5000, "seed": 3,
 "inputs": [{"name": "x", "law": "normal", "center": 2.5, "u": 0.1},
            {"name": "y", "law": "normal", "center": 4, "U": 0.4, "k": 2}]}
END
"$cli" calc --expr "x*y" -x 2.5 --ux 0.1 -y 4 --uy 0.2 -n 20000 --seed 77 > calc.txt
mv ANS.dat calc.dat
"$cli" model model.json -n 20000 --seed 77 > model.txt
cmp calc.txt model.txt
cmp calc.dat ANS.dat
"$cli" model model.json -n 20000 --seed 77 -o q.dat > /dev/null
cmp calc.dat q.dat
# The model's own N and seed.
"$cli" calc --expr "x*y" -x 2.5 --ux 0.1 -y 4 --uy 0.2 -n 5000 --seed 3 > calc.txt
"$cli" model model.json > model.txt
cmp calc.txt model.txt
# Any law, correlated through the copula: the same bits on one thread and on several.
cat > copula.json <<'END'
{"formula": "a/b", "n": 30000,
 "inputs": [{"name": "a", "law": "gamma", "shape": 3, "scale": 2},
            {"name": "b", "law": "triangular", "a": 1, "mode": 2, "b": 4}],
 "correlations": [{"between": ["a", "b"], "r": 0.6}]}
END
"$cli" --threads 1 model copula.json -o one.dat > one.txt
"$cli" --threads 4 model copula.json -o four.dat > four.txt
cmp one.dat four.dat
cmp one.txt four.txt
