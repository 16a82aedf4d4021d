#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# --limits LO,HI (one of them may be left out) and --guard W: the fraction of the simulated values
# within the limits and its standard error, and the decision on q; x = 10 ± 0.1 gives a normal q,
# 0.6827 within 9.9 and 10.1. Limits that decide nothing are a failure, --guard alone bad usage.
set -e
cli=$1
run() { "$cli" "$1" --expr x -n 100000 -x 10 --ux 0.1 -y 0 --json --limits "$2" $3 > "$4"; }
run calc 9.9,10.1 "" both.json
run save 9.9,10.1 "-o saved.dat" saved.json
run calc ,10.05 "" upper.json
run calc 9.95, "" lower.json
run calc 9.95,10.05 "--guard 0.05" accepted.json
run calc 9.97,10.3 "--guard 0.05" guard.json
run calc 10.06,10.3 "--guard 0.05" rejected.json
run calc 10.01,10.3 "" outside.json
python3 -c '
import json, math
def load(name): return json.load(open(name))
phi = lambda z: 0.5 * math.erfc(-z / math.sqrt(2))
for name, expected in (("both.json", phi(1) - phi(-1)), ("saved.json", phi(1) - phi(-1)),
                       ("upper.json", phi(0.5)), ("lower.json", phi(0.5))):
    d = load(name)
    assert list(d)[-3:] == ["conformance", "conformance_se", "decision"], list(d)
    p, se = d["conformance"], d["conformance_se"]
    assert abs(se - math.sqrt(p * (1 - p) / 100000)) < 1e-12 and abs(p - expected) < 3 * se, (name, d)
    assert d["decision"] == "conforme", d
assert abs(load("both.json")["conformance"] - 0.6827) < 3 * load("both.json")["conformance_se"]
for name, decision in (("accepted.json", "conforme"), ("guard.json", "zona de guarda"),
                       ("rejected.json", "no conforme"), ("outside.json", "no conforme")):
    assert load(name)["decision"] == decision, (name, load(name))
'
"$cli" calc --expr x -n 100000 -x 10 --ux 0.1 -y 0 --limits 9.9,10.1 --guard 0.05 > plain.txt
sed -n 6p plain.txt | grep -Eq '^probabilidad de conformidad = 0\.68[0-9]{2} ± 0\.0015 \(límites \[9\.9; 10\.1\]; banda de guarda 0\.05\): conforme$'
"$cli" calc --expr x -n 1000 -x 10 --ux 0.1 -y 0 --stats --limits ,10.1 | tail -3 > stats.txt
sed -n 1p stats.txt | grep -Eq '^conformance = 0\.[0-9]+$'
test "$(sed -n 3p stats.txt)" = "decision = conforme"
# Bad usage (status 2), before the run, for limits that decide nothing and for --guard alone.
refused() {
  status=0
  "$cli" calc --expr x -n 1000 -x 10 --ux 0.1 -y 0 "$@" > /dev/null 2> refused.err || status=$?
  test $status -eq "$expected" && grep -q -- "$message" refused.err && test ! -e ANS.dat
}
rm -f ANS.dat
expected=2
message='--limits lleva el límite inferior y el superior separados por una coma' refused --limits 9.9
message='«a» no es un número válido para --limits' refused --limits a,10
message='Los límites de conformidad necesitan al menos un límite' refused --limits ,
message='El límite inferior (11) es mayor que el superior (9)' refused --limits 11,9
message='La banda de guarda debe ser un número finito no negativo' refused --limits 9,11 --guard -1
message='no deja zona de aceptación' refused --limits 9,11 --guard 1.5
message='«x» no es un número válido para --guard' refused --limits 9,11 --guard x
message='--guard: solo tiene efecto con --limits' refused --guard 1
