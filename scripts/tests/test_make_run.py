"""`make run` as a new user types it: what its build step would build in a fresh build folder."""

import re
import shlex
import subprocess
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]


def recipe(target, build_dir):
    """The commands `make <target>` runs, as make prints them without running them."""
    out = subprocess.run(["make", "-n", target, f"BUILD_DIR={build_dir}"], cwd=REPO,
                         capture_output=True, text=True, check=True).stdout
    return [line.strip() for line in out.splitlines() if line.strip()]


def planned_steps(build_dir):
    """The commands that the build step of `make run` runs in a freshly configured build folder."""
    commands = recipe("run", build_dir)
    configure = [c for c in commands if c.startswith("cmake -S")]
    builds = [shlex.split(c) for c in commands if c.startswith("cmake --build")]
    assert configure and builds, commands
    subprocess.run(configure[-1], shell=True, cwd=REPO, check=True, capture_output=True)
    steps = []
    for build in builds:
        targets = [build[i + 1] for i, word in enumerate(build) if word == "--target"] or ["all"]
        out = subprocess.run(["ninja", "-C", str(build_dir), "-t", "commands", *targets],
                             cwd=REPO, capture_output=True, text=True, check=True).stdout
        steps += out.splitlines()
    return steps


def test_make_run_builds_the_program_and_no_test_suite(tmp_path):
    steps = planned_steps(tmp_path / "build")
    outputs = [m.group(1) for line in steps for m in [re.search(r" -o (\S+)", line)] if m]
    assert "quillborant" in outputs, outputs[-5:]
    tests = [o for o in outputs
             if re.search(r"/tests/|_tests$|test_server|fake_server|page_probe", o)]
    assert tests == [], f"{len(steps)} steps, {len(tests)} of them for tests: {tests[:5]}"
    print(f"\nmake run: {len(steps)} build steps in a fresh build folder")
