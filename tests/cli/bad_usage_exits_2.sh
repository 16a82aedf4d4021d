#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Bad usage (an unknown formula) exits with status 2.
"$1" calc --formula nada; test $? -eq 2
