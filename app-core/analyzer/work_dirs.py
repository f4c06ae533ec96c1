"""Scratch folders of an analysis in the system's temporary folder ("quillborant_*").

Each is held locked (flock on the open folder) for as long as it is used, as every writer of the
application holds its temporaries; the analyzer server removes at its start those nobody holds,
which an analyzer that was killed left behind (separated stems run to hundreds of megabytes)."""

import contextlib
import fcntl
import os
import shutil
import stat
import tempfile

PREFIX = "quillborant_"


@contextlib.contextmanager
def held_work_dir(prefix=PREFIX):
    """A new folder, locked while the block runs and removed with its contents after it."""
    path = tempfile.mkdtemp(prefix=prefix)
    handle = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(handle, fcntl.LOCK_EX)
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)
        os.close(handle)


def remove_stale_work_dirs(parent=None):
    """Removes the scratch folders of ours in `parent` (the system's temporary folder) that no
    living analyzer holds. Links, files and other users' folders are left alone."""
    parent = parent or tempfile.gettempdir()
    try:
        names = os.listdir(parent)
    except OSError:
        return
    for name in names:
        if not name.startswith(PREFIX):
            continue
        path = os.path.join(parent, name)
        try:
            handle = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
        except OSError:
            continue
        try:
            info = os.fstat(handle)
            if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.geteuid():
                continue
            try:
                fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                continue  # a living analyzer's
            shutil.rmtree(path, ignore_errors=True)
        finally:
            os.close(handle)
