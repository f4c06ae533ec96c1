"""Prints every module from outside the standard library that the analyzer's code paths import,
one a line, sorted: the `import` statements at any depth, the names given to importlib, the
submodules that a package loads lazily when the analyzer reaches one of its functions, and the
architecture modules that the separation library imports for the models the analyzer loads.

Usage: analyzer_imports.py <analyzer folder>. Fails, naming the file and line, on a lazily loaded
package's attribute or a separation model that the tables below do not know, so that a new use is
not missed."""

import ast
import os
import re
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

# The separation library (audio-separator) picks a model's architecture from the model's file and
# imports that architecture's module only inside Separator.load_model, by a name it computes: no
# import of the analyzer's own names it. Each row: a model file pattern, and what loading such a
# model imports, the libraries the architecture builds on before the module itself.
SEPARATOR_CLASS = ("audio_separator.separator", "Separator")
SEPARATOR_ARCHITECTURES = (
    # Mel-band roformer checkpoints run on the MDXC architecture.
    (re.compile(r"mel_band_roformer_.*\.ckpt"),
     ("einops", "beartype", "ml_collections", "rotary_embedding_torch",
      "audio_separator.separator.architectures.mdxc_separator")),
)


def separator_models(tree, path, errors):
    """The modules that loading the separation models named in `tree` imports."""
    constants = {
        target.id: node.value.value
        for node in tree.body if isinstance(node, ast.Assign)
        and isinstance(node.value, ast.Constant) and isinstance(node.value.value, str)
        for target in node.targets if isinstance(target, ast.Name)
    }
    classes = {
        alias.asname or alias.name
        for node in ast.walk(tree)
        if isinstance(node, ast.ImportFrom) and node.module == SEPARATOR_CLASS[0]
        for alias in node.names if alias.name == SEPARATOR_CLASS[1]
    }
    instances = {
        target.id
        for node in ast.walk(tree)
        if isinstance(node, ast.Assign) and isinstance(node.value, ast.Call)
        and called_name(node.value) in classes
        for target in node.targets if isinstance(target, ast.Name)
    }
    found = set()
    for node in ast.walk(tree):
        if not (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute)
                and node.func.attr == "load_model" and isinstance(node.func.value, ast.Name)
                and node.func.value.id in instances):
            continue
        chosen = [k.value for k in node.keywords if k.arg == "model_filename"] + node.args[:1]
        name = None
        if chosen and isinstance(chosen[0], ast.Constant):
            name = chosen[0].value
        elif chosen and isinstance(chosen[0], ast.Name):
            name = constants.get(chosen[0].id)
        if not isinstance(name, str):
            errors.append(f"{path}:{node.lineno}: a separation model that is not a constant "
                          "file name")
            continue
        rows = [modules for pattern, modules in SEPARATOR_ARCHITECTURES
                if pattern.fullmatch(name)]
        if not rows:
            errors.append(f"{path}:{node.lineno}: the separation model {name} is not in the "
                          "table of separation architectures")
            continue
        found.update(rows[0])
    return found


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
    return found | separator_models(tree, path, errors)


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
