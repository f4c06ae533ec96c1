import os
import signal
import subprocess
import sys

import work_dirs
from helpers import ANALYZER_DIR

# A child that makes a held scratch folder, puts a file in it, reports its path and waits to be
# killed, as an analyzer killed in the middle of a separation.
CHILD = """
import sys, time
sys.path.insert(0, sys.argv[1])
import work_dirs
with work_dirs.held_work_dir() as path:
    with open(path + "/vocals.wav", "wb") as out:
        out.write(bytes(1 << 20))
    print(path, flush=True)
    time.sleep(120)
"""


def start_holder(parent):
    env = dict(os.environ, TMPDIR=str(parent))
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, ANALYZER_DIR], env=env, stdout=subprocess.PIPE, text=True
    )
    return child, child.stdout.readline().strip()


def test_folders_of_killed_analyzers_go_and_held_ones_stay(tmp_path):
    killed, killed_path = start_holder(tmp_path)
    os.kill(killed.pid, signal.SIGKILL)
    killed.wait()
    living, living_path = start_holder(tmp_path)
    try:
        (tmp_path / "quillborant_file").write_text("not a folder")
        (tmp_path / "other_folder").mkdir()
        os.symlink(tmp_path / "other_folder", tmp_path / "quillborant_link")
        assert os.path.isfile(os.path.join(killed_path, "vocals.wav"))

        work_dirs.remove_stale_work_dirs(str(tmp_path))

        assert not os.path.exists(killed_path)
        assert os.path.isfile(os.path.join(living_path, "vocals.wav"))
        assert sorted(os.listdir(tmp_path)) == sorted(
            [os.path.basename(living_path), "quillborant_file", "other_folder", "quillborant_link"]
        )
    finally:
        living.kill()
        living.wait()


def test_a_finished_block_leaves_nothing(tmp_path, monkeypatch):
    monkeypatch.setattr(work_dirs.tempfile, "tempdir", str(tmp_path))
    with work_dirs.held_work_dir() as path:
        assert os.path.dirname(path) == str(tmp_path)
        open(os.path.join(path, "x.wav"), "wb").close()
    assert os.listdir(tmp_path) == []
