#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""varento-cli as a user meets it when a write is cut short: a signal during the write, a file-size
limit, a pipe as the output. No temporary file may be left behind, and an earlier file stays whole."""
import glob
import os
import resource
import signal
import subprocess
import sys

cli = sys.argv[1]

N = 3_000_000
save = [cli, "save", "--formula", "suma", "-n", str(N), "-x", "1", "--ux", "0.1", "-y", "1", "--uy", "0.1"]


def temporaries():
    return glob.glob(".varento-*.tmp")


# A signal that arrives while the file is being written removes the temporary file, then ends the
# process as that signal does; an earlier big.dat stays as it was.
for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    for attempt in range(20):
        child = subprocess.Popen(save + ["-o", "big.dat"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while child.poll() is None and not temporaries():
            pass
        if child.poll() is None:
            child.send_signal(sig)
        status = child.wait()
        if status == -sig:
            break
        assert status == 0, (sig, status)  # it was done before the signal came: try again
    else:
        raise AssertionError(f"signal {sig} never arrived during a write")
    assert not temporaries(), (sig, temporaries())
    if os.path.exists("big.dat"):
        with open("big.dat", "rb") as f:
            assert sum(1 for _ in f) == N + 1, sig

# Over a file-size limit the write fails with the usual message (exit status 1) instead of the
# process being killed by SIGXFSZ, and the previous ANS.dat stays.
subprocess.run([cli, "calc", "--formula", "suma", "-n", "10", "-x", "1", "-y", "1"], check=True,
               stdout=subprocess.DEVNULL)
with open("ANS.dat", "rb") as f:
    before = f.read()
limited = subprocess.run([cli, "calc", "--formula", "suma", "-n", "100000", "-x", "1", "--ux", "0.1", "-y", "1"],
                         capture_output=True, text=True,
                         preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (65536, resource.RLIM_INFINITY)))
assert limited.returncode == 1, (limited.returncode, limited.stderr)
assert "No se pudo escribir el fichero «ANS.dat»: el fichero excede el tamaño permitido" in limited.stderr, limited.stderr
with open("ANS.dat", "rb") as f:
    assert f.read() == before
assert not temporaries(), temporaries()

# A pipe is written into, not replaced: the records alone, the results going to the errors.
piped = subprocess.run(save[:5] + ["1000"] + save[6:] + ["-o", "/dev/stdout"], capture_output=True, check=True)
lines = piped.stdout.split(b"\r\n")
assert len(lines) == 1002 and lines[0] == b"2" and lines[-1] == b"", lines[:2] + lines[-2:]
assert piped.stderr.startswith(b"q = 2.000E0\nu(q) = "), piped.stderr
print("ok")
