"""scripts/check-layers over small trees: what it lets through and how it words each refusal."""

import os
import subprocess
import sys
import textwrap

import pytest

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "check-layers")

MAP = """\
json:
log:
paths:    json
config:   json paths
"""

# One header per module; paths/config include what their lines allow.
FILES = {
    "app-core/src/json/value.hpp": "",
    "app-core/src/log/log.hpp": "#include <string>\n",
    "app-core/src/paths/dirs.hpp": '#include "json/value.hpp"\n',
    "app-core/src/config/config.cpp": (
        '#include "config/config.hpp"\n#include "paths/dirs.hpp"\n#include "unique.hpp"\n'
        '#include <json/value.hpp>\n'),
    "app-core/src/config/config.hpp": "",
    "app-core/src/config/unique.hpp": "",
}


def make_tree(root, map_text=MAP, files=None, extra=None):
    tree = dict(FILES if files is None else files)
    tree.update(extra or {})
    tree["app-core/src/README.md"] = "# map\n\n```modules\n" + map_text + "```\n"
    for name, text in tree.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


def run(root):
    result = subprocess.run([sys.executable, SCRIPT, "--repo", str(root)],
                            capture_output=True, text=True, check=False)
    return result.returncode, result.stderr.splitlines()


def test_a_tree_that_keeps_to_its_map_passes(tmp_path):
    make_tree(tmp_path)
    assert run(tmp_path) == (0, [])


MAP_LINE = "app-core/src/README.md"


@pytest.mark.parametrize(
    "map_text, extra, problem",
    [
        pytest.param(
            MAP, {"app-core/src/paths/bad.cpp": '#include "config/config.hpp"\n'},
            'app-core/src/paths/bad.cpp:1: #include "config/config.hpp": module paths may not '
            f"use config (its line in {MAP_LINE} allows: json)",
            id="include-of-a-module-not-on-the-line"),
        pytest.param(
            MAP, {"app-core/src/log/bad.cpp": '#include <paths/dirs.hpp>\n'},
            "app-core/src/log/bad.cpp:1: #include <paths/dirs.hpp>: module log may not use "
            f"paths (its line in {MAP_LINE} allows: nothing)",
            id="angle-include-and-empty-line"),
        pytest.param(
            MAP, {"app-core/src/json/bad.cpp": '#include "../log/log.hpp"\n'},
            'app-core/src/json/bad.cpp:1: #include "../log/log.hpp": module json may not use log '
            f"(its line in {MAP_LINE} allows: nothing)",
            id="relative-path-into-another-module"),
        pytest.param(
            MAP, {"app-core/src/json/reach.cpp":
                  '#include "../../../app-api/src/facade/api_error.hpp"\n',
                  "app-api/src/facade/api_error.hpp": ""},
            'app-core/src/json/reach.cpp:1: #include "../../../app-api/src/facade/api_error.hpp": '
            "reaches app-api/src/facade/api_error.hpp, outside the roots that app-core/src may "
            "include from (app-core/src)",
            id="relative-path-into-another-library"),
        pytest.param(
            MAP, {"app-core/src/log/reach.cpp": '#include <json/../../tests/helper.hpp>\n',
                  "app-core/tests/helper.hpp": ""},
            "app-core/src/log/reach.cpp:1: #include <json/../../tests/helper.hpp>: reaches "
            "app-core/tests/helper.hpp, outside the roots that app-core/src may include from "
            "(app-core/src)",
            id="root-path-climbing-out-of-the-root"),
        pytest.param(
            MAP, {"app-core/src/scanner/scan.cpp": ""},
            f"{MAP_LINE}: folder app-core/src/scanner holds sources but has no line in the map; "
            "add 'scanner: <modules it uses>'",
            id="folder-without-a-line"),
        pytest.param(
            MAP + "media:    json\n", {},
            f"{MAP_LINE}:8: module media has no folder app-core/src/media",
            id="line-without-a-folder"),
        pytest.param(
            MAP.replace("log:\n", "log:      cache\n"), {},
            f"{MAP_LINE}:5: module log uses cache, which has no line in the map",
            id="unknown-dependency"),
        pytest.param(
            MAP.replace("json:\n", "json:     config\n"), {},
            f"{MAP_LINE}: the map has a cycle: config -> json -> config; a module must not use "
            "one that uses it back",
            id="cycle"),
        pytest.param(
            MAP + "json:\n", {},
            f"{MAP_LINE}:8: module json has a second line in the map",
            id="second-line"),
    ],
)
def test_refusals_name_the_edge(tmp_path, map_text, extra, problem):
    make_tree(tmp_path, map_text=map_text, extra=extra)
    code, lines = run(tmp_path)
    assert code == 1
    assert lines[0] == problem
    assert lines[-1] == f"check-layers: {len(lines) - 1} problem(s); the map is {MAP_LINE}"


def test_a_section_of_another_library_resolves_through_the_roots_it_uses(tmp_path):
    map_text = MAP + textwrap.dedent("""\
        [app-api/src] uses app-core/src
        dispatch: config json
        """)
    extra = {
        "app-api/src/dispatch/dispatch.cpp": (
            '#include "config/config.hpp"\n#include "dispatch/dispatch.hpp"\n'
            '#include "log/log.hpp"\n'),
        "app-api/src/dispatch/dispatch.hpp": "",
    }
    make_tree(tmp_path, map_text=map_text, extra=extra)
    assert run(tmp_path) == (1, [
        'app-api/src/dispatch/dispatch.cpp:3: #include "log/log.hpp": module dispatch may not '
        f"use app-core/src/log (its line in {MAP_LINE} allows: config json)",
        f"check-layers: 1 problem(s); the map is {MAP_LINE}",
    ])
