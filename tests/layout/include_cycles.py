#!/usr/bin/env python3
"""Fails when the include graph of the given folders has a cycle.

A component is a header with the source of the same name: two components that include
each other, directly or around a circle, cannot be built, tested or understood one
without the other. Any other source (a program's main, a factory that knows every kind,
the second source of a large class) stands on its own; what it includes still ties its
folder to others. Folders tie when a component of one includes a header of another, and
they must not tie in a circle either: the folders are the layers.

Usage: include_cycles.py ROOT FOLDER...  (FOLDER relative to ROOT, e.g. net service)
Prints each cycle with the include lines that close it; exit status 1 when there is one.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources(root, folders):
    for folder in folders:
        for base, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if name.endswith((".h", ".cpp")):
                    yield os.path.relpath(os.path.join(base, name), root)


def includes(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return INCLUDE.findall(f.read())


def components(root, files):
    headers = {f for f in files if f.endswith(".h")}
    owner = {}
    for f in files:
        stem = os.path.splitext(f)[0]
        if f.endswith(".h") or stem + ".h" in headers:
            owner[f] = stem
            continue
        owner[f] = f
    return owner


def cycles(edges):
    """The strongly connected components of more than one node (Tarjan, iterative)."""
    index, low, on, stack, found, counter = {}, {}, set(), [], [], [0]
    nodes = sorted(set(edges) | {n for targets in edges.values() for n in targets})
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on.add(start)
        while work:
            node, it = work[-1]
            nxt = next(it, None)
            if nxt is not None:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on.add(nxt)
                    work.append((nxt, iter(sorted(edges.get(nxt, ())))))
                elif nxt in on:
                    low[node] = min(low[node], index[nxt])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    found.append(sorted(group))
    return found


def main():
    root, folders = sys.argv[1], sys.argv[2:]
    files = list(sources(root, folders))
    owner = components(root, files)
    known = set(files)
    component_edges, folder_edges, why = {}, {}, {}
    for f in files:
        for target in includes(root, f):
            if target not in known or owner[target] == owner[f]:
                continue
            a, b = owner[f], owner[target]
            component_edges.setdefault(a, set()).add(b)
            why.setdefault((a, b), f"{f} includes {target}")
            fa, fb = os.path.dirname(a), os.path.dirname(b)
            if fa != fb:
                folder_edges.setdefault(fa, set()).add(fb)
                why.setdefault((fa, fb), f"{f} includes {target}")
    failed = False
    for kind, edges in (("files", component_edges), ("folders", folder_edges)):
        for group in cycles(edges):
            failed = True
            print(f"include cycle between {kind}: {' '.join(group)}")
            members = set(group)
            for a in group:
                for b in sorted(edges.get(a, ())):
                    if b in members:
                        print(f"  {why[(a, b)]}")
    if not failed:
        print(f"no include cycle among {len(set(owner.values()))} components of {' '.join(folders)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
