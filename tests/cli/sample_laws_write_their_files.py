#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""varento-cli sample as a user calls it for each law: the files it writes, what it says about
readings, the correlated pair loaded into calc, and the refusals with their exit status."""
import json
import os
import statistics
import subprocess
import sys

cli = sys.argv[1]


def run(*args):
    return subprocess.run([cli, *args], capture_output=True, text=True)


def sample(*args, output="s.dat"):
    done = run("sample", *args, "-o", output)
    assert done.returncode == 0, (args, done.returncode, done.stderr)
    return done


def values(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data.endswith(b"\r\n") and b"\n" not in data.replace(b"\r\n", b""), path
    return [float(line) for line in data.decode().split("\r\n")[:-1]]


# Each law: its first value, N samples inside its support, their mean near the law's.
N = 20000
laws = [
    (["--dist", "rectangular", "--a", "2", "--b", "5"], 3.5, 3.5, 0.866, (2, 5)),
    (["--dist", "triangular", "--a", "1", "--mode", "2", "--b", "5"], 8 / 3, 8 / 3, 0.85, (1, 5)),
    (["--dist", "trapezoidal", "--a", "-1", "--b", "3", "--beta", "0.4"], 1, 1, 0.88, (-1, 3)),
    (["--dist", "trapezoidal", "--center", "10", "--u", "2", "--beta", "0.7"], 10, 10, 2, (4.3, 15.7)),
    (["--dist", "curvilinear", "--center", "0", "--half-width", "1", "--d", "0.3"], 0, 0, 0.58, (-1.3, 1.3)),
    (["--dist", "curvilinear", "--a", "2", "--b", "4", "--d", "0.5"], 3, 3, 0.6, (1.5, 4.5)),
    (["--dist", "curvilinear", "--center", "-5", "--u", "1", "--d", "0.9"], -5, -5, 1, (-7.6, -2.4)),
    (["--dist", "arcsine", "--a", "0", "--b", "2"], 1, 1, 0.71, (0, 2)),
    (["--dist", "arcsine", "--center", "3", "--u", "0.2"], 3, 3, 0.2, (2.7, 3.3)),
    (["--dist", "t", "--dof", "3", "--scale", "2", "--center", "1"], 1, 1, 3.5, None),
    (["--dist", "exponential", "--mean", "2.5"], 2.5, 2.5, 2.5, (0, float("inf"))),
    (["--dist", "gamma", "--shape", "3", "--scale", "0.5"], 1.5, 1.5, 0.87, (0, float("inf"))),
    (["--dist", "gamma", "--center", "4", "--u", "1"], 4, 4, 1, (0, float("inf"))),
    (["--dist", "lognormal", "--center", "2", "--u", "0.5"], 2, 2, 0.5, (0, float("inf"))),
    (["--dist", "truncated-normal", "--center", "0", "--u", "1", "--a", "-1", "--b", "1"], 0, 0, 0.54, (-1, 1)),
    (["--dist", "beta", "--a", "0", "--b", "1", "--shape", "2", "--shape2", "3"], 0.4, 0.4, 0.2, (0, 1)),
    (["--dist", "beta", "--center", "1.2", "--u", "0.6", "--a", "0", "--b", "3"], 1.2, 1.2, 0.6, (0, 3)),
    (["--dist", "weibull", "--shape", "2", "--scale", "1.5"], 1.329340388179137, 1.329340388179137, 0.69,
     (0, float("inf"))),
    (["--dist", "constant", "--value", "7.5"], 7.5, 7.5, 0, (7.5, 7.5)),
    (["--dist", "rectangular", "--center", "1", "--resolution", "0.1"], 1, 1, 0.029, (0.95, 1.05)),
    (["--dist", "normal", "--center", "10", "--u-percent", "5"], 10, 10, 0.5, None),
    (["--dist", "resampling", "--readings", "1,2,3,10"], 4, 4, 3.6, (1, 10)),
]
for args, central, mean, sd, support in laws:
    sample(*args, "-n", str(N), "--seed", "21")
    first, *x = values("s.dat")
    assert first == central or abs(first - central) < 1e-15, (args, first)
    assert len(x) == N, (args, len(x))
    assert abs(statistics.fmean(x) - mean) <= 5 * sd / N ** 0.5, (args, statistics.fmean(x))
    if support:
        assert support[0] <= min(x) and max(x) <= support[1], (args, min(x), max(x))
    os.rename("s.dat", "again.dat")
    sample(*args, "-n", str(N), "--seed", "21")
    assert open("s.dat", "rb").read() == open("again.dat", "rb").read(), args

# A t law by its scale: with ν = 1 a quarter of the samples lie beyond C ± s, as a Cauchy's do.
sample("--dist", "t", "--dof", "1", "--scale", "0.5", "--center", "2", "-n", str(N))
first, *x = values("s.dat")
assert first == 2
inside = sum(1 for v in x if abs(v - 2) <= 0.5) / N
assert abs(inside - 0.5) < 5 * (0.25 / N) ** 0.5, inside

# A certificate's expanded uncertainty and its k (--U, apart from --u) give the file of U = Ue/k;
# resampled values from a file give the file of the same values typed.
sample("--dist", "normal", "--center", "3", "--u", "0.2", "-n", "1000", output="by_u.dat")
sample("--dist", "normal", "--center", "3", "--U", "0.4", "--k", "2", "-n", "1000", output="by_expanded.dat")
assert open("by_u.dat", "rb").read() == open("by_expanded.dat", "rb").read()
with open("values.txt", "w", newline="") as f:
    f.write("1\n2\r\n3\n10\n")
sample("--dist", "resampling", "--readings-file", "values.txt", "-n", "1000", output="from_file.dat")
sample("--dist", "resampling", "--readings", "1 2 3 10", "-n", "1000", output="typed_values.dat")
assert open("from_file.dat", "rb").read() == open("typed_values.dat", "rb").read()
assert set(values("from_file.dat")[1:]) == {1, 2, 3, 10}

# Readings: the t law of ν = n − 1 about their mean, what it is said on stderr, and the same file
# from a file of the readings.
done = sample("--readings", "10,12,11", "-n", "1000", "--seed", "4")
assert done.stdout == "", done.stdout
assert done.stderr == "lecturas: n = 3; media = 11; s = 1; s/√n = 0.5773502691896258; ν = 2\n", done.stderr
assert values("s.dat")[0] == 11
with open("readings.txt", "w", newline="") as f:
    f.write("10\r\n12\n11")
os.rename("s.dat", "typed.dat")
sample("--readings-file", "readings.txt", "-n", "1000", "--seed", "4")
assert open("s.dat", "rb").read() == open("typed.dat", "rb").read()
sample("--dist", "t", "--center", "11", "--scale", "0.5773502691896258", "--dof", "2", "-n", "1000",
       "--seed", "4", output="by_scale.dat")
assert open("by_scale.dat", "rb").read() == open("typed.dat", "rb").read()

# The correlated pair: two files of one N; loaded as x and y, calc sees their correlation.
N = 100000
sample("--dist", "normal2", "--center", "1,2", "--u", "0.1,0.2", "--r", "0.9", "--o2", "y.dat", "-n", str(N),
       output="x.dat")
x, y = values("x.dat"), values("y.dat")
assert (x[0], y[0], len(x), len(y)) == (1, 2, N + 1, N + 1)
r = statistics.correlation(x[1:], y[1:])
assert abs(r - 0.9) < 5 * (1 - 0.81) / N ** 0.5, r
done = run("calc", "--formula", "suma", "-n", str(N), "--x-file", "x.dat", "--y-file", "y.dat", "--json")
assert done.returncode == 0, done.stderr
figures = json.loads(done.stdout)
assert abs(figures["r_xy"] - r) < 1e-9, (figures["r_xy"], r)
# u(x + y)² = u1² + u2² + 2·r·u1·u2
assert abs(figures["u"] - (0.01 + 0.04 + 2 * 0.9 * 0.02) ** 0.5) < 0.005, figures["u"]

# Refusals with their message, before anything is written: bad usage (2) for a missing option, a
# parameter out of range or out of place, ν missing; a failure (1) for a file of readings that
# cannot be read.
refusals = [
    (["--dist", "normal", "--u", "1"], 2, "Faltan opciones de la ley normal, que se da por --center y --u"),
    (["--dist", "rectangular", "--a", "0"], 2,
     "Faltan opciones de la ley rectangular, que se da por --a y --b"),
    (["--dist", "normal2", "--center", "1,2", "--u", "1,1", "--r", "0"], 2,
     "normal2 escribe dos ficheros: falta --o2 (el de y)"),
    (["--dist", "normal", "--center", "0", "--u", "1", "--o2", "y2.dat"], 2, "--o2 solo se aplica a normal2"),
    (["--readings", "1,2", "--dist", "t"], 2, None),
    ([], 2, "Falta la ley: --dist, o las lecturas con --readings o --readings-file"),
    (["--dist", "t", "--center", "0", "--scale", "1"], 2,
     "La ley t de Student necesita sus grados de libertad ν (mayores que 0)"),
    (["--dist", "t", "--dof", "3", "--u", "1"], 2,
     "Faltan opciones de la ley t de Student, que se da por --center, --u y --dof"),
    (["--dist", "rectangular", "--a", "2", "--b", "1"], 2,
     "El límite inferior a debe ser menor que el límite superior b"),
    (["--dist", "triangular", "--a", "0", "--mode", "2", "--b", "1"], 2, "La moda c debe estar entre los límites a y b"),
    (["--dist", "trapezoidal", "--a", "0", "--b", "1", "--beta", "1.5"], 2,
     "El parámetro β (la base menor entre la mayor) debe estar entre 0 y 1"),
    (["--dist", "curvilinear", "--center", "0", "--half-width", "1", "--d", "1"], 2,
     "La incertidumbre d de la semianchura debe ser menor que la semianchura w"),
    (["--dist", "t", "--center", "0", "--scale", "1", "--dof", "0"], 2,
     "Los grados de libertad ν de la ley t deben ser un número finito mayor que 0"),
    (["--dist", "exponential", "--mean", "-1"], 2, "La media μ de la ley exponencial debe ser mayor que 0"),
    (["--dist", "gamma", "--shape", "0", "--scale", "1"], 2, "La forma k de la ley gamma debe ser mayor que 0"),
    (["--dist", "rectangular", "--a", "0", "--b", "1", "--u", "1"], 2,
     "La ley rectangular se da por a y b, o por C y U; se han dado: U, a y b"),
    (["--dist", "normal", "--center", "0", "--u", "1", "--r", "0.5"], 2,
     "--r solo se aplica al par de normales correlacionadas"),
    (["--dist", "normal2", "--center", "1", "--u", "1,1", "--r", "0", "--o2", "y2.dat"], 2,
     "Con normal2, --center lleva dos valores separados por una coma (el de x y el de y), no «1»"),
    (["--dist", "normal2", "--center", "1,2", "--u", "1,1", "--r", "-1.5", "--o2", "y2.dat"], 2,
     "El coeficiente de correlación r debe ser un número entre −1 y 1"),
    (["--dist", "normal2", "--center", "1,x", "--u", "1,1", "--r", "0", "--o2", "y2.dat"], 2,
     "«x» no es un número válido para el segundo valor de --center (separador decimal «.»)"),
    (["--readings", "9.81"], 2, "Una evaluación de tipo A necesita al menos dos lecturas, y hay 1"),
    (["--readings", "9.81,9,79x"], 2,
     "La lectura 3 de --readings, «79x», no es un número válido (separador decimal «.»)"),
    (["--readings", "1,2", "--center", "3"], 2, "Las lecturas dan por sí solas la ley t: sobra --center"),
    (["--readings-file", "missing.txt"], 1, "No se puede abrir el fichero «missing.txt»: no existe"),
    (["--dist", "resampling"], 2, "--dist resampling necesita sus valores medidos: --readings o --readings-file"),
    (["--dist", "resampling", "--readings", "1,2", "--center", "3"], 2,
     "El remuestreo se da solo por sus valores medidos: sobra --center"),
    (["--dist", "normal", "--U", "1"], 2, "Faltan opciones de la ley normal, que se da por --center, --U y --k"),
    (["--dist", "rectangular", "--center", "1", "--U", "1"], 2,
     "La incertidumbre expandida Ue se da con su factor de cobertura k"),
    (["--dist", "normal", "--center", "1", "--U", "1", "--k", "0"], 2, "El factor de cobertura k debe ser mayor que 0"),
    (["--dist", "normal", "--center", "1", "--u-percent", "-2"], 2,
     "La incertidumbre relativa U% debe ser mayor o igual que 0"),
    (["--dist", "rectangular", "--resolution", "0.1"], 2,
     "Faltan opciones de la ley rectangular, que se da por --center y --resolution"),
    (["--dist", "lognormal", "--center", "-1", "--u", "1"], 2, "La media C de la ley lognormal debe ser mayor que 0"),
    (["--dist", "truncated-normal", "--center", "0", "--u", "1", "--a", "-1"], 2,
     "Faltan opciones de la ley normal truncada, que se da por --center, --u, --a y --b"),
    (["--dist", "truncated-normal", "--center", "0", "--u", "1", "--a", "50", "--b", "60"], 2,
     "Los límites a y b de la normal truncada deben alcanzar a menos de 37·U de C: más allá la normal no tiene "
     "probabilidad representable"),
    (["--dist", "beta", "--a", "0", "--b", "1", "--shape", "2", "--shape2", "0"], 2,
     "La segunda forma k2 de la ley beta debe ser mayor que 0"),
    (["--dist", "weibull", "--shape", "-1", "--scale", "1"], 2, "La forma k de la ley de Weibull debe ser mayor que 0"),
    (["--dist", "constant", "--value", "x"], 2, "«x» no es un número válido para --value (separador decimal «.»)"),
]
for args, status, message in refusals:
    done = run("sample", *args, "-n", "10", "-o", "never.dat")
    assert done.returncode == status, (args, done.returncode, done.stderr)
    if message:
        assert done.stderr.splitlines()[0] == message, (args, done.stderr)
    assert not os.path.exists("never.dat") and not os.path.exists("y2.dat"), args
