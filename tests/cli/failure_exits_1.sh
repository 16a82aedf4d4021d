#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# A failure of the calculation (a division by zero) exits with status 1.
"$1" calc --formula division -x 1 -y 0; test $? -eq 1
