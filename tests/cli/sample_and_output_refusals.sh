#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# An unknown law, --stats with --json and --dof outside t are bad usage (2); nothing is written.
"$1" sample --dist cauchy --center 0 --u 1 -n 10 -o never.dat; test $? -eq 2 || exit 1
"$1" calc --formula suma -x 1 -y 1 --stats --json; test $? -eq 2 || exit 1
"$1" sample --dist normal --dof 5 --center 0 --u 1 -n 10 -o never.dat; test $? -eq 2 || exit 1
test ! -e never.dat
