"""Stand-ins for the speech models behind transcription.

Each fake replaces a model package at the exact point where the analyzer imports it
(whisperx, the NeMo toolkit, onnx_asr), so that everything around the model (scopes,
fallbacks, audio conditioning, timing repair, line building) runs for real.
"""

import json
import os
import pathlib
import sys
import types
import wave

import numpy as np
import soundfile as sf

SR = 16000


class Recorder:
    """Collects the progress reports of one test."""

    def __init__(self):
        self.calls = []

    def __call__(self, pct, msg):
        self.calls.append((int(pct), str(msg)))

    def messages(self, pct=None):
        return [m for p, m in self.calls if pct is None or p == pct]


def write_wav(path, seconds, *, loud=((0.0, None),), sr=SR):
    """A mono WAV with a sine tone over the given (start, end) stretches, silence elsewhere."""
    n = int(seconds * sr)
    samples = np.zeros(n, dtype=np.float32)
    t = np.arange(n) / sr
    for start, end in loud:
        end = seconds if end is None else end
        mask = (t >= start) & (t < end)
        samples[mask] = 0.3 * np.sin(2 * np.pi * 220.0 * t[mask])
    sf.write(str(path), samples, sr)
    return path


def write_sung_stem(path, seconds, notes, *, sr=SR, floor_dbfs=-55.0, seed=7):
    """A vocal stem that sings: each note (start, end, pitch in Hz) is a voice with five
    harmonics, a 5.5 Hz vibrato, a 30 ms attack and a 60 ms release, peaking near -10 dBFS;
    (start, end, 0) is a break in the voice inside a word. Noise at `floor_dbfs` runs under
    everything, as a separated stem's leftovers do."""
    n = int(seconds * sr)
    t = np.arange(n) / sr
    rng = np.random.default_rng(seed)
    samples = rng.normal(0.0, 10.0 ** (floor_dbfs / 20.0), n)
    for start, end, pitch in notes:
        mask = (t >= start) & (t < end)
        if not pitch:
            continue
        local = t[mask] - start
        phase = 2 * np.pi * np.cumsum(pitch * (1 + 0.03 * np.sin(2 * np.pi * 5.5 * local))) / sr
        voice = sum(np.sin(k * phase) / k for k in range(1, 6))
        envelope = np.minimum(1.0, np.minimum(local / 0.03, (end - start - local) / 0.06))
        samples[mask] += 0.2 * envelope * voice
    for start, end, pitch in notes:
        if not pitch:
            mask = (t >= start) & (t < end)
            samples[mask] = rng.normal(0.0, 10.0 ** (floor_dbfs / 20.0), int(mask.sum()))
    sf.write(str(path), samples.astype(np.float32), sr)
    return path


def oom():
    return RuntimeError("CUDA out of memory. Tried to allocate 2.00 GiB")


# ---------------------------------------------------------------------------
# Parakeet backends


class FakeNemoModel:
    def __init__(self, outcome, log):
        self._outcome = outcome
        self._log = log
        self.device = None

    def eval(self):
        return self

    def to(self, device):
        self.device = device
        self._log.append(("to", device))
        return self

    def transcribe(self, paths, timestamps=False, batch_size=None):
        info = sf.info(paths[0])
        self._log.append(("transcribe", batch_size, timestamps, info.samplerate, info.channels))
        if isinstance(self._outcome, Exception):
            raise self._outcome
        return self._outcome


def install_nemo(monkeypatch, outcomes):
    """Installs nemo.collections.asr; each load takes the next outcome (an error or output)."""
    log = []
    pending = list(outcomes)

    class ASRModel:
        @staticmethod
        def from_pretrained(model_name):
            log.append(("load", model_name))
            return FakeNemoModel(pending.pop(0), log)

    asr = types.ModuleType("nemo.collections.asr")
    asr.models = types.SimpleNamespace(ASRModel=ASRModel)
    collections = types.ModuleType("nemo.collections")
    collections.asr = asr
    nemo = types.ModuleType("nemo")
    nemo.collections = collections
    monkeypatch.setitem(sys.modules, "nemo", nemo)
    monkeypatch.setitem(sys.modules, "nemo.collections", collections)
    monkeypatch.setitem(sys.modules, "nemo.collections.asr", asr)
    return log


