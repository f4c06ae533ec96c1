"""The analysis of one song: key on the full mix, then the stems, then the lyrics (transcription of
the vocal stem or alignment of supplied lyrics), then the transcript file.

Everything the pipeline knows about earlier runs comes from the files in the output directory, so
a run that was interrupted picks up the stems that the earlier one left behind.
"""

import contextlib
import fcntl
import json
import math
import os
import re
import subprocess
import tempfile

import gpu
import stems
import work_dirs
from analyzer_errors import ParameterError
from analyzer_log import log
from analyzer_progress import progress
from key_detect import detect_key
from stems import ffmpeg_bin

__all__ = [
    "run_pipeline",
    "separate_and_cache",
    "transcribe_or_align",
    "convert_to_mp3",
    "copy_stem",
    "write_transcript",
    "sanitize_key",
    "normalize_tempo",
    "format_tempo",
    "ffmpeg_bin",
]

_FILE_HASH = re.compile(r"[0-9a-f]{32}")
_LEGACY_STEM_EXTENSIONS = (".ogg", ".wav")


def is_file_hash(value):
    return isinstance(value, str) and _FILE_HASH.fullmatch(value) is not None


def check_file_hash(value):
    """A file hash names files in the cache, so nothing but 32 lower-case hex digits may pass."""
    if not is_file_hash(value):
        raise ParameterError("invalid file hash: expected 32 lower-case hexadecimal digits")
    return value


# --- file names -------------------------------------------------------------------------------
#
# These must give exactly the names that the application builds for the same song, key and tempo
# (the C++ side reads the stems we write); the shared table in app-core/tests/fixtures holds both
# sides to that.


def sanitize_key(key):
    mapped = []
    for c in str(key):
        if c == "#" or (c.isascii() and c.isalnum()):
            mapped.append(c)
        elif c in " -_":
            mapped.append("_")
    core = "".join(mapped).strip("_")
    # One pass over non-overlapping pairs: "___" becomes "__", as the names already on disk have it.
    label = core.replace("__", "_")
    return label or "Unknown"


def normalize_tempo(tempo):
    try:
        value = float(tempo)
    except (TypeError, ValueError):
        return 1.0
    if not math.isfinite(value) or value <= 0.0:
        return 1.0
    # Halves away from zero on the scaled value, as C's round() does on the application side.
    scaled = value * 10.0
    whole = math.floor(scaled)
    rounded = whole + 1.0 if scaled - whole >= 0.5 else float(whole)
    return rounded / 10.0


def format_tempo(tempo):
    return f"{normalize_tempo(tempo):.1f}"


def transcript_path(out_dir, file_hash):
    return os.path.join(out_dir, f"{check_file_hash(file_hash)}_transcript.json")


def stem_path(out_dir, file_hash, stem, key, tempo):
    """`stem` is "vocals" or "instrumental"; the key and tempo variant of the song's stem."""
    name = f"{check_file_hash(file_hash)}_{stem}_{sanitize_key(key)}_{format_tempo(tempo)}.mp3"
    return os.path.join(out_dir, name)


def legacy_stem_path(out_dir, file_hash, stem, extension):
    return os.path.join(out_dir, f"{check_file_hash(file_hash)}_{stem}{extension}")


def has_stem_pair(out_dir, file_hash):
    """True when the directory holds the vocal and the instrumental stem of one key and tempo."""
    check_file_hash(file_hash)
    vocals, instrumental = f"{file_hash}_vocals_", f"{file_hash}_instrumental_"
    try:
        names = set(os.listdir(out_dir))
    except OSError:
        return False
    return any(
        name.startswith(vocals) and instrumental + name[len(vocals) :] in names for name in names
    )


# --- writing files ----------------------------------------------------------------------------


