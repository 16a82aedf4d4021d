#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""varento-cli sample with readings as a user gives them: a file of readings read no further than
its first bad value or the first past the limit while it still grows, the mean and s to the last
bit, and an empty reading refused by its position."""
import os
import subprocess
import sys
import time

cli = sys.argv[1]
LIMIT = 10_000_000
AHEAD = 32 << 20  # bytes the file is kept ahead of where the command has read it
CAP = 128 << 20   # where it stops growing: a command that waits for the end of the file reaches it


def run(*args):
    return subprocess.run([cli, "sample", *args, "-n", "10", "-o", "s.dat"], capture_output=True, text=True)


def read_offset(pid, path):
    """The furthest offset at which the process has `path` open, 0 when it has not."""
    furthest = 0
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") != path:
                    continue
                with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                    furthest = max(furthest, int(info.readline().split()[1]))
            except (FileNotFoundError, ProcessLookupError, ValueError, IndexError):
                pass
    except (FileNotFoundError, ProcessLookupError):
        pass
    return furthest


def read_growing(start, tail):
    """Runs sample on a file that grows by `tail` ahead of the read; its result and whether the
    file had to stop growing before the command ended."""
    path = os.path.abspath("grows.txt")
    chunk = tail * ((8 << 20) // len(tail))
    with open(path, "wb") as f:
        f.write(start)
        while f.tell() < AHEAD:
            f.write(chunk)
        f.flush()
        command = subprocess.Popen([cli, "sample", "--readings-file", "grows.txt", "-n", "10", "-o", "s.dat"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        reached_cap = False
        while command.poll() is None:
            if f.tell() - read_offset(command.pid, path) >= AHEAD:
                time.sleep(0.0001)
            elif f.tell() >= CAP:
                reached_cap = True
                break
            else:
                f.write(chunk)
                f.flush()
        out, err = command.communicate()
    os.remove(path)
    return command.returncode, err, reached_cap


cases = [
    (b"", b"1\n", f"El fichero «grows.txt» tiene más de {LIMIT} valores\n"),
    (b"nueve\n", b"1\n", "Fichero «grows.txt», línea 1: «nueve» no es un número\n"),
    (b"1\n" * 5_000_000 + b"x\n", b"1\n", "Fichero «grows.txt», línea 5000001: «x» no es un número\n"),
]
for start, tail, message in cases:
    code, err, reached_cap = read_growing(start, tail)
    assert (code, err) == (1, message), (message, code, err)
    assert not reached_cap, message
    assert not os.path.exists("s.dat")

# The mean and s to the last bit, typed or from a file: many equal readings, and readings whose
# squared deviations leave the double range.
equal = ",".join(["1.1"] * 10000)
with open("equal.txt", "w") as f:
    f.write(equal.replace(",", "\n"))
for args, said in [
    (["--readings", equal], "n = 10000; media = 1.1; s = 0; s/√n = 0; ν = 9999"),
    (["--readings-file", "equal.txt"], "n = 10000; media = 1.1; s = 0; s/√n = 0; ν = 9999"),
    (["--readings", "1e200,1e200,1.0000000001e200"],
     "n = 3; media = 1.0000000000333333e+200; s = 5.773509148125769e+189; s/√n = 3.3333370608391796e+189; ν = 2"),
]:
    done = run(*args)
    assert (done.returncode, done.stderr) == (0, f"lecturas: {said}\n"), (args[0], done.returncode, done.stderr)
    os.remove("s.dat")

# An empty reading, typed (bad usage) or a line of a file (a failure), is refused by where it is.
with open("blank.txt", "w") as f:
    f.write("1\n\n2\n")
for args, status, message in [
    (["--readings", "1,,2"], 2, "La lectura 2 de --readings está vacía"),
    (["--readings", "1,2,"], 2, "La lectura 3 de --readings está vacía"),
    (["--readings", ";1;2"], 2, "La lectura 1 de --readings está vacía"),
    (["--readings-file", "blank.txt"], 1, "Fichero «blank.txt», línea 2: línea vacía o valor vacío"),
]:
    done = run(*args)
    assert (done.returncode, done.stderr) == (status, message + "\n"), (args, done.returncode, done.stderr)
    assert not os.path.exists("s.dat")
