#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# A sample file written with decimal commas is refused with status 1, the file and its first line
# named; the same values with periods, after a UTF-8 byte-order mark, load.
printf '2,5\r\n2,7041\r\n2,4\r\n' > commas.dat
"$1" calc --formula suma -n 2 --x-file commas.dat -y 0 > out.txt 2> err.txt; test $? -eq 1 || exit 1
test ! -s out.txt || exit 1
grep -F 'commas.dat' err.txt | grep -F 'línea 1' | grep -qF '¿coma decimal? Los ficheros de muestras usan el punto: 2.5' || exit 1
printf '\357\273\2772.5\r\n2.7041\r\n2.4\r\n' > periods.dat
"$1" calc --formula suma -n 2 --x-file periods.dat -y 0 > out.txt || exit 1
head -n 1 out.txt | grep -qF 'q = 2.500E0'
