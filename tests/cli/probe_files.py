#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""varento-cli's files as a user meets them: the correlated pair is replaced as a pair or not at all,
one file cannot take both samples, long names, dangling links, and Spanish reasons for the system's
errors."""
import glob
import os
import signal
import subprocess
import sys
import time

cli = sys.argv[1]

PAIR = [cli, "sample", "--dist", "normal2", "--center", "1,2", "--u", "0.1,0.2", "--r", "0.9"]
NOBODY = 65534


def temporaries():
    return glob.glob("**/.varento-*", recursive=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def pair(n, x="x.dat", y="y.dat", **kwargs):
    return subprocess.run(PAIR + ["-n", str(n), "-o", x, "--o2", y], capture_output=True, text=True, **kwargs)


def as_nobody():
    """Root may write any file: a case that depends on permissions runs as nobody."""
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)


def fresh_pair():
    for name in ("x.dat", "y.dat"):
        if os.path.lexists(name):
            os.remove(name)
    assert pair(10).returncode == 0
    return read("x.dat"), read("y.dat")


os.chmod(".", 0o777)

# Neither file is replaced when y may not be written: the check of both comes before any write.
old_x, old_y = fresh_pair()
os.chmod("x.dat", 0o666)
os.chmod("y.dat", 0o444)
try:
    refused = pair(1000, preexec_fn=as_nobody)
except PermissionError:
    # Where the path to the program is closed to ordinary users (a root-only folder above it), no
    # program runs as nobody; files_tests checks the same case in a forked child instead.
    print("the program cannot run as nobody here: the read-only case is left to files_tests")
    refused = None
if refused is not None:
    assert refused.returncode == 1, (refused.returncode, refused.stderr)
    assert "El fichero «y.dat» no se puede reemplazar: permiso denegado" in refused.stderr, refused.stderr
    assert read("x.dat") == old_x and read("y.dat") == old_y
    assert not temporaries(), temporaries()

# Nor when y's disk is full: x keeps its earlier samples.
old_x, old_y = fresh_pair()
full = pair(1000, y="/dev/full")
assert full.returncode == 1, (full.returncode, full.stderr)
assert "No se pudo escribir el fichero «/dev/full»: no queda espacio en el disco" in full.stderr, full.stderr
assert read("x.dat") == old_x
assert not temporaries(), temporaries()

# A signal that ends the process leaves both earlier files or both new ones, and no temporary file.
# It is sent as soon as x.dat changes: the moment a pair written one file after the other is half new.
N = 2_000_000
for attempt in range(5):
    old_x, old_y = fresh_pair()
    before = os.stat("x.dat").st_ino
    child = subprocess.Popen(PAIR + ["-n", str(N), "-o", "x.dat", "--o2", "y.dat"], stderr=subprocess.DEVNULL)
    while child.poll() is None and os.stat("x.dat").st_ino == before:
        time.sleep(0.0005)
    if child.poll() is None:
        child.send_signal(signal.SIGTERM)
    status = child.wait()
    assert status in (0, -signal.SIGTERM), status
    new_x, new_y = read("x.dat") != old_x, read("y.dat") != old_y
    assert new_x == new_y, (attempt, status, new_x, new_y)
    assert not temporaries(), temporaries()

# One file for both samples is refused, whatever names it goes by, and nothing is written.
os.makedirs("sub", exist_ok=True)
os.symlink("x.dat", "link.dat")
os.link("y.dat", "hard.dat")
old_x, old_y = read("x.dat"), read("y.dat")
for x, y in [("same.dat", "same.dat"), ("x.dat", "./x.dat"), ("x.dat", "link.dat"), ("y.dat", "hard.dat"),
             ("sub/../x.dat", "x.dat"), ("new.dat", "./new.dat")]:
    same = pair(100, x=x, y=y)
    assert same.returncode == 1, (x, y, same.returncode, same.stderr)
    assert "-o y --o2 nombran el mismo fichero" in same.stderr, (x, y, same.stderr)
    assert "necesitan ficheros distintos" in same.stderr, (x, y, same.stderr)
assert read("x.dat") == old_x and read("y.dat") == old_y
assert not os.path.exists("same.dat") and not os.path.exists("new.dat")
assert not temporaries(), temporaries()
os.remove("link.dat")
os.remove("hard.dat")

# Names up to the longest a folder takes are written; a longer one is refused in Spanish.
for length in (240, 248, 251, 255):
    name = "n" * (length - 4) + ".dat"
    written = subprocess.run([cli, "sample", "--dist", "normal", "--center", "1", "--u", "0.1", "-n", "10",
                              "-o", name], capture_output=True, text=True)
    assert written.returncode == 0, (length, written.stderr)
    assert len(read(name).split(b"\r\n")) == 12, length
    os.remove(name)
too_long = subprocess.run([cli, "sample", "--dist", "normal", "--center", "1", "--u", "0.1", "-n", "10",
                           "-o", "n" * 256], capture_output=True, text=True)
assert too_long.returncode == 1, too_long.stderr
assert "el nombre del fichero es demasiado largo" in too_long.stderr, too_long.stderr
assert not temporaries(), temporaries()

# A reader that goes away: the failure is worded in Spanish.
save = subprocess.run(f"'{cli}' save --formula suma -n 1000000 -x 1 -y 1 --ux 0.1 -o /dev/stdout | head -c 10",
                      shell=True, capture_output=True, text=True)
assert "No se pudo escribir el fichero «/dev/stdout»: el programa que leía la tubería la ha cerrado" in save.stderr, \
    save.stderr
assert "Broken pipe" not in save.stderr, save.stderr

# A chosen name that is a dangling link is written where the link points, through a chain of
# links relative to their folders; the links stay links.
os.makedirs("deep/er", exist_ok=True)
os.symlink("deep/hop.dat", "dangling.dat")
os.symlink("er/target.dat", "deep/hop.dat")
linked = subprocess.run([cli, "sample", "--dist", "normal", "--center", "1", "--u", "0.1", "-n", "10",
                         "-o", "dangling.dat"], capture_output=True, text=True)
assert linked.returncode == 0, linked.stderr
assert os.path.islink("dangling.dat") and os.path.islink("deep/hop.dat")
assert len(read("deep/er/target.dat").split(b"\r\n")) == 12
assert not temporaries(), temporaries()

# A loop of links is refused in Spanish.
os.symlink("loop2.dat", "loop1.dat")
os.symlink("loop1.dat", "loop2.dat")
loop = subprocess.run([cli, "sample", "--dist", "normal", "--center", "1", "--u", "0.1", "-n", "10",
                       "-o", "loop1.dat"], capture_output=True, text=True)
assert loop.returncode == 1, loop.stderr
assert "demasiados enlaces simbólicos" in loop.stderr, loop.stderr

# "ANS.dat" as a dangling link is replaced itself: what it named is not created.
os.symlink("elsewhere.dat", "ANS.dat")
subprocess.run([cli, "calc", "--formula", "suma", "-n", "10", "-x", "1", "-y", "1"], check=True,
               stdout=subprocess.DEVNULL)
assert not os.path.islink("ANS.dat") and os.path.isfile("ANS.dat")
assert not os.path.lexists("elsewhere.dat")
print("ok")
