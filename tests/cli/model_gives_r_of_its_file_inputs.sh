#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# A model gives r between each pair of its inputs read from files: --json as r_inputs, an array of
# {"inputs": [a, b], "r": r} (null when an input does not vary), --stats a line r_inputs = a b r per
# pair, or r_inputs = ninguna; a model without such inputs has an empty array.
set -e
cli=$1
"$cli" sample --dist normal2 --center 1,2 --u 0.1,0.2 --r 0.9 -n 20000 -o x.dat --o2 y.dat 2> /dev/null
python3 -c 'open("c.dat", "w").write("5\n" * 20001)'
cat > files.json <<'END'
{"formula": "a + b + z + c", "n": 20000,
 "inputs": [{"name": "a", "law": "file", "file": "x.dat"}, {"name": "z", "law": "normal", "center": 0, "u": 1},
            {"name": "b", "law": "file", "file": "y.dat"}, {"name": "c", "law": "file", "file": "c.dat"}]}
END
cat > none.json <<'END'
{"formula": "x*y", "inputs": [{"name": "x", "law": "normal", "center": 2.5, "u": 0.1},
                              {"name": "y", "law": "normal", "center": 4, "u": 0.2}]}
END
"$cli" model files.json --json > files-out.json
"$cli" model files.json --stats > files-stats.txt
"$cli" model none.json -n 1000 --json > none-out.json
"$cli" model none.json -n 1000 --stats > none-stats.txt
python3 -c '
import json
d = json.load(open("files-out.json"))
pairs = d["r_inputs"]
assert [p["inputs"] for p in pairs] == [["a", "b"], ["a", "c"], ["b", "c"]], pairs
assert abs(pairs[0]["r"] - 0.9) < 0.01 and pairs[1]["r"] is None and pairs[2]["r"] is None, pairs
lines = [line.split(" = ", 1) for line in open("files-stats.txt").read().splitlines()]
rows = [value.split() for key, value in lines if key == "r_inputs"]
assert [r[:2] for r in rows] == [["a", "b"], ["a", "c"], ["b", "c"]], rows
assert float(rows[0][2]) == pairs[0]["r"] and rows[1][2] == rows[2][2] == "indefinido", rows

assert json.load(open("none-out.json"))["r_inputs"] == [], open("none-out.json").read()
assert [v for k, v in (l.split(" = ", 1) for l in open("none-stats.txt").read().splitlines()) if k == "r_inputs"] == ["ninguna"]
'
