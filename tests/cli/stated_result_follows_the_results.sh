#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# --round, --unit (and --limits) add the stated result after the three results, with the period;
# --stats and --json always have its keys, by rule 2 without --round; a rule that asks for more
# digits than the run supports says so on stderr.
set -e
cli=$1
run() { "$cli" calc --expr x -y 0 "$@"; }
run -n 100000 -x 3.14159 --ux 0.0996 --round 1 --unit " m/s " > one.txt
test "$(sed -n 4p one.txt)" = "resultado: q = (3.1 ± 0.1) m/s"
sed -n 5p one.txt | grep -Eq '^U = 0\.2 m/s \(k = 1\.9[0-9]; p = 95 %\); intervalo \[2\.9; 3\.3\] m/s$'
test "$(wc -l < one.txt)" -eq 5
run -n 100000 -x 3.14159 --ux 0.0996 --round pdg --coverage 0.99 > pdg.txt
test "$(sed -n 4p pdg.txt)" = "resultado: q = (3.14 ± 0.10)"
sed -n 5p pdg.txt | grep -Eq '^U = 0\.2[56] \(k = 2\.5[0-9]; p = 99 %\); intervalo \[2\.8[89]; 3\.(39|40)\]$'
run -n 100000 -x 6.02214076e23 --ux 3.1e19 --json > avogadro.json
run -n 100000 -x 0.012 --ux 0.034 --round 1 --stats > small.txt
run -n 100000 -x -0.012 --ux 0.034 --round 1 --stats > negative.txt
run -n 100000 -x 10.5 --ux 0 --json > exact.json
python3 -c '
import json
d = json.load(open("avogadro.json"))
assert d["stated"] == "q = (6.02214 ± 0.00031)·10²³", d
assert (d["stated_u"], d["stated_q"]) == (3.1e19, 6.02214e23), d
low, high = d["stated_interval"]
assert abs(d["expanded_u"] - 6.1e19) <= 0.1e19 and abs(low - 6.02153e23) <= 2e18 and abs(high - 6.02275e23) <= 2e18, d
exact = json.load(open("exact.json"))
assert exact["stated"] == "q = 10.5 (u = 0)" and exact["stated_u"] == 0 and exact["stated_q"] == 10.5, exact
assert exact["expanded_u"] is None and exact["stated_interval"] is None, exact
for name, text, q in (("small.txt", "q = (0.01 ± 0.03)", 0.01), ("negative.txt", "q = (-0.01 ± 0.03)", -0.01)):
    stats = dict(line.split(" = ", 1) for line in open(name).read().splitlines()[3:] if " = " in line)
    assert stats["stated"] == text and float(stats["stated_q"]) == q and stats["stated_u"] == "0.03", stats
'
# N = 1000 supports one digit of u: rule 2 says so, rule 1 does not; --stats alone never.
run -n 1000 -x 10 --ux 0.64 --round 2 > /dev/null 2> two.err
grep -Eq '^aviso: la simulación solo sostiene 1 cifra de u\(q\); N = [0-9]+ sostendría 2$' two.err
run -n 1000 -x 10 --ux 0.64 --round 1 > /dev/null 2> one.err
run -n 1000 -x 10 --ux 0.64 --stats > /dev/null 2> stats.err
test ! -s one.err && test ! -s stats.err
# Without the options, the three results alone.
run -n 1000 -x 10 --ux 0.64 > plain.txt
test "$(wc -l < plain.txt)" -eq 3
# A rule that does not exist is bad usage.
status=0
run -n 1000 -x 10 --ux 0.64 --round 3 > /dev/null 2> bad.err || status=$?
test $status -eq 2 && grep -q 'regla de redondeo desconocida «3»; use una de: 1, 2, pdg' bad.err