@contextlib.contextmanager
def _held_temp_beside(path, suffix):
    """A new temporary file beside `path`, locked (flock) for as long as it is written, as every
    writer of the application holds its temporaries: start-up removes only those nobody holds,
    which a killed writer left. Removed when the block fails; the block renames it on success."""
    # A leading dot keeps a half-written file from looking like a stem or transcript of the song.
    handle, temp = tempfile.mkstemp(
        dir=os.path.dirname(path), prefix="." + os.path.basename(path) + ".part-", suffix=suffix
    )
    try:
        fcntl.flock(handle, fcntl.LOCK_EX)
        yield temp
    except BaseException:
        _remove_quietly(temp)
        raise
    finally:
        os.close(handle)


def write_transcript(path, transcript):
    """Writes the transcript whole or not at all: readers never see a half-written file."""
    with _held_temp_beside(path, ".tmp") as temp:
        with open(temp, "w", encoding="utf-8") as out:
            json.dump(transcript, out, ensure_ascii=False, indent=2)
            out.flush()
            os.fsync(out.fileno())
        os.replace(temp, path)


def _remove_quietly(path):
    try:
        os.remove(path)
    except OSError:
        pass


def _run_ffmpeg_into(destination, arguments):
    # ffmpeg picks the container by the output's extension, so the temporary name keeps it. It
    # opens the file by its name and truncates it: the same file, still held.
    with _held_temp_beside(destination, os.path.splitext(destination)[1]) as temp:
        subprocess.run([ffmpeg_bin(), *arguments, temp], check=True)
        os.replace(temp, destination)


def convert_to_mp3(source, destination):
    _run_ffmpeg_into(destination, ["-y", "-i", source, "-c:a", "libmp3lame", "-q:a", "2", "-v", "error"])
    if os.path.exists(destination):
        os.remove(source)


def copy_stem(source, destination):
    _run_ffmpeg_into(destination, ["-y", "-i", source, "-c:a", "copy", "-v", "error"])


def _read_transcript_for_update(path):
    if not os.path.exists(path):
        return {}
    try:
        with open(path, encoding="utf-8") as f:
            transcript = json.load(f)
    except (OSError, ValueError) as e:
        log(f"Failed to read provided transcript: {e}")
        return {}
    if not isinstance(transcript, dict):
        log("Failed to read provided transcript: not a JSON object")
        return {}
    return transcript


# --- the steps --------------------------------------------------------------------------------


def _separation_model_dir(out_dir):
    torch_home = os.environ.get("TORCH_HOME")
    if torch_home:
        return os.path.join(os.path.dirname(os.path.normpath(torch_home)), "audio_separator")
    return out_dir


def separate_and_cache(audio_path, out_dir, file_hash, separator, device, key, tempo, free_gpu_fn=None):
    """Makes sure the two stems of this key and tempo exist; returns the vocal stem's path."""
    vocals = stem_path(out_dir, file_hash, "vocals", key, tempo)
    instrumental = stem_path(out_dir, file_hash, "instrumental", key, tempo)
    if os.path.exists(vocals) and os.path.exists(instrumental):
        progress(50, "Stems already cached, skipping separation")
        return vocals

    legacy_vocals = legacy_stem_path(out_dir, file_hash, "vocals", ".mp3")
    legacy_instrumental = legacy_stem_path(out_dir, file_hash, "instrumental", ".mp3")
    if os.path.exists(legacy_vocals) and os.path.exists(legacy_instrumental):
        progress(50, "Copying legacy mp3 stems to key/tempo variant...")
        copy_stem(legacy_vocals, vocals)
        copy_stem(legacy_instrumental, instrumental)
        return vocals

    for ext in _LEGACY_STEM_EXTENSIONS:
        legacy_vocals = legacy_stem_path(out_dir, file_hash, "vocals", ext)
        legacy_instrumental = legacy_stem_path(out_dir, file_hash, "instrumental", ext)
        if os.path.exists(legacy_vocals) and os.path.exists(legacy_instrumental):
            progress(50, f"Converting legacy {ext} stems to MP3...")
            convert_to_mp3(legacy_vocals, vocals)
            convert_to_mp3(legacy_instrumental, instrumental)
            return vocals

    with work_dirs.held_work_dir() as work_dir:
        if separator == "karaoke":
            model_dir = _separation_model_dir(out_dir)
            os.makedirs(model_dir, exist_ok=True)
            vocals_wav, instrumental_wav = stems.separate_stems_uvr(audio_path, work_dir, model_dir)
        else:
            vocals_wav, instrumental_wav = stems.separate_stems(audio_path, work_dir, device)
        progress(51, "Saving stems to cache...")
        convert_to_mp3(vocals_wav, vocals)
        convert_to_mp3(instrumental_wav, instrumental)
    if free_gpu_fn is not None:
        free_gpu_fn()
    return vocals


