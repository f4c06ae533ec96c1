import json
import os
import subprocess
import sys
import types

import pytest

import gpu
import pipeline
from helpers import HASH, make_mp3, tone, write_wav

pytestmark = pytest.mark.usefixtures("fake_models")

BODY = {"language": "en", "segments": [{"text": "la", "start": 1.0, "end": 2.0, "words": []}], "source": "generated"}


@pytest.fixture
def speech(monkeypatch):
    """Stands in for transcription and lyrics alignment; records how they were called."""
    calls = []

    def transcribe_vocals(vocals_path, device, **options):
        calls.append(("transcribe", vocals_path, device, options))
        return dict(BODY)

    def align_lyrics(lyrics_path, vocals_path, device, **options):
        calls.append(("align", lyrics_path, vocals_path, device, options))
        return dict(BODY, source="lyrics")

    monkeypatch.setitem(sys.modules, "transcribe", types.SimpleNamespace(transcribe_vocals=transcribe_vocals))
    monkeypatch.setitem(sys.modules, "align", types.SimpleNamespace(align_lyrics=align_lyrics))
    return calls


@pytest.fixture
def song(tmp_path, monkeypatch):
    """A 440 Hz song (key "A"), an empty songs cache and a private temporary folder."""
    monkeypatch.setenv("TORCH_HOME", str(tmp_path / "models" / "torch"))
    monkeypatch.delenv("FFMPEG_PATH", raising=False)
    temp = tmp_path / "tmp"
    temp.mkdir()
    monkeypatch.setattr(pipeline.tempfile, "tempdir", str(temp))
    cache = tmp_path / "cache"
    return types.SimpleNamespace(
        audio=write_wav(tmp_path / "song.wav", tone([440.0], 2.0)), cache=cache, temp=temp,
        transcript=cache / f"{HASH}_transcript.json",
        vocals=cache / f"{HASH}_vocals_A_1.0.mp3", instrumental=cache / f"{HASH}_instrumental_A_1.0.mp3",
    )


def run(song, **options):
    pipeline.run_pipeline(song.audio, str(song.cache), HASH, "cpu", **options)


def snapshot(folder):
    return {p.name: p.read_bytes() for p in folder.iterdir()} if folder.exists() else {}


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def test_full_analysis(song, speech, progress_log):
    freed = []
    run(song, free_gpu_fn=lambda: freed.append(1))
    assert [pct for pct, _ in progress_log] == [2, 5, 15, 20, 50, 51, 95]
    assert progress_log[0] == (2, "Using device: cpu")
    assert sorted(p.name for p in song.cache.iterdir()) == sorted(
        [song.transcript.name, song.vocals.name, song.instrumental.name]
    )
    assert song.vocals.stat().st_size > 0 and song.instrumental.stat().st_size > 0
    transcript = read_json(song.transcript)
    assert list(transcript) == ["language", "segments", "source", "key", "tempo"]
    assert transcript["key"] == "A" and transcript["tempo"] == 1.0
    assert song.transcript.read_text(encoding="utf-8").startswith('{\n  "language": "en",')
    assert freed == [1]
    assert list(song.temp.iterdir()) == []  # the separation's work folder is gone
    assert (song.cache.parent / "models" / "audio_separator").is_dir()
    (call,) = speech
    assert call[:3] == ("transcribe", str(song.vocals), "cpu")
    assert call[3] == {"model_name": "large-v3", "beam_size": 5, "batch_size": 16, "engine": "whisper",
                       "language_override": None, "cleanup_fn": None}


def test_already_analyzed_song_is_skipped(song, speech, progress_log):
    run(song)
    before = snapshot(song.cache)
    progress_log.clear()
    run(song)
    assert progress_log == [(100, "Already analyzed, skipping")]
    assert snapshot(song.cache) == before
    assert len(speech) == 1


@pytest.mark.parametrize(
    "transcript, options",
    [
        pytest.param({"no_stems": True, "segments": []}, {}, id="played-without-stems"),
        pytest.param({"segments": []}, {"skip_separation": True}, id="separation-not-wanted"),
    ],
)
def test_shortcut_without_stems_when_none_are_needed(song, speech, progress_log, transcript, options):
    song.cache.mkdir()
    song.transcript.write_text(json.dumps(transcript))
    run(song, **options)
    assert progress_log == [(100, "Already analyzed, skipping")]
    assert os.listdir(song.cache) == [song.transcript.name]


