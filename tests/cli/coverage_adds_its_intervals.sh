#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# --coverage adds the intervals of its probability after the other figures, which stay as they
# were; a probability outside (0, 1) is a failure, --coverage without figures bad usage.
set -e
cli=$1
run() { "$cli" calc --formula exp -n 100000 -x 1 -y 0 --uy 1 "$@"; }
run --json > plain.json
run --json --coverage 0.99 > at99.json
run --stats --coverage 0.6827 > stats.txt
python3 -c '
import json
plain, at99 = (json.load(open(f)) for f in ("plain.json", "at99.json"))
assert list(at99) == list(plain), list(at99)
assert plain["coverage"] == 0.95 and plain["ci_symmetric"] == plain["ci95_symmetric"], plain
changed = ("coverage", "ci_symmetric", "ci_shortest", "k", "expanded_u", "stated_interval")
assert all(at99[k] == plain[k] for k in plain if k not in changed), at99
assert at99["coverage"] == 0.99
low, high = at99["ci_symmetric"]
assert low < plain["ci95_symmetric"][0] and high > plain["ci95_symmetric"][1], at99
assert at99["ci_shortest"][1] - at99["ci_shortest"][0] < high - low, at99
assert at99["k"] == (high - low) / 2 / at99["u"], at99
lines = open("stats.txt").read().splitlines()
assert lines[-11] == "coverage = 0.6827" and lines[-12] == "n = 100000", lines
figures = dict(line.split(" = ", 1) for line in lines[3:])
low, high = map(float, figures["ci_symmetric"].split())
assert 0.3 < low < 0.4 and 2.6 < high < 2.8, figures
assert float(figures["k"]) == (high - low) / 2 / float(figures["u"]), figures
'
for bad in 0 1 -0.5 abc; do
  status=0
  run --json --coverage $bad > /dev/null 2> bad.err || status=$?
  test $status -eq 1 && grep -q -- '--coverage' bad.err
done
status=0
run --coverage 0.9 > /dev/null 2>&1 || status=$?
test $status -eq 2