def transcribe_or_align(
    vocals_path,
    audio_path,
    device,
    *,
    model_name="large-v3",
    beam_size=5,
    batch_size=16,
    engine="whisper",
    lyrics_path=None,
    language_override=None,
    pre_align_cleanup=None,
):
    """The transcript body (`language`, `segments`, `source`) of the vocal stem."""
    # The speech stack is imported here, not at load: key-only runs never need it.
    if lyrics_path and os.path.isfile(lyrics_path):
        log(f"Using pre-fetched lyrics: {lyrics_path}")
        import align

        return align.align_lyrics(
            lyrics_path,
            vocals_path,
            device,
            model_name=model_name,
            language_override=language_override,
            pre_align_cleanup=pre_align_cleanup,
        )
    import transcribe

    return transcribe.transcribe_vocals(
        vocals_path,
        device,
        model_name=model_name,
        beam_size=beam_size,
        batch_size=batch_size,
        engine=engine,
        language_override=language_override,
        cleanup_fn=pre_align_cleanup,
    )


def _stems_in_place(out_dir, file_hash, transcript_file):
    try:
        with open(transcript_file, encoding="utf-8") as f:
            if json.load(f).get("no_stems") is True:
                return True
    except (OSError, ValueError, AttributeError):
        pass
    return has_stem_pair(out_dir, file_hash)


def run_pipeline(
    audio_path,
    out_dir,
    file_hash,
    device,
    *,
    model_name="large-v3",
    beam_size=5,
    batch_size=16,
    separator="karaoke",
    engine="whisper",
    lyrics_path=None,
    language_override=None,
    pre_align_cleanup=None,
    free_gpu_fn=None,
    skip_transcription=False,
    skip_separation=False,
):
    check_file_hash(file_hash)
    os.makedirs(out_dir, exist_ok=True)
    transcript_file = transcript_path(out_dir, file_hash)

    if os.path.exists(transcript_file) and not skip_transcription:
        # A song counts as analysed only with its stems too; when they were deleted, the run
        # below makes them again and keeps the transcript, which is the expensive part.
        if skip_separation or _stems_in_place(out_dir, file_hash, transcript_file):
            progress(100, "Already analyzed, skipping")
            return
        log("Transcript present but stems missing; restoring the stems")
        skip_transcription = True

    progress(2, f"Using device: {device}")
    try:
        gpu.log_vram("phase:start")
        key = detect_key(audio_path)
        tempo = normalize_tempo(1.0)  # there is no tempo detection; 1.0 is the recording itself

        vocals_path = None
        if not skip_separation:
            vocals_path = separate_and_cache(
                audio_path, out_dir, file_hash, separator, device, key, tempo, free_gpu_fn
            )
            gpu.log_vram("phase:after_separation")

        if skip_transcription:
            transcript = _read_transcript_for_update(transcript_file)
            transcript["key"] = key
            transcript["tempo"] = tempo
        else:
            body = transcribe_or_align(
                vocals_path,
                audio_path,
                device,
                model_name=model_name,
                beam_size=beam_size,
                batch_size=batch_size,
                engine=engine,
                lyrics_path=lyrics_path,
                language_override=language_override,
                pre_align_cleanup=pre_align_cleanup,
            )
            gpu.log_vram("phase:after_transcribe_or_align")
            transcript = dict(body)
            transcript["key"] = key
            transcript["tempo"] = tempo
        progress(95, "Writing transcript...")
        write_transcript(transcript_file, transcript)
    finally:
        gpu.hard_free_gpu("pipeline_end")
