#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# "sample" feeds "calc": one seed gives one file (pinned through the u(q) it yields), C first.
set -e
"$1" sample --dist rectangular --center 2 --u 0.1 -n 20000 --seed 3 -o r.dat
"$1" sample --dist RECTANGULAR --center 2 --u 0.1 -n 20000 --seed 3 -o again.dat
cmp r.dat again.dat
test "$(head -n 1 r.dat)" = "$(printf '2\r')"
test "$(wc -l < r.dat)" -eq 20001
"$1" calc --formula suma -n 20000 --x-file r.dat -y 0 > out.txt
printf 'q = 2.000E0\nu(q) = 1.0022E-1\nerror relativo = 5.011 %%\n' | cmp - out.txt
