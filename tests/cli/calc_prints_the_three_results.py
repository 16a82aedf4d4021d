#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""varento-cli calc prints q, u(q) and the relative error, a line each."""
import re
import subprocess
import sys

done = subprocess.run([sys.argv[1], "calc", "--formula", "producto", "-n", "1000", "-x", "2.5", "--ux", "0.1", "-y", "4",
                       "--uy", "0.2"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
assert re.search(rb"q = 1\.000E1\nu\(q\) = [0-9.]+E-1\nerror relativo = [0-9.]+ %\n", done.stdout), done.stdout
assert done.returncode == 0, done.returncode