def test_missing_stems_are_restored_and_the_transcript_kept(song, speech, progress_log):
    song.cache.mkdir()
    song.transcript.write_text(json.dumps({"language": "de", "segments": [], "source": "lyrics", "key": "C", "tempo": 1.0}))
    run(song)
    assert song.vocals.exists() and song.instrumental.exists()
    assert read_json(song.transcript) == {"language": "de", "segments": [], "source": "lyrics", "key": "A", "tempo": 1.0}
    assert speech == []
    assert progress_log[0] == (2, "Using device: cpu") and progress_log[-1] == (95, "Writing transcript...")


def test_key_only_run_keeps_everything_but_key_and_tempo(song, speech, progress_log):
    song.cache.mkdir()
    lrc = {"key": None, "language": "ja", "no_stems": True,
           "segments": [{"text": "歌", "start": 0.5, "end": 1.0, "words": [{"word": "歌", "start": 0.5, "end": 1.0}]}],
           "source": "lrc", "tempo": 1.0}
    song.transcript.write_text(json.dumps(lrc, ensure_ascii=False, indent=2), encoding="utf-8")
    run(song, skip_transcription=True, skip_separation=True)
    assert [pct for pct, _ in progress_log] == [2, 95]
    written = read_json(song.transcript)
    assert list(written) == list(lrc) and written == dict(lrc, key="A")
    assert '"歌"' in song.transcript.read_text(encoding="utf-8")  # written unescaped
    assert os.listdir(song.cache) == [song.transcript.name]
    assert speech == []


@pytest.mark.parametrize(
    "content, logged",
    [pytest.param(None, False, id="missing"), pytest.param("{not json", True, id="unreadable"),
     pytest.param("[1, 2]", True, id="not-an-object")],
)
def test_key_only_run_without_a_usable_transcript(song, capsys, content, logged):
    song.cache.mkdir()
    if content is not None:
        song.transcript.write_text(content)
    run(song, skip_transcription=True, skip_separation=True)
    assert read_json(song.transcript) == {"key": "A", "tempo": 1.0}
    assert ("[quillborant:LOG] Failed to read provided transcript: " in capsys.readouterr().out) is logged


@pytest.fixture
def legacy(song):
    """Makes the song's legacy stem pair with the given extension."""
    def make(ext):
        song.cache.mkdir(exist_ok=True)
        wav = write_wav(song.cache.parent / "stem.wav", tone([440.0], 0.5))
        paths = []
        for stem in ("vocals", "instrumental"):
            path = song.cache / f"{HASH}_{stem}{ext}"
            if ext == ".wav":
                write_wav(path, tone([440.0], 0.5))
            else:
                subprocess.run(["ffmpeg", "-y", "-v", "error", "-i", wav, str(path)], check=True)
            paths.append(path)
        return paths
    return make


@pytest.mark.parametrize(
    "ext, message, kept",
    [
        pytest.param(".mp3", "Copying legacy mp3 stems to key/tempo variant...", True, id="mp3-copied"),
        pytest.param(".ogg", "Converting legacy .ogg stems to MP3...", False, id="ogg-converted"),
        pytest.param(".wav", "Converting legacy .wav stems to MP3...", False, id="wav-converted"),
    ],
)
def test_legacy_stems_are_upgraded(song, speech, progress_log, legacy, ext, message, kept):
    from audio_separator.separator import Separator

    old = legacy(ext)
    freed = []
    run(song, free_gpu_fn=lambda: freed.append(1))
    assert song.vocals.stat().st_size > 0 and song.instrumental.stat().st_size > 0
    assert all(path.exists() is kept for path in old)
    assert (50, message) in progress_log
    assert Separator.created == [] and freed == []


def test_current_stems_are_reused(song, speech, progress_log):
    run(song)
    song.transcript.unlink()
    progress_log.clear()
    run(song, free_gpu_fn=lambda: pytest.fail("nothing was separated"))
    assert (50, "Stems already cached, skipping separation") in progress_log


def test_a_lone_stem_is_separated_anew(song, speech):
    from audio_separator.separator import Separator

    song.cache.mkdir()
    song.vocals.write_bytes(b"stale")
    run(song)
    assert len(Separator.created) == 1
    assert song.vocals.read_bytes() != b"stale" and song.instrumental.exists()


