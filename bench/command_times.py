#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Whole-command wall times of two varento-cli binaries side by side: each case runs round-robin
(old, new, old, new, ...) in a scratch directory, and the medians are printed per core set.

usage: bench/command_times.py OLD_CLI NEW_CLI [--runs 9]
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

INPUTS = ["calc", "--formula", "producto", "-x", "2.5", "--ux", "0.1", "-y", "4", "--uy", "0.2"]
CASES = [
    ("N = 10^5", ["-n", "100000"]),
    ("N = 10^5, --threads 1", ["-n", "100000", "--threads", "1"]),
    ("N = 10^7", ["-n", "10000000"]),
    ("adaptive, 3 digits (N = 10^7)", ["--adaptive", "--digits", "3"]),
    ("adaptive, 3 digits, --threads 1", ["--adaptive", "--digits", "3", "--threads", "1"]),
]


def timed(command, cwd):
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    cores = len(os.sched_getaffinity(0))
    core_sets = [("taskset -c 0,1", ["taskset", "-c", "0,1"]), (f"all {cores} cores", [])]
    with tempfile.TemporaryDirectory() as cwd:
        print(f"{'case':40} {'cores':16} {'old ms':>8} {'new ms':>8}")
        for label, prefix in core_sets:
            for name, case in CASES:
                times = {"old": [], "new": []}
                for _ in range(args.runs):
                    for which in ("old", "new"):
                        binary = os.path.abspath(getattr(args, which))
                        times[which].append(timed(prefix + [binary] + INPUTS + case, cwd))
                old, new = (statistics.median(times[w]) * 1000 for w in ("old", "new"))
                print(f"{name:40} {label:16} {old:8.1f} {new:8.1f}", flush=True)


if __name__ == "__main__":
    main()
