#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Texts given on the command line come back in the messages shown safely: no control byte but the
line ends, no C1 control, nothing that is not UTF-8, and the message still names what was given."""
import re
import subprocess
import sys

cli = sys.argv[1]


def calc(*more):
    """calc of the Suma tab with its inputs, those of `more` given in their place."""
    inputs = {b"-x": b"1", b"--ux": b"0.1", b"-y": b"2", b"--uy": b"0.1"}
    args = [b"calc", b"-f", b"suma"] + [a for option, value in inputs.items() if option not in more
                                        for a in (option, value)]
    return args + list(more)


PAIR = [b"sample", b"--dist", b"normal2", b"--u", b"1,1", b"--r", b"0", b"-n", b"10", b"-o", b"x.dat", b"--o2", b"y.dat"]

# Each place where a text is given, as the arguments that give `T` there and what the message names.
PLACES = [
    (calc(b"-x", b"T"), "x no es un número válido"),
    (calc(b"--ux", b"T"), "u(x) no es un número válido"),
    (calc(b"-y", b"T"), "y no es un número válido"),
    (calc(b"--uy", b"T"), "u(y) no es un número válido"),
    (calc(b"--seed", b"T"), "la semilla no es un número válido"),
    (calc(b"--r-xy", b"T"), "no es un número válido para --r-xy"),
    (calc(b"--stats", b"--coverage", b"T"), "no es un número válido para --coverage"),
    (calc(b"--adaptive", b"--digits", b"T"), "no es un entero válido para --digits"),
    ([b"calc", b"--formula", b"T"], "--formula: fórmula desconocida"),
    ([b"sample", b"--dist", b"T", b"-n", b"1", b"-o", b"s.dat"], "--dist: ley desconocida"),
    (PAIR + [b"--center", b"T"], "Con normal2, --center lleva dos valores"),
    (PAIR + [b"--center", b"T,1"], "valor de --center"),
    ([b"sample", b"--dist", b"normal", b"--center", b"0", b"--u", b"1", b"-n", b"1", b"--seed", b"T", b"-o", b"s.dat"],
     "--seed"),
    (calc(b"--threads", b"T"), "--threads"),
    (calc(b"T"), "T"),  # an argument that no option takes, in CLI11's own words
]

# Each text with the start of how a message shows it.
HOSTILE = {
    "escape": (b"\x1b[31m1", "\\x1b[31m1"),
    "bell": (b"1\x07", "1\\x07"),
    "delete": (b"1\x7f", "1\\x7f"),
    "invalid UTF-8": (b"1\xff\xc3", "1\\xff\\xc3"),
    "C1 control": (b"\xc2\x9b2J", "\\u009b2J"),
    "long": (b"\x1b[2J" + b"9" * 5000 + b"\x1b]0;x\x07", "\\x1b[2J999"),
}

failures = []
for args, names in PLACES:
    for kind, (text, shown) in HOSTILE.items():
        given = [text if a == b"T" else a.replace(b"T", text) if a == b"T,1" else a for a in args]
        done = subprocess.run([cli.encode()] + given, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        where = f"{b' '.join(args).decode()} with {kind}"
        printed = done.stdout + done.stderr
        if done.returncode not in (1, 2):
            failures.append(f"{where}: status {done.returncode}")
        if re.search(rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]", printed):
            failures.append(f"{where}: a raw control byte in {printed[:200]!r}")
        try:
            message = done.stderr.decode("utf-8")
        except UnicodeDecodeError:
            failures.append(f"{where}: not UTF-8: {done.stderr[:200]!r}")
            continue
        if names != "T" and names not in message:
            failures.append(f"{where}: {names!r} not in {message[:300]!r}")
        if shown not in message:
            failures.append(f"{where}: the text given is not shown in {message[:300]!r}")

assert not failures, "\n".join(failures)