def nemo_output(*words):
    """One NeMo hypothesis whose word timestamps are (text, start, end) triples."""
    hyp = types.SimpleNamespace(
        timestamp={"word": [{"word": w, "start": s, "end": e} for w, s, e in words]}
    )
    return [hyp]


class OnnxHub:
    """The real onnx-asr runtime with only its two outside parts replaced: the model hub (the
    files of a download land in the folder the library asks for, or in `root` when it names
    none) and the network inside the export, which emits the scripted tokens.

    `script` maps an encoder frame (80 ms each) to a vocabulary piece written as the export's
    vocabulary writes it, "\u2581" marking the start of a word. Everything else is the
    library's own: loading and its arguments, the folder and download rules, reading and
    resampling the WAV file, the features, the decoding loop and the result type.
    """

    CONFIG = {"model_type": "nemo-conformer-tdt", "features_size": 128, "subsampling_factor": 8}

    def __init__(self, monkeypatch, root, script, *, accepts=("quantization", "providers"),
                 download_error=None):
        import onnx_asr
        import onnx_asr.adapters
        import onnx_asr.loader
        import onnx_asr.resolver

        self.root = root
        self.script = dict(script)
        self.download_error = download_error
        self.log = []
        vocab = ["<blk>"] + sorted(set(self.script.values()))
        self.ids = {piece: i for i, piece in enumerate(vocab)}
        hub = self
        real_load = onnx_asr.load_model
        real_read = onnx_asr.adapters.read_wav_files

        def load_model(model, path=None, **kwargs):
            # Older releases refuse arguments they do not know.
            unknown = set(kwargs) - set(accepts)
            if unknown:
                raise TypeError(f"unexpected keyword argument {sorted(unknown)[0]!r}")
            hub.log.append(("load", model, path, kwargs))
            return real_load(model, path, **kwargs)

        def read_wav_files(waveform, *args, **kwargs):
            with wave.open(str(waveform), "rb") as f:
                hub.log.append(("read", f.getframerate(), f.getnchannels(),
                                os.path.basename(str(waveform))))
            return real_read(waveform, *args, **kwargs)

        def download_model(resolver, quantization, *, local_files_only):
            folder = resolver.local_dir or os.path.join(hub.root, resolver.repo_id)
            if local_files_only:
                if not os.path.isfile(os.path.join(folder, "vocab.txt")):
                    raise FileNotFoundError(folder)  # as the hub says "not cached"
                return pathlib.Path(folder)
            hub.log.append(("download", resolver.repo_id, resolver.local_dir))
            if hub.download_error is not None:
                raise hub.download_error
            hub.write_model(folder, quantization)
            return pathlib.Path(folder)

        monkeypatch.setattr(onnx_asr, "load_model", load_model)
        monkeypatch.setattr(onnx_asr.adapters, "read_wav_files", read_wav_files)
        monkeypatch.setattr(onnx_asr.resolver.Resolver, "_download_model", download_model)
        monkeypatch.setattr(onnx_asr.loader, "NemoConformerTdt", self._model_type())

    def write_model(self, folder, quantization="int8"):
        os.makedirs(folder, exist_ok=True)
        suffix = f".{quantization}" if quantization else ""
        for name in (f"encoder-model{suffix}.onnx", f"decoder_joint-model{suffix}.onnx"):
            with open(os.path.join(folder, name), "wb"):
                pass
        with open(os.path.join(folder, "config.json"), "w", encoding="utf-8") as f:
            json.dump(self.CONFIG, f)
        with open(os.path.join(folder, "vocab.txt"), "w", encoding="utf-8") as f:
            f.writelines(f"{piece} {i}\n" for piece, i in self.ids.items())

    def _model_type(self):
        from onnx_asr.asr import _AsrWithDecoding
        from onnx_asr.models.nemo import NemoConformerTdt

        hub = self

        class ScriptedTdt(NemoConformerTdt):
            def __init__(self, model_files, preprocessor_factory, onnx_options):
                _AsrWithDecoding.__init__(self, model_files, preprocessor_factory, onnx_options)
                hub.log.append(("providers", list(onnx_options.get("providers") or [])))

            def _encode(self, features, features_lens):
                lens = (features_lens - 1) // self._subsampling_factor + 1
                frames = np.arange(int(lens.max()), dtype=np.float32)
                out = np.broadcast_to(frames[None, :, None], (len(lens), len(frames), 1))
                return np.ascontiguousarray(out), lens

            def _create_state(self):
                return None

            def _decode(self, prev_tokens, prev_state, encoder_out):
                logits = np.zeros(len(hub.ids), dtype=np.float32)
                piece = hub.script.get(int(encoder_out[0]))
                logits[hub.ids[piece] if piece is not None else self._blank_idx] = 1.0
                return logits, 1, prev_state

        return ScriptedTdt


