#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Under limits of the address space (which the address sanitizer cannot run in) that a run's arrays
# fit in, every try succeeds: the pool starts once at the threads asked, the malloc arenas are capped
# at them, and no thread registers a destructor the C library could abort on. Many threads that do
# not fit end in a Spanish message, never an abort.
set -e
try() { limit=$1 && shift && (ulimit -v "$limit" && "$@" > out.txt 2> err.txt); }
tries=8

for i in $(seq $tries); do
  try 400000 "$1" --threads 1 calc --formula suma -n 10 -x 1 -y 1 || { echo "1 thread, try $i: $(cat err.txt)"; exit 1; }
  grep -q '^q = 2.000E0$' out.txt
done

for i in $(seq $tries); do
  try 800000 "$1" --threads 2 calc --formula producto -n 10000000 -x 1 --ux 0.1 -y 2 --uy 0.1 ||
    { echo "2 threads, try $i: $(cat err.txt)"; exit 1; }
  grep -q '^q = 2.000E0$' out.txt
done

for i in $(seq $tries); do
  status=0
  try 1655520 "$1" --threads 60 calc --formula producto -n 10000000 -x 1 --ux 0.1 -y 2 --uy 0.1 || status=$?
  case $status in
    0) grep -q '^q = 2.000E0$' out.txt ;;
    1) test "$(cat err.txt)" = 'No hay memoria suficiente para terminar la orden' ;;
    *) echo "60 threads, try $i: exit $status: $(cat err.txt)"; exit 1 ;;
  esac
done
