#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Far below what a run needs, under a limit of the address space (which the address sanitizer
# cannot run in), the arrays themselves do not fit: a failure with its message, not an abort.
(ulimit -v 100000 && "$1" calc --formula producto -x 2.5 -y 4 2> err.txt); test $? -eq 1 || exit 1
test "$(cat err.txt)" = 'No hay memoria suficiente para terminar la orden'
