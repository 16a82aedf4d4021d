#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Each message of a bad usage is Spanish, names the option and exits 2, with nothing on the output;
# a failure of a run on a valid usage exits 1. Samples written to standard output come alone, the
# results going to the errors; a reader that closes the pipe early is a Spanish message, status 1.
import json
import os
import subprocess
import sys

cli = sys.argv[1]
HINT = "Use --help para ver las opciones."
run = ["calc", "--formula", "suma", "-x", "1", "-y", "2"]
with open("good.json", "w") as f:
    json.dump({"formula": "x", "inputs": [{"name": "x", "law": "normal", "center": 1, "u": 0.1}]}, f)

cases = [  # (arguments, status, first line of the errors)
    ([], 2, "Falta la orden: calc, save, sample o model"),
    (run + ["0.1", "--u-x"], 2, "No se esperaban estos argumentos: 0.1 --u-x; ¿quiso decir --ux?"),
    (run + ["--seeed", "3"], 2, "No se esperaban estos argumentos: --seeed 3; ¿quiso decir --seed?"),
    (["sample", "--dist", "normal", "--center", "0", "--u", "1", "-n", "5", "--ouptut", "s.dat"], 2,
     "Falta la opción --output; no se esperaba: --ouptut s.dat; ¿quiso decir --output?"),
    (run + ["--zzzzzzzz"], 2, "No se esperaba este argumento: --zzzzzzzz"),
    (["save"] + run[1:], 2, "Falta la opción --output"),
    (["sample", "-n", "1", "-n", "2", "--dist", "normal", "-o", "s.dat"], 2, "La opción -n se da una sola vez, no 2"),
    (["calc", "--formula", "suma", "-x"], 2, "Falta el valor de la opción -x"),
    (run + ["--stats", "--json"], 2, "Las opciones --stats y --json no se admiten juntas"),
    (run + ["--json=x"], 2, None),
    (["--threads", "5000"] + run, 2, "La opción --threads debe estar entre 0 y 4096, no «5000»"),
    # Values out of their option's range, found before the run.
    (run + ["--stats", "--coverage", "95"], 2,
     "La probabilidad de cobertura de --coverage debe estar entre 0 y 1, sin incluirlos: «95»"),
    (run + ["--r-xy", "1.5"], 2, "La correlación r(x, y) de las entradas generadas debe estar entre -1 y 1, no 1.5"),
    (run + ["-n", "0"], 2, "El número de experimentos debe ser un entero entre 1 y 10000000"),
    (["calc", "--formula", "suma", "-y", "2"], 2, "Falta el valor de x"),
    (run + ["--ux", "abc"], 2, "u(x) no es un número válido: «abc» (separador decimal «.»)"),
    (run + ["--limits", "3,1"], 2, "El límite inferior (3) es mayor que el superior (1)"),
    (["save", "--expr", "sin(x", "-x", "1", "-y", "2", "-o", "s.dat"], 2, "Fórmula: se esperaba «)» en la posición 6"),
    (["sample", "--dist", "normal", "--center", "0", "--u", "1", "-n", "0", "-o", "s.dat"], 2,
     "El número de muestras debe ser un entero entre 1 y 10000000"),
    (["sample", "--dist", "normal", "--center", "0", "--u", "-1", "-n", "5", "-o", "s.dat"], 2,
     "La incertidumbre típica debe ser un número finito mayor o igual que 0"),
    (["model", "good.json", "-n", "0"], 2, "-n debe ser un entero entre 1 y 10000000: «0»"),
    (["model", "good.json", "--stats", "--coverage", "1"], 2,
     "La probabilidad de cobertura de --coverage debe estar entre 0 y 1, sin incluirlos: «1»"),
    # Failures of a run on a valid usage.
    (["calc", "--formula", "division", "-x", "1", "-y", "0"], 1, "y = 0: división por cero al calcular q"),
    (["calc", "--formula", "suma", "--x-file", "none.dat", "-y", "2"], 1,
     "No se puede abrir el fichero «none.dat»: no existe"),
    (["model", "none.json"], 1, None),
]
failures = []
for args, status, message in cases:
    done = subprocess.run([cli] + args, capture_output=True, text=True)
    lines = done.stderr.split("\n")
    english = any(word in done.stderr for word in ("required", "expected", "excludes", "Value", "not in range"))
    if done.returncode != status or done.stdout != "" or english or (message is not None and lines[0] != message):
        failures.append(f"{args}: status {done.returncode}, errors {done.stderr!r}")
    if status == 2 and message is not None and message.startswith(("Falta la o", "No se esperaba", "La opción")):
        if lines[1] != HINT:
            failures.append(f"{args}: no hint in {done.stderr!r}")
assert not failures, "\n".join(failures)

# save to standard output: the samples alone there, the three results on the errors.
save = ["save", "--formula", "suma", "-n", "50", "-x", "1", "--ux", "0.1", "-y", "1"]
piped = subprocess.run([cli] + save + ["-o", "/dev/stdout"], capture_output=True, check=True)
records = piped.stdout.split(b"\r\n")
assert len(records) == 52 and records[-1] == b"" and all(b"=" not in r for r in records), piped.stdout[-200:]
assert piped.stderr.split(b"\n")[:3][0].startswith(b"q = 2.000E0") and b"u(q) = " in piped.stderr, piped.stderr
to_file = subprocess.run([cli] + save + ["-o", "s.dat"], capture_output=True, check=True)
assert to_file.stdout == piped.stderr and to_file.stderr == b"", (to_file.stdout, to_file.stderr)

# A reader that stops early: the writes to the closed pipe fail with a Spanish message, status 1.
for args in (save[:4] + ["1000"] + save[5:] + ["-o", "/dev/stdout"], run + ["-n", "10", "--stats"], ["--help"]):
    reader, writer = os.pipe()
    os.close(reader)  # before the child starts, so that its first write fails
    child = subprocess.Popen([cli] + args, stdout=writer, stderr=subprocess.PIPE)
    os.close(writer)
    errors = child.stderr.read().decode()
    assert child.wait() == 1, (args, errors)
    assert "tubería" in errors and "Traceback" not in errors, (args, errors)
print("ok")
