#!/usr/bin/python3
"""Checks the codec's include graph against the layout's rules and prints every breach.

The codec's folders are floors: each file includes only its own folder, a lower floor or the public
headers. The two protocol wings (ft8/, ft4/) share a floor and never include each other. The graph of
modules (a .h/.cpp pair) has no cycle. The tool (cli/) is a client of the public headers alone, and
no callsign string goes below codec/api: the word my_call appears nowhere beneath it.

usage: check_includes.py [SOURCE_ROOT]    exit 0 when every rule holds, 1 otherwise
"""
import os
import re
import sys

# Floor of each codec folder; folders of one floor never include each other.
FLOORS = {
    "common": 0,
    "payload": 1,
    "frame": 2,
    "transmit": 3,
    "receive": 3,
    "ft8": 4,
    "ft4": 4,
    "multipass": 5,
    "stream": 6,
    "api": 7,
}


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE = (".h", ".cpp", ".c")


def sources(root, folder):
    for base, _, names in os.walk(os.path.join(root, folder)):
        for name in sorted(names):
            if name.endswith(SOURCE):
                yield os.path.relpath(os.path.join(base, name), root)


def resolve(root, path, name):
    """The file an include names, as the build finds it: beside the file, then codec/, include/."""
    for candidate in (os.path.join(os.path.dirname(path), name), os.path.join("codec", name),
                      os.path.join("include", name)):
        if os.path.exists(os.path.join(root, candidate)):
            return os.path.normpath(candidate)
    return None


def includes(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        text = f.read()
    for name in INCLUDE.findall(text):
        target = resolve(root, path, name)
        if target:
            yield target


def folder_of(path):
    parts = path.split(os.sep)
    return parts[1] if parts[0] == "codec" and len(parts) > 2 else None


def module_of(path):
    return os.path.splitext(path)[0]


def find_cycle(graph):
    """One cycle of the graph as a list of nodes, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    errors = []
    modules = {}
    for path in sources(root, "codec"):
        src = folder_of(path)
        if src not in FLOORS:
            errors.append(f"{path}: folder codec/{src} has no floor")
            continue
        for target in includes(root, path):
            dst = folder_of(target)
            if target.startswith("codec" + os.sep):
                if module_of(target) != module_of(path):
                    modules.setdefault(module_of(path), set()).add(module_of(target))
                if dst is None or dst == src:
                    continue
                if dst not in FLOORS:
                    errors.append(f"{path}: includes {target} of a folder with no floor")
                elif FLOORS[dst] > FLOORS[src]:
                    errors.append(f"{path}: includes {target} up a floor ({src} -> {dst})")
                elif FLOORS[dst] == FLOORS[src]:
                    kind = "between the wings" if {src, dst} == {"ft8", "ft4"} else "across a floor"
                    errors.append(f"{path}: includes {target} {kind} ({src} -> {dst})")
        if src != "api":
            with open(os.path.join(root, path), encoding="utf-8") as f:
                if re.search(r"\bmy_call\b", f.read()):
                    errors.append(f"{path}: names my_call below codec/api")
    cycle = find_cycle(modules)
    if cycle:
        errors.append("include cycle: " + " -> ".join(cycle))
    for path in sources(root, "cli"):
        for target in includes(root, path):
            if target.startswith("codec" + os.sep):
                errors.append(f"{path}: includes the codec header {target}; the tool uses the public headers")
    for e in errors:
        print(e)
    print(f"include graph: {len(errors)} breaches")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
