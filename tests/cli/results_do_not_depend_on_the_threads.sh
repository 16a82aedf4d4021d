#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Any number of threads gives the same files, byte for byte: a calculation with both inputs
# generated, a save with x from a file and y drawn on.
set -e
for threads in 1 2 3 0; do
  "$1" calc --threads $threads --formula producto -n 1000000 -x 2.5 --ux 0.1 -y 4 --uy 0.2 > calc.$threads.txt
  mv ANS.dat calc.$threads.dat
  "$1" save --threads $threads --formula division -n 300000 --x-file calc.$threads.dat -y 3 --uy 0.1 \
    -o save.$threads.dat > save.$threads.txt
done
for threads in 2 3 0; do
  for f in calc.$threads.dat calc.$threads.txt save.$threads.dat save.$threads.txt; do cmp ${f%%.*}.1.${f##*.} $f; done
done
