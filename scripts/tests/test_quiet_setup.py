"""The set-up prints what a user acts on (progress and errors), not the tools' notes to their
developers."""

import os
import subprocess
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]


def test_the_front_end_builds_without_a_word_on_standard_error(tmp_path):
    # As `make run` builds it (its standard output is not shown), into a folder of the test's own.
    run = subprocess.run([str(REPO / "scripts" / "with-node"), "npx", "vite", "build", "--outDir",
                          str(tmp_path / "dist"), "--emptyOutDir"], cwd=REPO / "client",
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    assert (tmp_path / "dist" / "index.html").exists()
    assert run.stderr == "", run.stderr[:2000]


def test_npm_keeps_its_own_update_notice_to_itself(tmp_path):
    # A new user's machine: no npm settings of their own.
    env = {k: v for k, v in os.environ.items() if not k.lower().startswith("npm_config_")}
    env["HOME"] = str(tmp_path)
    run = subprocess.run([str(REPO / "scripts" / "with-node"), "npm", "config", "get",
                          "update-notifier"], cwd=REPO / "client", capture_output=True, text=True,
                         check=True, env=env)
    assert run.stdout.strip() == "false"
