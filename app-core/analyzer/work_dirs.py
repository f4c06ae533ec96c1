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
    path, handle = _new_locked_dir(prefix)
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)
        os.close(handle)


def _new_locked_dir(prefix, attempts=8):
    # A folder is unlocked between its making and its lock: another analyzer's start may take it
    # for a dead one's and remove it then. Locked, it is ours only if it is still the one named.
    for _ in range(attempts):
        path = tempfile.mkdtemp(prefix=prefix)
        try:
            handle = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
        except FileNotFoundError:
            continue
        fcntl.flock(handle, fcntl.LOCK_EX)
        try:
            named = os.stat(path, follow_symlinks=False)
        except FileNotFoundError:
            named = None
        held = os.fstat(handle)
        if named is not None and (named.st_dev, named.st_ino) == (held.st_dev, held.st_ino):
            return path, handle
        os.close(handle)
    raise OSError(f"could not make a scratch folder in {tempfile.gettempdir()}: "
                  "another program kept removing it")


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
