#!/bin/sh
# A model of two normal inputs x and y with the formula x*y gives the results and the ANS.dat bytes
# of calc --expr "x*y" with the same inputs and seed; -o writes the same bytes elsewhere, and the
# options override the model's N and seed.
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
