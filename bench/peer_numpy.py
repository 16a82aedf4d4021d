#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The same jobs as bench/ in numpy, for a side-by-side figure.

calc:  N standard normal deviates for x and for y, each rescaled to a root mean square of u,
       q = (x0 + dx) * (y0 + dy), u(q) = RMS of q0 - q.  draw: the deviates of x alone.
stats: mean, sd, the symmetric and shortest 95 % intervals from the sorted values, and a
       Freedman-Diaconis histogram of at most 200 bins, of the simulated values of calc.
write / read: N + 1 values as text, one per line (np.savetxt with "%.17g", np.loadtxt).
Prints one line per job: name and the median wall time in ms over --repetitions.
"""
import argparse
import os
import statistics
import tempfile
import time

import numpy as np


def draw(rng, n, u):
    d = rng.standard_normal(n)
    return d * u / np.sqrt(np.mean(d * d))


def calc(rng, n):
    x0, ux, y0, uy = 2.5, 0.1, 4.0, 0.2
    dx = draw(rng, n, ux)
    dy = draw(rng, n, uy)
    q0 = x0 * y0
    dev = q0 - (x0 + dx) * (y0 + dy)
    return np.sqrt(np.mean(dev * dev))


def simulated(rng, n):
    x0, ux, y0, uy = 2.5, 0.1, 4.0, 0.2
    return (x0 + draw(rng, n, ux)) * (y0 + draw(rng, n, uy))


def stats(values):
    n = values.size
    mean = values.mean()
    sd = values.std(ddof=1)
    y = np.sort(values)
    q = int(0.95 * n + 0.5)
    r = (n - q + 1) // 2
    symmetric = (y[r - 1], y[r + q - 1])
    widths = y[q:] - y[: n - q]
    k = int(np.argmin(widths))
    shortest = (y[k], y[k + q])
    iqr = y[(3 * n + 3) // 4 - 1] - y[(n + 3) // 4 - 1]
    h = 2 * iqr / n ** (1 / 3)
    bins = min(200, max(1, int(np.ceil((y[-1] - y[0]) / h))))
    counts, _ = np.histogram(values, bins=bins, range=(y[0], y[-1]))
    return mean, sd, symmetric, shortest, counts


def timed(job, repetitions):
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        job()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("-n", type=int, default=10_000_000)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--file-repetitions", type=int, default=1)
    parser.add_argument("--skip-files", action="store_true")
    parser.add_argument("--calc-only", action="store_true", help="only the calculation, for a whole-process figure")
    args = parser.parse_args()
    rng = np.random.default_rng(91234)
    if args.calc_only:
        print(f"numpy_calc_producto {timed(lambda: calc(rng, args.n), args.repetitions):.1f}", flush=True)
        return
    print(f"numpy_draw {timed(lambda: draw(rng, args.n, 0.1), args.repetitions):.1f}", flush=True)
    print(f"numpy_calc_producto {timed(lambda: calc(rng, args.n), args.repetitions):.1f}", flush=True)
    values = simulated(rng, args.n)
    print(f"numpy_stats {timed(lambda: stats(values), args.repetitions):.1f}", flush=True)
    if args.skip_files:
        return
    values = 10.0 + 0.64 * np.sin(np.arange(args.n + 1) * 0.7)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "peer.dat")
        write = timed(lambda: np.savetxt(path, values, fmt="%.17g", newline="\r\n"), args.file_repetitions)
        print(f"numpy_write {write:.1f}", flush=True)
        read = timed(lambda: np.loadtxt(path), args.file_repetitions)
        print(f"numpy_read {read:.1f}", flush=True)


if __name__ == "__main__":
    main()
