#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# --adaptive: batches of 10000 until twice the standard deviation of the average of the batch
# means, u and ends of the 95 % interval is at most the tolerance of two digits of u, checked here
# from the values that ANS.dat holds; the N used is printed and in the JSON keys. u = 0.95 needs
# about a hundred batches. -n, --digits without --adaptive, and files are refused.
set -e
cli=$1
"$cli" calc --formula suma -x 1 --ux 0.57 -y 2 --uy 0.76 --adaptive > plain.txt
"$cli" calc --formula suma -x 1 --ux 0.57 -y 2 --uy 0.76 --adaptive --json > adaptive.json
python3 -c '
import json, math
d = json.load(open("adaptive.json"))
m, h, n = d["batch_size"], d["batches"], d["n"]
assert m == 10000 and h * m == n and d["settled"] is True, d
plain = open("plain.txt").read().splitlines()
assert plain[3] == "N = %d (%d lotes de 10000)" % (n, h), plain
with open("ANS.dat") as f:
    q0 = float(f.readline())
    values = [float(line) for line in f]
assert len(values) == n, len(values)
assert abs(math.sqrt(sum((v - q0) ** 2 for v in values) / n) - d["u"]) < 1e-12, d
q = 9500; r = (m - q + 1) // 2
figures = []
for b in range(h):
    batch = sorted(values[b * m:(b + 1) * m])
    figures.append((sum(batch) / m, math.sqrt(sum((v - q0) ** 2 for v in batch) / m), batch[r - 1], batch[r - 1 + q]))
u = d["u"]
tolerance = 0.5 * 10 ** (math.floor(math.log10(u)) - 1)
for k in range(4):
    column = [f[k] for f in figures]
    mean = sum(column) / h
    assert 2 * math.sqrt(sum((v - mean) ** 2 for v in column) / (h * (h - 1))) <= tolerance, k
'
cli_fails() { status=0; "$cli" "$@" > /dev/null 2>&1 || status=$?; echo $status; }
test "$(cli_fails calc --formula suma -n 1000 -x 1 --ux 0.1 --adaptive)" -eq 2
test "$(cli_fails calc --formula suma -x 1 --ux 0.1 --digits 3)" -eq 2
test "$(cli_fails calc --formula suma -x 1 --ux 0.1 -y 1 --adaptive --digits 0)" -eq 2
test "$(cli_fails calc --formula suma -x 1 --ux 0.1 -y 1 --adaptive --digits tres)" -eq 2
test "$(cli_fails calc --formula suma --x-file ANS.dat -y 1 --adaptive)" -eq 2
