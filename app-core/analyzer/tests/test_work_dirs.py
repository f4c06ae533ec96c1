import os
import signal
import subprocess
import sys

import pytest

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


@pytest.mark.parametrize("swept", ["before it is opened", "before it is locked"])
def test_a_folder_swept_by_another_start_while_being_made_is_made_again(tmp_path, monkeypatch, swept):
    # Another analyzer's start sweeps the folder in the moment between its making and its lock.
    monkeypatch.setattr(work_dirs.tempfile, "tempdir", str(tmp_path))
    sweeps = []
    if swept == "before it is opened":
        make = work_dirs.tempfile.mkdtemp

        def mkdtemp(**kwargs):
            path = make(**kwargs)
            if not sweeps:
                sweeps.append(path)
                work_dirs.remove_stale_work_dirs(str(tmp_path))
            return path

        monkeypatch.setattr(work_dirs.tempfile, "mkdtemp", mkdtemp)
    else:
        lock = work_dirs.fcntl.flock

        def flock(handle, operation):
            if not sweeps and operation == work_dirs.fcntl.LOCK_EX:
                sweeps.append(handle)
                work_dirs.remove_stale_work_dirs(str(tmp_path))
            return lock(handle, operation)

        monkeypatch.setattr(work_dirs.fcntl, "flock", flock)

    with work_dirs.held_work_dir() as path:
        assert sweeps, "the sweep did not run"
        open(os.path.join(path, "vocals.wav"), "wb").close()
        work_dirs.remove_stale_work_dirs(str(tmp_path))
        assert os.path.isfile(os.path.join(path, "vocals.wav"))
    assert os.listdir(tmp_path) == []
