#!/usr/bin/env python3
"""The product's units call one way: each only the units below it.

A unit is one .cpp file of src/cleanup; the order below is the layering
docs/design.md draws, from the bottom up. A unit that calls a function
defined in a unit above its own, two units that call each other, a clean-up
file that includes a header of the host (src/winhost) or the seam that
includes one of the clean-up's, a clean-up file that includes the header
of a unit above its own or the host's view of them all (cleanup.h), all
fail. A .cpp file missing from the order
fails too, so a new unit is placed on purpose.
"""
import os
import re
import sys

LAYERS = [
    "widetext", "owners", "procs", "runtime", "fullpath", "pathkey", "hashtable", "holders", "runlog",
    "filehandle", "keptfolders", "logon", "dirpath", "snapshot", "closing", "dirremove",
    "moveout", "runfiles", "handover", "listeddirs", "listline", "entry", "filelist",
]

DEFINITION = re.compile(
    r"^(?:int|void|LPCWSTR|HANDLE|DWORD|WCHAR|BOOL|HMODULE|unsigned long long|enum \w+)\s+\**([A-Z]\w*)\s*\(",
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
    units = sorted(name[:-4] for name in os.listdir(cleanup) if name.endswith(".cpp"))
    faults = []
    for unit in units:
        if unit not in LAYERS:
            faults.append(f"{unit}.cpp has no place in the layers")
    text = {u: read(os.path.join(cleanup, u + ".cpp")) for u in units}
    defined = {}
    for unit, body in text.items():
        for name in DEFINITION.findall(body):
            defined.setdefault(name, unit)
    calls = {}
    for unit, body in text.items():
        code = STRING.sub('""', COMMENT.sub("", body))
        calls[unit] = {owner for name, owner in defined.items()
                       if owner != unit and re.search(r"\b" + name + r"\s*\(", code)}
    rank = {u: i for i, u in enumerate(LAYERS)}
    for unit in units:
        for callee in sorted(calls[unit]):
            if unit in calls.get(callee, ()) and unit < callee:
                faults.append(f"{unit}.cpp and {callee}.cpp call each other")
            if unit in rank and callee in rank and rank[callee] > rank[unit]:
                faults.append(f"{unit}.cpp calls up into {callee}.cpp")
    # Each unit's header holds what it offers; a file of the clean-up
    # includes only the headers of its own layer and those below.
    for name in sorted(os.listdir(cleanup)):
        own = name.rsplit(".", 1)[0]
        for included in INCLUDE.findall(read(os.path.join(cleanup, name))):
            target = included[len("cleanup/"):-len(".h")] if included.startswith("cleanup/") else None
            if target == "cleanup":
                faults.append(f"src/cleanup/{name} includes cleanup/cleanup.h, the host's view of every layer")
            elif target is not None and target not in rank:
                faults.append(f"src/cleanup/{name} includes {included}, a header of no unit")
            elif target is not None and own in rank and rank[target] > rank[own]:
                faults.append(f"src/cleanup/{name} includes {included}, a layer above it")
    for folder, banned in (("cleanup", "winhost/"), ("platform", "cleanup/"), ("platform", "winhost/")):
        for name in os.listdir(os.path.join(src, folder)):
            for included in INCLUDE.findall(read(os.path.join(src, folder, name))):
                if included.startswith(banned):
                    faults.append(f"src/{folder}/{name} includes {included}, a layer above it")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))
