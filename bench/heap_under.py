#!/usr/bin/python3
"""Heap held under one function, snapshot by snapshot, from a valgrind massif output.

Usage: heap_under.py MASSIF_OUT [FUNCTION_REGEX]   (default: bft8::deep_decode\\( )
Run massif with --detailed-freq=1 so that every snapshot carries its allocation tree. Prints each
change of the bytes allocated below a frame matching the pattern, then the distinct levels with how
many snapshots held them: the peak of a call and what stays resident between calls.
"""
import re
import sys
from collections import Counter

NODE = re.compile(r"^( *)n\d+: (\d+) (.*)$")


def snapshots(path):
    """Yields (time, total heap bytes, heap tree lines or None) per snapshot."""
    time = heap = 0
    tree = None
    for line in open(path):
        line = line.rstrip("\n")
        if line.startswith("snapshot="):
            if tree is not None or heap:
                yield time, heap, tree
            time, heap, tree = 0, 0, None
        elif line.startswith("time="):
            time = int(line[5:])
        elif line.startswith("mem_heap_B="):
            heap = int(line[11:])
        elif line.startswith("heap_tree=detailed"):
            tree = []
        elif tree is not None and NODE.match(line):
            tree.append(line)
    yield time, heap, tree


def bytes_under(tree, pattern):
    """Sum of the nodes that match, counting none below a matching ancestor."""
    total = 0
    stack = []  # (indent, inside a match)
    for line in tree:
        indent, size, function = NODE.match(line).groups()
        depth = len(indent)
        while stack and stack[-1][0] >= depth:
            stack.pop()
        inside = bool(stack) and stack[-1][1]
        hit = bool(pattern.search(function))
        if hit and not inside:
            total += int(size)
        stack.append((depth, inside or hit))
    return total


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    pattern = re.compile(sys.argv[2] if len(sys.argv) == 3 else r"bft8::deep_decode\(")
    levels = Counter()
    previous = None
    for time, heap, tree in snapshots(sys.argv[1]):
        if tree is None:
            continue
        under = bytes_under(tree, pattern)
        levels[under] += 1
        if under != previous:
            print(f"{time:8d} ms  heap {heap:10d} B  under the function {under:10d} B")
            previous = under
    print("\nlevels (bytes: snapshots)")
    for under, count in sorted(levels.items()):
        print(f"  {under:10d}: {count}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
