#!/usr/bin/env python3
"""Reads the #include lines of src/ and reports what breaks its layering:
a cycle between folders (a file directly in src/ counts as a folder of its
own, named after its module), and two modules (a .hpp with its .cpp) that
include each other. Exits 1 when it finds either."""

import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)


def module_of(path: Path, src: Path) -> str:
    return str(path.relative_to(src).with_suffix(""))


def folder_of(module: str) -> str:
    return module.rsplit("/", 1)[0] if "/" in module else module


def include_graph(src: Path):
    modules = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".hpp", ".cpp"):
            continue
        included = set()
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if (src / target).is_file():
                included.add(module_of(src / target, src))
        module = module_of(path, src)
        modules.setdefault(module, set()).update(included - {module})
    return modules


def cycles(graph):
    """The strongly connected components of more than one node (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for next_node in sorted(graph.get(node, ())):
            if next_node not in index:
                visit(next_node)
                low[node] = min(low[node], low[next_node])
            elif next_node in on_stack:
                low[node] = min(low[node], index[next_node])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


def main():
    src = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src")
    modules = include_graph(src)
    folders = {}
    for module, included in modules.items():
        edges = folders.setdefault(folder_of(module), set())
        edges.update(folder_of(m) for m in included if folder_of(m) != folder_of(module))
    problems = []
    for component in cycles(folders):
        problems.append("folders that include each other in a cycle: " + ", ".join(component))
    for module, included in sorted(modules.items()):
        for other in sorted(included):
            if module < other and module in modules.get(other, ()):
                problems.append(f"modules that include each other: {module} and {other}")
    for problem in problems:
        print(problem)
    if not problems:
        print(f"layers: {len(folders)} folders, {len(modules)} modules, no cycle")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
