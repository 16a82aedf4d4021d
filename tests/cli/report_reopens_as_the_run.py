#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""--report writes one self-contained HTML or PDF file with the stated result, the budget and the
run as a model: `model REPORT` reruns it to the same ANS.dat bytes, and refuses a sample file whose
SHA-256 has changed, naming it."""
import hashlib
import html.parser
import json
import os
import re
import subprocess
import sys

cli = sys.argv[1]


def run(*args, status=0):
    done = subprocess.run([cli, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert done.returncode == status, (args, done.returncode, done.stdout, done.stderr)
    return done


def ans():
    with open("ANS.dat", "rb") as f:
        data = f.read()
    os.remove("ANS.dat")
    return data


class Parsed(html.parser.HTMLParser):
    """Every tag's references, and the model's block."""

    def __init__(self):
        super().__init__()
        self.references, self.model, self.open, self.tags = [], None, None, []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        for name, value in attrs:
            if name in ("src", "href", "xlink:href", "action", "data", "poster"):
                self.references.append(value)
        self.open = dict(attrs).get("id") if tag == "script" else None

    def handle_endtag(self, tag):
        self.open = None

    def handle_data(self, data):
        if self.open == "varento-modelo":
            self.model = (self.model or "") + data


def check_html(path, *texts):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    assert text.startswith("<!DOCTYPE html>"), text[:40]
    parsed = Parsed()
    parsed.feed(text)
    parsed.close()
    assert "svg" in parsed.tags and "rect" in parsed.tags, parsed.tags
    assert all(r.startswith("#") or r.startswith("data:") for r in parsed.references), parsed.references
    assert not re.search(r"https?://|url\(|@import|file:", text), re.findall(r".{20}(?:https?://|url\(|@import).{20}", text)
    for wanted in texts:
        assert wanted in text, (wanted, path)
    return json.loads(parsed.model)


# A typed formula with limits: everything the report holds, and the rerun to the same bits.
calc = run("calc", "--expr", "x < 3 ? x*y : 0", "-x", "2.5", "--ux", "0.1", "-y", "4", "--uy", "0.2", "-n", "20000",
           "--seed", "77", "--limits", "9,11", "--unit", "m", "--report", "r.html")
first = ans()
stated = re.search(r"resultado: (q = .*)", calc.stdout).group(1)
expanded = re.search(r"\nU = .*", calc.stdout).group(0).strip()
model = check_html("r.html", stated, expanded, "Presupuesto de incertidumbre",
                   "probabilidad de conformidad = ", "Versión de VARENTO: ", "--report r.html", "Error relativo",
                   "Histograma", "N = 20000", "Semilla: 77")
assert model["formula"] == "x < 3 ? x*y : 0" and model["seed"] == 77 and model["n"] == 20000, model
assert run("model", "r.html").stdout == calc.stdout.split("resultado:")[0]
assert ans() == first

# A tab's run reruns as the tab computes it ("tab"), to its bits: suma and log too, whose operations differ
# from the typed formula's in the last bits; also with an input from a file.
for formula in ["suma", "producto", "division", "potencia", "exp", "log", "ln", "sin", "cos", "tan"]:
    run("calc", "-f", formula, "-x", "2.5", "--ux", "0.1", "-y", "1.3", "--uy", "0.05", "-n", "5000", "--r-xy", "0.4",
        "--report", "t.html")
    tab = ans()
    assert check_html("t.html")["tab"] == formula
    run("model", "t.html")
    assert ans() == tab, formula
run("calc", "-f", "suma", "-x", "2.5", "--ux", "0.1", "-y", "1.3", "--uy", "0.05", "-n", "5000", "--seed", "8")
os.rename("ANS.dat", "q.dat")
for formula in ["suma", "log"]:
    run("calc", "-f", formula, "--x-file", "q.dat", "-y", "1.3", "--uy", "0.05", "-n", "5000", "--report", "t.html")
    tab = ans()
    run("model", "t.html")
    assert ans() == tab, formula
# "tab" holds only for its own formula over x and y.
with open("t.html", encoding="utf-8") as f:
    changed = check_html("t.html")
changed["formula"] = "x + 2*y"
with open("tab.json", "w") as f:
    json.dump(changed, f)
refused = run("model", "tab.json", status=1)
assert "clave «tab»" in refused.stderr and "x * log(y)" in refused.stderr, refused.stderr

# A save's report: its model, whose seed restarts the generator where the save's did, writes the bytes of
# the save's output file.
run("save", "-f", "division", "-x", "2.5", "--ux", "0.1", "-y", "1.3", "--uy", "0.05", "-n", "5000", "--seed", "321",
    "-o", "saved.dat", "--report", "s.html")
run("model", "s.html", "-o", "again.dat")
with open("saved.dat", "rb") as saved, open("again.dat", "rb") as again:
    assert saved.read() == again.read()

# An input from a sample file: its name, number of values and SHA-256; the changed file refused.
run("sample", "--dist", "rectangular", "--center", "2", "--u", "0.1", "-n", "8000", "--seed", "3", "-o", "muestras.dat")
with open("muestras.dat", "rb") as f:
    digest = hashlib.sha256(f.read()).hexdigest()
run("calc", "-f", "producto", "-n", "8000", "--x-file", "muestras.dat", "-y", "4", "--uy", "0.2", "--report", "f.html")
loaded = ans()
model = check_html("f.html", "fichero «muestras.dat»: 8000 valores; SHA-256 " + digest)
assert model["inputs"][0] == {"name": "x", "law": "file", "file": "muestras.dat", "sha256": digest}, model
run("model", "f.html")
assert ans() == loaded
with open("muestras.dat", "ab") as f:
    f.write(b"2.5\n")
refused = run("model", "f.html", status=1)
assert "muestras.dat" in refused.stderr and "SHA-256" in refused.stderr, refused.stderr
assert not os.path.exists("ANS.dat")

# The PDF: its text holds the stated result and the budget, and it reruns as the HTML does.
calc = run("calc", "-f", "producto", "-x", "2.5", "--ux", "0.1", "-y", "4", "--uy", "0.2", "-n", "20000",
           "--report", "r.pdf")
first = ans()
with open("r.pdf", "rb") as f:
    assert f.read(5) == b"%PDF-"
text = subprocess.run(["pdftotext", "r.pdf", "-"], stdout=subprocess.PIPE, text=True, check=True).stdout
stated = re.search(r"q = \(\S+ ± \S+\)", text)
assert stated and stated.group(0) == "q = (10.00 ± 0.64)", text
for wanted in ["Presupuesto de incertidumbre", "Sensibilidad c", "Histograma de q", '"formula": "x * y"']:
    assert wanted in text, wanted
run("model", "r.pdf")
assert ans() == first

# A model's report is a model again; another extension is a bad usage.
with open("m.json", "w") as f:
    json.dump({"formula": "a/b", "n": 4000, "inputs": [{"name": "a", "law": "gamma", "shape": 3, "scale": 2},
                                                       {"name": "b", "law": "triangular", "a": 1, "mode": 2, "b": 4}],
               "correlations": [{"between": ["a", "b"], "r": 0.6}]}, f)
run("model", "m.json", "--report", "m.html")
first = ans()
check_html("m.html", "gamma: scale = 2; shape = 3", "correlaciones")
run("model", "m.html")
assert ans() == first
for command in (["calc", "-f", "suma", "-x", "1", "-y", "2"], ["model", "m.json"]):
    bad = run(*command, "--report", "r.txt", status=2)
    assert ".html o .pdf" in bad.stderr, bad.stderr

# The report draws with Qt Gui alone: the command line links no widget.
libraries = subprocess.run(["ldd", cli], stdout=subprocess.PIPE, text=True, check=True).stdout
assert "libQt6Gui" in libraries and "Widgets" not in libraries, libraries
