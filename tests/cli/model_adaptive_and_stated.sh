#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# model --adaptive: a model of two normal inputs gives the bits of calc --expr --adaptive with the
# same inputs and seed; a model of other laws settles, with the same bits on one thread and on
# several, and the JSON keys of calc --adaptive but r_xy, with r_inputs. --round, --unit, --limits and --guard
# state the model's result as calc's, the conformity over its values of q; the refusals.
set -e
cli=$1
cat > xy.json <<'END'
{"formula": "x*y", "seed": 77,
 "inputs": [{"name": "x", "law": "normal", "center": 2.5, "u": 0.1},
            {"name": "y", "law": "normal", "center": 4, "u": 0.2}]}
END
"$cli" calc --expr "x*y" -x 2.5 --ux 0.1 -y 4 --uy 0.2 --seed 77 --adaptive > calc.txt
mv ANS.dat calc.dat
"$cli" model xy.json --adaptive > model.txt
cmp calc.txt model.txt
cmp calc.dat ANS.dat
"$cli" calc --expr "x*y" -x 2.5 --ux 0.1 -y 4 --uy 0.2 --seed 77 --adaptive --json --round pdg > calc.json
"$cli" model xy.json --adaptive --json --round pdg > model.json
cat > laws.json <<'END'
{"formula": "a + b*c", "seed": 9,
 "inputs": [{"name": "a", "law": "normal", "center": 1, "u": 0.1},
            {"name": "b", "law": "gamma", "shape": 3, "scale": 2},
            {"name": "c", "law": "rectangular", "a": 1, "b": 2}]}
END
"$cli" --threads 1 model laws.json --adaptive --digits 1 --json -o one.dat > one.json
"$cli" --threads 4 model laws.json --adaptive --digits 1 --json -o four.dat > four.json
cmp one.dat four.dat
cmp one.json four.json
python3 - <<'END'
import json
calc, model, laws = (json.load(open(f)) for f in ("calc.json", "model.json", "one.json"))
assert set(calc) ^ set(model) == {"r_xy", "r_inputs"} and "r_inputs" in model, (set(calc) ^ set(model))
for key in ("batches", "batch_size", "settled", "n", "u", "stated", "ci_shortest"):
    assert calc[key] == model[key], key
assert laws["settled"] is True and laws["batch_size"] == 10000, laws
assert laws["n"] == laws["batches"] * 10000 and laws["batches"] >= 2, laws
with open("one.dat") as f:
    assert sum(1 for _ in f) == laws["n"] + 1
END
# The stated result and the conformity, as calc gives them for the same values.
cat > sum.json <<'END'
{"formula": "x+y", "n": 20000, "seed": 5,
 "inputs": [{"name": "x", "law": "normal", "center": 10, "u": 0.3},
            {"name": "y", "law": "normal", "center": 0, "u": 0.2}]}
END
for options in "--round 1 --unit mg" "--round pdg --limits 9.5,10.5 --guard 0.1" "--limits ,10.4" \
    "--stats --round 2 --limits 9.9," "--json --unit m --limits 9,11"; do
  # shellcheck disable=SC2086
  "$cli" calc --expr "x+y" -x 10 --ux 0.3 -y 0 --uy 0.2 -n 20000 --seed 5 $options > calc.txt 2> calc.err
  # shellcheck disable=SC2086
  "$cli" model sum.json $options > model.txt 2> model.err
  grep -v '^r_xy\|^budget' calc.txt | sed 's/, "r_xy": [^,]*//; s/"budget": \[[^]]*\], //' > calc.cut
  grep -v '^r_inputs\|^budget\|^correlation_budget' model.txt | sed 's/"r_inputs": \[[^]]*\], //; s/"budget": \[[^]]*\], //' > model.cut
  cmp calc.cut model.cut
  cmp calc.err model.err
done
"$cli" model sum.json --round 1 --unit mg | grep -qx "resultado: q = (10.0 ± 0.4) mg"
"$cli" model sum.json --limits 9.5,10.5 | grep -q "^probabilidad de conformidad = "
# Refusals: usage, and an input from a file.
for bad in "--guard 0.1" "--adaptive -n 100" "--digits 2" "--round 3"; do
  # shellcheck disable=SC2086
  if "$cli" model sum.json $bad > out.txt 2> err.txt; then exit 1; else test $? -eq 2; fi
done
"$cli" model sum.json --limits 11,9 > out.txt 2> err.txt && exit 1
grep -q "límite" err.txt
printf '0\n' > one.txt
python3 -c "print(\"0.5\\n\" * 20000, end=\"\")" >> one.txt
cat > file.json <<'END'
{"formula": "x+f", "n": 20000,
 "inputs": [{"name": "x", "law": "normal", "center": 10, "u": 0.3}, {"name": "f", "law": "file", "file": "one.txt"}]}
END
"$cli" model file.json > /dev/null
if "$cli" model file.json --adaptive > out.txt 2> err.txt; then exit 1; else test $? -eq 1; fi
grep -qx "El cálculo adaptativo genera las entradas de nuevo en cada lote: no admite entradas leídas de fichero, como la entrada «f»" err.txt
# The refusal comes before any file is read: a missing file gets it too.
sed 's/one.txt/absent.txt/' file.json > absent.json
if "$cli" model absent.json --adaptive > out.txt 2> err.txt; then exit 1; else test $? -eq 1; fi
grep -qx "El cálculo adaptativo genera las entradas de nuevo en cada lote: no admite entradas leídas de fichero, como la entrada «f»" err.txt
