"""Prints every module from outside the standard library that the analyzer's code paths import,
one a line, sorted: the `import` statements at any depth, the names given to importlib, and the
submodules that a package loads lazily when the analyzer reaches one of its functions.

Usage: analyzer_imports.py <analyzer folder>. Fails, naming the file and line, on a lazily loaded
package's attribute that the table below does not know, so that a new use is not missed."""

import ast
import os
import sys

# Packages whose top-level import is a stub: each function loads a submodule on first call (as
# whisperx's __init__.py of the pinned release does).
LAZY_SUBMODULES = {
    "whisperx": {
        "load_audio": "audio",
        "load_model": "asr",
        "load_align_model": "alignment",
        "align": "alignment",
        "assign_word_speakers": "diarize",
        "setup_logging": "log_utils",
        "get_logger": "log_utils",
    },
}
IMPORTERS = ("import_module", "_import_library")


def called_name(call):
    func = call.func
    if isinstance(func, ast.Attribute):
        return func.attr
    if isinstance(func, ast.Name):
        return func.id
    return None


def imports_of(path, errors):
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    found = set()
    lazy_names = {}  # local name -> lazily loading package
    # An importer of our own hands its argument on: the names come from its callers.
    inside_importers = {
        id(inner) for node in ast.walk(tree)
        if isinstance(node, ast.FunctionDef) and node.name in IMPORTERS
        for inner in ast.walk(node)
    }
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                found.add(alias.name)
                if alias.name in LAZY_SUBMODULES:
                    lazy_names[alias.asname or alias.name] = alias.name
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            found.add(node.module)
            submodules = set(LAZY_SUBMODULES.get(node.module, {}).values())
            for alias in node.names:
                if alias.name in submodules:
                    found.add(node.module + "." + alias.name)
                elif node.module in LAZY_SUBMODULES:
                    target = LAZY_SUBMODULES[node.module].get(alias.name)
                    if target is None:
                        errors.append(f"{path}:{node.lineno}: {node.module}.{alias.name} is not "
                                      "in the table of lazily loaded submodules")
                    else:
                        found.add(node.module + "." + target)
        elif isinstance(node, ast.Call) and called_name(node) in IMPORTERS:
            if node.args and isinstance(node.args[0], ast.Constant) and isinstance(
                    node.args[0].value, str):
                found.add(node.args[0].value)
            elif id(node) not in inside_importers:
                errors.append(f"{path}:{node.lineno}: a module imported by a computed name")
    for node in ast.walk(tree):
        if (isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name)
                and node.value.id in lazy_names):
            package = lazy_names[node.value.id]
            table = LAZY_SUBMODULES[package]
            if node.attr in table:
                found.add(package + "." + table[node.attr])
            elif node.attr in set(table.values()):
                found.add(package + "." + node.attr)
            else:
                errors.append(f"{path}:{node.lineno}: {package}.{node.attr} is not in the table "
                              "of lazily loaded submodules")
    return found


def main(folder):
    own = {name[:-3] for name in os.listdir(folder) if name.endswith(".py")}
    errors = []
    modules = set()
    for name in sorted(os.listdir(folder)):
        if name.endswith(".py"):
            modules |= imports_of(os.path.join(folder, name), errors)
    outside = sorted(
        m for m in modules
        if m.split(".")[0] not in own and m.split(".")[0] not in sys.stdlib_module_names
        and m != "__future__"
    )
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 1
    print("\n".join(outside))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