def test_demucs_is_chosen_by_any_other_separator(song, speech, monkeypatch):
    seen = []

    def separate_stems(audio_path, work_dir, device):
        seen.append(device)
        return (write_wav(os.path.join(work_dir, "vocals.wav"), tone([440.0], 0.5)),
                write_wav(os.path.join(work_dir, "instrumental.wav"), tone([440.0], 0.5)))

    monkeypatch.setattr(pipeline.stems, "separate_stems", separate_stems)
    run(song, separator="demucs")
    assert seen == ["cpu"] and song.vocals.exists()


def test_lyrics_are_aligned_when_the_file_exists(song, speech, tmp_path):
    lyrics = tmp_path / "lyrics.json"
    run(song, lyrics_path=str(tmp_path / "missing.json"))
    assert [call[0] for call in speech] == ["transcribe"]
    song.transcript.unlink()
    lyrics.write_text('{"lines": ["la"]}')
    cleanup = object()
    run(song, lyrics_path=str(lyrics), language_override="de", model_name="small", pre_align_cleanup=cleanup)
    assert speech[1] == ("align", str(lyrics), str(song.vocals), "cpu",
                         {"model_name": "small", "language_override": "de", "pre_align_cleanup": cleanup})
    assert read_json(song.transcript)["source"] == "lyrics"


def test_failure_keeps_stems_writes_no_transcript_and_frees_the_gpu(song, monkeypatch):
    def transcribe_vocals(*args, **kwargs):
        raise RuntimeError("speech model failed")

    monkeypatch.setitem(sys.modules, "transcribe", types.SimpleNamespace(transcribe_vocals=transcribe_vocals))
    frees = []
    monkeypatch.setattr(gpu, "hard_free_gpu", lambda tag="": frees.append(tag))
    with pytest.raises(RuntimeError, match="speech model failed"):
        run(song)
    assert song.vocals.exists() and not song.transcript.exists()
    assert frees[-1] == "pipeline_end"


def test_invalid_hash_is_refused_before_anything_is_written(song):
    with pytest.raises(pipeline.ParameterError):
        pipeline.run_pipeline(song.audio, str(song.cache), "../../etc/x", "cpu")
    assert not song.cache.exists()


def test_transcript_is_replaced_whole_or_not_at_all(tmp_path):
    path = tmp_path / "t.json"
    pipeline.write_transcript(str(path), {"key": "C"})
    with pytest.raises(TypeError):
        pipeline.write_transcript(str(path), {"key": "D", "bad": object()})
    assert read_json(path) == {"key": "C"}
    assert os.listdir(tmp_path) == ["t.json"]


def test_failed_encoding_leaves_no_file_behind(tmp_path, monkeypatch):
    source = write_wav(tmp_path / "a.wav", tone([440.0], 0.2))
    monkeypatch.setenv("FFMPEG_PATH", "false")
    with pytest.raises(subprocess.CalledProcessError):
        pipeline.convert_to_mp3(source, str(tmp_path / "a.mp3"))
    assert os.listdir(tmp_path) == ["a.wav"]


HELD_CHECK = """#!/usr/bin/python3
import fcntl, os, sys
temp = sys.argv[-1]
name = os.path.basename(temp)
with open(temp, "rb") as f:
    try:
        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        held = "free"
    except BlockingIOError:
        held = "held"
with open(temp, "w") as out:
    out.write(held + " " + name)
"""


def test_temporaries_are_held_while_written_and_named_for_the_sweep(tmp_path, monkeypatch):
    # Start-up removes ".<hash>_<name>.part-*" temporaries in the songs cache that nobody holds:
    # a living writer's must be held, from its creation to its rename, ffmpeg's output included.
    fake = tmp_path / "ffmpeg"
    fake.write_text(HELD_CHECK)
    fake.chmod(0o755)
    monkeypatch.setenv("FFMPEG_PATH", str(fake))
    destination = tmp_path / f"{HASH}_vocals_C_1.0.mp3"
    pipeline.copy_stem(str(tmp_path / "in.mp3"), str(destination))
    held, name = destination.read_text().split(" ")
    assert held == "held"
    assert name.startswith(f".{HASH}_vocals_C_1.0.mp3.part-") and name.endswith(".mp3")
    assert sorted(os.listdir(tmp_path)) == sorted(["ffmpeg", destination.name])


def test_copy_stem_keeps_the_source(tmp_path):
    source = make_mp3(write_wav(tmp_path / "a.wav", tone([440.0], 0.2)), tmp_path / "a.mp3")
    pipeline.copy_stem(source, str(tmp_path / "b.mp3"))
    assert (tmp_path / "a.mp3").exists() and (tmp_path / "b.mp3").stat().st_size > 0
