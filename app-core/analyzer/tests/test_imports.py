"""The analyzer's modules import each other without a loop, also through imports inside functions:
a loop works or fails depending on which module happens to be loaded first."""

import ast
import os

from helpers import ANALYZER_DIR


def _module_imports():
    names = {f[:-3] for f in os.listdir(ANALYZER_DIR) if f.endswith(".py")}
    graph = {}
    for name in names:
        with open(os.path.join(ANALYZER_DIR, name + ".py"), encoding="utf-8") as f:
            tree = ast.parse(f.read())
        used = set()
        for node in ast.walk(tree):
            if isinstance(node, ast.Import):
                used.update(alias.name.split(".")[0] for alias in node.names)
            elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
                used.add(node.module.split(".")[0])
        graph[name] = sorted(used & names - {name})
    return graph


def _cycles(graph):
    found, state, path = [], {}, []

    def visit(node):
        state[node] = "open"
        path.append(node)
        for used in graph[node]:
            if state.get(used) == "open":
                found.append(" -> ".join(path[path.index(used):] + [used]))
            elif used not in state:
                visit(used)
        path.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node)
    return found


def test_the_cycle_finder_sees_a_loop_through_a_function_level_import():
    assert _cycles({"a": ["b"], "b": ["c"], "c": ["a"], "d": []}) == ["a -> b -> c -> a"]


def test_no_import_loop_between_the_analyzer_modules():
    graph = _module_imports()
    assert {"server", "whisper_compat", "gpu", "parakeet", "ctc_align"} <= graph.keys()
    assert _cycles(graph) == []