def install_onnx(monkeypatch, root, script, **options):
    """Installs OnnxHub; returns its log of loads, downloads, providers and WAV reads."""
    return OnnxHub(monkeypatch, root, script, **options).log


# ---------------------------------------------------------------------------
# Whisper and the wav2vec2 aligner


class FakeWhisperPipeline:
    def __init__(self, whisper, name, kwargs):
        self.whisper = whisper
        self.name = name
        self.kwargs = kwargs
        # What language detection reaches of the CTranslate2 model inside the pipeline.
        self.model = types.SimpleNamespace(
            feat_kwargs={"feature_size": 128},
            encode=lambda mel: mel,
            model=types.SimpleNamespace(detect_language=self._detect_language),
        )

    def _detect_language(self, encoded):
        self.whisper.log.append(("detect_language", self.name))
        return [[(f"<|{self.whisper.language}|>", 0.93), ("<|en|>", 0.02)]]

    def transcribe(self, audio, **kwargs):
        self.whisper.log.append(("transcribe", self.name, len(audio), kwargs))
        return {"segments": [dict(s) for s in self.whisper.segments], "language": "xx"}


class FakeWhisperX:
    """whisperx: real audio loading from WAV, scripted recognition and alignment.

    `segments` are what recognition returns (times on the trimmed signal) and `language`
    what its language head hears. By default alignment places every word (every
    character for "ja" and "zh") evenly inside its segment with the score 0.9; words
    listed in `drop` come back without times, as wav2vec2 leaves words it cannot place.
    """

    def __init__(self, segments=(), *, language="en", drop=()):
        self.segments = [dict(s) for s in segments]
        self.language = language
        self.drop = set(drop)
        self.log = []

    def calls(self, kind):
        return [entry[1:] for entry in self.log if entry[0] == kind]

    def load_audio(self, path):
        samples, sr = sf.read(str(path), dtype="float32", always_2d=True)
        assert sr == SR
        return samples.mean(axis=1).astype(np.float32)

    def load_model(self, name, device, **kwargs):
        self.log.append(("load_model", name, device, kwargs))
        return FakeWhisperPipeline(self, name, kwargs)

    def log_mel_spectrogram(self, audio, n_mels=80, padding=0):
        assert len(audio) + padding == 30 * SR
        return np.zeros((n_mels, 3000), dtype=np.float32)

    def load_align_model(self, language_code, device, model_name=None):
        self.log.append(("load_align_model", language_code, device, model_name))
        return types.SimpleNamespace(to=lambda d: None), {"language": language_code}

    def align(self, segments, model, metadata, audio, device, **kwargs):
        self.log.append(("align", [dict(s) for s in segments], len(audio), device))
        by_char = metadata["language"] in ("ja", "zh")
        out = [self._align_one(s, by_char) for s in segments]
        return {"segments": out, "word_segments": [w for s in out for w in s["words"]]}

    def _align_one(self, seg, by_char):
        text = seg["text"].strip()
        pieces = list(text.replace(" ", "")) if by_char else text.split()
        step = (seg["end"] - seg["start"]) / max(1, len(pieces))
        words = []
        for i, piece in enumerate(pieces):
            if piece in self.drop:
                words.append({"word": piece})
            else:
                start = round(seg["start"] + i * step, 3)
                words.append(
                    {"word": piece, "start": start, "end": round(start + step * 0.8, 3),
                     "score": 0.9}
                )
        return {"text": seg["text"], "start": seg["start"], "end": seg["end"], "words": words}

    def install(self, monkeypatch):
        module = types.ModuleType("whisperx")
        for name in ("load_audio", "load_model", "load_align_model", "align"):
            setattr(module, name, getattr(self, name))
        audio = types.ModuleType("whisperx.audio")
        audio.log_mel_spectrogram = self.log_mel_spectrogram
        module.audio = audio
        monkeypatch.setitem(sys.modules, "whisperx", module)
        monkeypatch.setitem(sys.modules, "whisperx.audio", audio)
        return self
