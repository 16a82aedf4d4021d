#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A run of more than a second shows «Calculando... N %» on stderr when stderr is a terminal, and
erases it before the results; with stderr a pipe it writes nothing there."""
import os
import pty
import subprocess
import sys

cli = sys.argv[1]
# A typed formula slow enough to last more than a second on one thread.
run = [cli, "--threads", "1", "calc", "--expr", "sqrt(abs(sin(x)*cos(y)))+exp(x/y)+atan2(y,x)+ln(1+x*x)", "-n",
       "10000000", "-x", "1", "--ux", "0.1", "-y", "2", "--uy", "0.1"]

# On a terminal: the line, rewritten, then erased before the results.
main, terminal = pty.openpty()
child = subprocess.Popen(run, stdout=subprocess.PIPE, stderr=terminal)
os.close(terminal)
shown = b""
while True:
    try:
        chunk = os.read(main, 4096)
    except OSError:  # the terminal's other end closed
        break
    if not chunk:
        break
    shown += chunk
out, _ = child.communicate()
assert child.returncode == 0, child.returncode
assert b"Calculando..." in shown and b"%" in shown, shown
assert shown.endswith(b"\r"), shown  # erased
assert out.decode().startswith("q = "), out

# Piped: nothing on stderr, the same results.
piped = subprocess.run(run, capture_output=True)
assert piped.returncode == 0 and piped.stderr == b"", piped.stderr
assert piped.stdout == out, (piped.stdout, out)
