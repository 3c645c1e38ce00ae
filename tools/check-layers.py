"""The include scan of src/: every #include "folder/..." is an arrow between two folders of src/, and
the arrows follow the layer order, top down:

    module -> engine -> distributed -> gates / measure / state -> device -> core, platform

An arrow may point down any number of floors, never up. On one floor only the arrows in SAME_FLOOR
are allowed (state/ resets by a collapse and prepares by a gate). module/ never includes distributed/,
not even through the headers it includes: what a spread state needs is decided in engine/, whose headers
for module/ say nothing of distribution. Any circle between folders fails too, and in the folders of
FILE_CIRCLES one between their files (a .hpp and its .cpp counted as one; elsewhere such circles stand
today, a .cpp using the header of a file whose header uses its own: gate_table/gate_ops, and in device/
device_array/transfer and transfer/launch, where transfer.cpp defines launch.hpp's functions). Prints the folder graph (arrows with their include counts); exits non-zero on a fault.
Usage: python3 tools/check-layers.py [SRC]   (default: this checkout's src/)
"""
import os
import re
import sys

FLOORS = [["module"], ["engine"], ["distributed"], ["gates", "measure", "state"], ["device"], ["core", "platform"]]
SAME_FLOOR = {("state", "gates"), ("state", "measure")}
FILE_CIRCLES = {"module", "engine"}
FORBIDDEN = {("module", "distributed"): "module/ converts only; the engine decides where a state's work runs"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = (".cpp", ".hpp", ".h", ".cu", ".cuh")


def floor_of(folder):
    for level, folders in enumerate(FLOORS):
        if folder in folders:
            return level
    return None


def scan(src):
    """{(from folder, to folder): [(file, line number, included path)]} over src/, and {file: [included path]}."""
    arrows, includes = {}, {}
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(SOURCES):
                continue
            path = os.path.join(root, name)
            relative = os.path.relpath(path, src).replace(os.sep, "/")
            folder = relative.split("/")[0]
            includes[relative] = []
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m is None or "/" not in m.group(1):
                        continue  # a file beside this one
                    includes[relative].append(m.group(1))
                    target = m.group(1).split("/")[0]
                    if target != folder:
                        arrows.setdefault((folder, target), []).append((os.path.relpath(path, src), number, m.group(1)))
    return arrows, includes


def reached(includes, start):
    """Every file of src/ that `start` includes, directly or through other headers."""
    seen, todo = set(), list(includes.get(start, ()))
    while todo:
        path = todo.pop()
        if path not in seen:
            seen.add(path)
            todo.extend(includes.get(path, ()))
    return seen


def circles(edges):
    """The circles among the folders, each as a list of folders (first repeated at the end)."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
    found, state, trail = [], {}, []

    def visit(node):
        state[node] = "open"
        trail.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                found.append(trail[trail.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt)
        trail.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node)
    return found


def faults(arrows, includes):
    out = []
    for (a, b), why in sorted(FORBIDDEN.items()):
        for path in sorted(p for p in includes if p.startswith(a + "/")):
            through = sorted(r for r in reached(includes, path) if r.startswith(b + "/"))
            if through and (a, b) not in arrows:  # a direct arrow is reported below
                out.append(f"{a} -> {b} through headers: {why} ({path} reaches {through[0]})")
    for (a, b), sites in sorted(arrows.items()):
        where = ", ".join(f"{f}:{n}" for f, n, _ in sites[:3]) + (" ..." if len(sites) > 3 else "")
        fa, fb = floor_of(a), floor_of(b)
        if fa is None or fb is None:
            out.append(f"{a} -> {b}: folder without a floor ({a if fa is None else b}); add it to FLOORS ({where})")
        elif (a, b) in FORBIDDEN:
            out.append(f"{a} -> {b}: {FORBIDDEN[(a, b)]} ({where})")
        elif fb < fa or (fb == fa and (a, b) not in SAME_FLOOR):
            out.append(f"{a} -> {b}: points back up the layer order ({where})")
    for c in circles(arrows):
        out.append("circle: " + " -> ".join(c))
    for c in circles(file_arrows(includes)):
        out.append("circle of files: " + " -> ".join(c))
    return out


def file_arrows(includes):
    """The includes between the files of one folder, a file pair (x.hpp, x.cpp) taken as one x."""
    unit = lambda path: os.path.splitext(path)[0]
    return {(unit(a), unit(b)) for a, targets in includes.items() for b in targets
            if a.split("/")[0] == b.split("/")[0] in FILE_CIRCLES and unit(a) != unit(b)}


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    arrows, includes = scan(src)
    print("folder graph of src/ (includes per arrow), top floor first:")
    for folders in FLOORS:
        for a in folders:
            targets = sorted((b, len(s)) for (x, b), s in arrows.items() if x == a)
            print(f"  {a:12} -> " + (", ".join(f"{b} ({n})" for b, n in targets) or "(nothing)"))
    found = faults(arrows, includes)
    for f in found:
        print("FAULT " + f)
    print("layers: " + ("%d fault(s)" % len(found) if found else "ok"))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
