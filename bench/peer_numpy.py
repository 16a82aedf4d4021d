#!/usr/bin/env python3
"""The same jobs as bench/ in numpy, for a side-by-side figure.

calc:  N standard normal deviates for x and for y, each rescaled to a root mean square of u,
       q = (x0 + dx) * (y0 + dy), u(q) = RMS of q0 - q.  draw: the deviates of x alone.
Prints one line per job: name and the median wall time in ms over --repetitions.
"""
import argparse
import statistics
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
    args = parser.parse_args()
    rng = np.random.default_rng(91234)
    print(f"numpy_draw {timed(lambda: draw(rng, args.n, 0.1), args.repetitions):.1f}")
    print(f"numpy_calc_producto {timed(lambda: calc(rng, args.n), args.repetitions):.1f}")


if __name__ == "__main__":
    main()
