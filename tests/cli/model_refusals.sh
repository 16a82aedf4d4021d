#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# A model that cannot run exits with status 1 and a message naming the cause, and writes no
# ANS.dat; a bad usage of the command (an option missing or out of its range) exits with status 2.
cli=$1
refused() {  # refused MESSAGE ARGUMENT...
  message=$1
  shift
  "$cli" model "$@" > out.txt 2> err.txt
  status=$?
  [ $status -eq 1 ] || { echo "status $status for $*"; cat err.txt; exit 1; }
  grep -qF -- "$message" err.txt || { echo "no «$message» for $*:"; cat err.txt; exit 1; }
  [ ! -s out.txt ] && [ ! -e ANS.dat ] || { echo "output for $*"; exit 1; }
}
usage() {
  "$cli" model "$@" > /dev/null 2>&1
  status=$?
  [ $status -eq 2 ] || { echo "status $status for usage $*"; exit 1; }
}
misused() {  # misused MESSAGE ARGUMENT...: a value out of its option's range is a bad usage
  message=$1
  shift
  "$cli" model "$@" > out.txt 2> err.txt
  status=$?
  [ $status -eq 2 ] || { echo "status $status for $*"; cat err.txt; exit 1; }
  grep -qF -- "$message" err.txt || { echo "no «$message» for $*:"; cat err.txt; exit 1; }
  [ ! -s out.txt ] && [ ! -e ANS.dat ] || { echo "output for $*"; exit 1; }
}
printf '{"formula": "x", "inputs": [{"name": "x", "law": "normal", "center": 1, "u": 0.1}]}' > good.json
printf '{"formula": "x",\n "inputs": [}' > syntax.json
printf '{"formula": "x", "inputs": [{"name": "x", "law": "normal", "center": 1}]}' > missing.json
printf '{"formula": "x+z", "inputs": [{"name": "x", "law": "normal", "center": 1, "u": 0.1}]}' > unknown.json
printf '{"formula": "x", "inputs": [{"name": "x", "law": "file", "file": "x.dat"}], "n": 100}' > file.json
"$cli" sample --dist normal --center 1 --u 0.1 -n 99 -o x.dat 2> /dev/null
refused "Modelo «syntax.json», línea 2, columna 13" syntax.json
refused "Modelo «missing.json», entrada «x»: falta la clave «u»" missing.json
refused "La fórmula usa «z», que no es ninguna entrada del modelo" unknown.json
refused "Entrada «x» del modelo: Fichero «x.dat»" file.json
refused "«none.json»" none.json
misused "-n debe ser un entero entre 1 y 10000000" good.json -n 0
misused "no es una semilla válida para --seed" good.json --seed 1.5
misused "--coverage debe estar entre 0 y 1" good.json --stats --coverage 1
usage
usage good.json -n 100 --adaptive
usage good.json --digits 3
usage good.json --coverage 0.9
usage good.json --stats --json
usage good.json --bogus
exit 0
