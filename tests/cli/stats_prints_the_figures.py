#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""--stats prints every figure after the three results, in calc and in save, and nothing else."""
import re
import subprocess
import sys

# A shortest round-trip number or "indefinido".
number = rb"[-+.0-9eindfo]+"
results = rb"q = 1\.000E1\nu\(q\) = [0-9.]+E-1\nerror relativo = [0-9.]+ %\n"
figures = (rb"q0 = {n}\nu = {n}\nmean = {n}\nsd = {n}\nci95_symmetric = {n} {n}\nci95_shortest = {n} {n}\n"
           rb"u_linear = {n}\nlinear_valid = (true|false)\nmc_se_u = {n}\ndigits = [0-9]+\nheavy_tail = false\nr_xy = {n}\nn = 1000\n"
           rb"coverage = 0\.95\nci_symmetric = {n} {n}\nci_shortest = {n} {n}\nk = {n}\n"
           rb"budget_x = {n} {n} {n} {n} {n}\nbudget_y = {n} {n} {n} {n} {n}\n"
           rb"stated = q = \([0-9.]+ \xc2\xb1 [0-9.]+\)\nstated_u = {n}\nstated_q = {n}\nexpanded_u = {n}\n"
           rb"stated_interval = {n} {n}\n").replace(b"{n}", number)

inputs = ["--formula", "producto", "-n", "1000", "-x", "2.5", "--ux", "0.1", "-y", "4", "--uy", "0.2", "--stats"]
output = b""
for command in (["calc"], ["save", "-o", "saved.dat"]):
    done = subprocess.run([sys.argv[1], command[0], *inputs, *command[1:]], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    assert done.returncode == 0, (command, done.returncode, done.stdout)
    output += done.stdout
assert re.fullmatch(results + figures + results + figures, output), output
