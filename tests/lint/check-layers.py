#!/usr/bin/env python3
"""The product's units call one way: each only the units below it.

A unit is one .cpp file of src/cleanup and its header, in the folder of its
layer; the order below is the layering docs/design.md draws, from the bottom
up, layer by layer and unit by unit. A unit that calls a function defined
in a unit above its own, two units that call each other, a unit outside its
layer's folder, a clean-up file that includes a header of the host
(src/winhost) or the seam that includes one of the clean-up's, a clean-up
file that includes the header of a unit above its own or the host's view of
them all (cleanup.h), all fail. A .cpp file missing from the order fails
too, so a new unit is placed on purpose.
"""
import os
import re
import sys

LAYERS = [
    ("base", ["widetext", "owners", "keptcodes", "procs", "runtime"]),
    ("path", ["fullpath", "pathkey", "hashtable"]),
    ("fsio", ["holders", "filehandle", "keptfolders", "dirpath"]),
    ("log", ["runlog"]),
    ("fence", ["seenfile", "snapshot", "closing"]),
    ("actions", ["logon", "dirremove", "moveout", "runfiles", "handover", "listeddirs"]),
    ("pass", ["listline", "entry", "filelist", "run"]),
]
UNITS = [unit for _, units in LAYERS for unit in units]
FOLDER = {unit: layer for layer, units in LAYERS for unit in units}

# A function of a unit's own: defined at the start of a line with any return
# type; file-local (static) ones are no unit's offer.
DEFINITION = re.compile(
    r"^(?!static\b|return\b|using\b|namespace\b|typedef\b|extern\b)"
    r"(?:const\s+)?(?:enum\s+)?[A-Za-z_][\w:]*(?:\s+long)*[\s*]+([A-Z]\w*)\s*\(",
    re.M)
COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)
STRING = re.compile(r'"(?:\\.|[^"\\])*"')
INCLUDE = re.compile(r'^#include\s+"([^"]+)"', re.M)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def main(root):
    src = os.path.join(root, "src")
    cleanup = os.path.join(src, "cleanup")
    faults = []
    # unit -> its folder, and every file of the clean-up with the unit it is of
    where = {}
    files = []
    for folder in sorted(os.listdir(cleanup)):
        if not os.path.isdir(os.path.join(cleanup, folder)):
            if folder != "cleanup.h":
                faults.append(f"src/cleanup/{folder} is in no layer's folder")
            continue
        for name in sorted(os.listdir(os.path.join(cleanup, folder))):
            own = name.rsplit(".", 1)[0]
            files.append((f"{folder}/{name}", own))
            if name.endswith(".cpp"):
                where[own] = folder
    units = sorted(where)
    for unit in units:
        if unit not in FOLDER:
            faults.append(f"{unit}.cpp has no place in the layers")
        elif where[unit] != FOLDER[unit]:
            faults.append(f"{where[unit]}/{unit}.cpp belongs in src/cleanup/{FOLDER[unit]}/")
    text = {u: read(os.path.join(cleanup, where[u], u + ".cpp")) for u in units}
    defined = {}
    for unit, body in text.items():
        for name in DEFINITION.findall(body):
            defined.setdefault(name, unit)
    calls = {}
    for unit, body in text.items():
        code = STRING.sub('""', COMMENT.sub("", body))
        calls[unit] = {owner for name, owner in defined.items()
                       if owner != unit and re.search(r"\b" + name + r"\s*\(", code)}
    rank = {u: i for i, u in enumerate(UNITS)}
    for unit in units:
        for callee in sorted(calls[unit]):
            if unit in calls.get(callee, ()) and unit < callee:
                faults.append(f"{unit}.cpp and {callee}.cpp call each other")
            if unit in rank and callee in rank and rank[callee] > rank[unit]:
                faults.append(f"{unit}.cpp calls up into {callee}.cpp")
    # Each unit's header holds what it offers; a file of the clean-up
    # includes only the headers of its own layer and those below.
    header = re.compile(r"cleanup/(?:(\w+)/)?(\w+)\.h$")
    for name, own in files:
        for included in INCLUDE.findall(read(os.path.join(cleanup, name))):
            match = header.match(included)
            if match is None:
                continue
            folder, target = match.groups()
            if folder is None and target == "cleanup":
                faults.append(f"src/cleanup/{name} includes cleanup/cleanup.h, the host's view of every layer")
            elif target not in rank or FOLDER[target] != folder:
                faults.append(f"src/cleanup/{name} includes {included}, a header of no unit")
            elif own in rank and rank[target] > rank[own]:
                faults.append(f"src/cleanup/{name} includes {included}, a layer above it")
    for folder, banned in (("cleanup", "winhost/"), ("platform", "cleanup/"), ("platform", "winhost/")):
        for base, _, names in os.walk(os.path.join(src, folder)):
            for name in names:
                for included in INCLUDE.findall(read(os.path.join(base, name))):
                    if included.startswith(banned):
                        shown = os.path.relpath(os.path.join(base, name), src)
                        faults.append(f"src/{shown} includes {included}, a layer above it")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))
