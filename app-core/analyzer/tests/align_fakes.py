"""Stand-ins at the model boundary of the alignment tests.

- `forced_align` / `merge_tokens`: a plain CTC Viterbi search with the kernel's contract (the
  Debian torchaudio has no such kernel), so our aligner runs for real around it.
- `EmissionModel`: a "wav2vec2" that reads characters out of synthetic audio. `sing` writes each
  character as a run of 20 ms frames holding the level column × 0.01; the model turns every frame
  back into a confident emission of that column. Silence is the blank.
- `FakeWhisperX`: the alignment library's entry points (audio loader, model loader, `align`).
- `FakeTransformers`: the Qwen forced aligner's processor and model.
"""

import collections
import sys
import types

import numpy as np
import torch

SR = 16000
FRAME = 320  # samples per emission frame: 20 ms
LEVEL = 0.01

# --- CTC kernel -------------------------------------------------------------------------------

TokenSpan = collections.namedtuple("TokenSpan", "token start end score")


def forced_align(log_probs, targets, input_lengths=None, target_lengths=None, blank=0):
    """Best CTC path of `targets` through `log_probs` (1 × T × C): per frame label and log-score."""
    lp = log_probs[0].detach().cpu().double().numpy()
    labels = [int(t) for t in targets[0].tolist()]
    frames = lp.shape[0]
    repeats = sum(1 for a, b in zip(labels, labels[1:]) if a == b)
    if frames < len(labels) + repeats:
        raise RuntimeError("targets length is too long for CTC")
    if blank in labels:
        raise RuntimeError("targets must not contain the blank index")
    ext = [blank]
    for label in labels:
        ext += [label, blank]
    states = len(ext)
    score = np.full((frames, states), -np.inf)
    back = np.zeros((frames, states), dtype=int)
    score[0, 0] = lp[0, ext[0]]
    score[0, 1] = lp[0, ext[1]]
    for t in range(1, frames):
        for s in range(states):
            best, origin = score[t - 1, s], s
            if s >= 1 and score[t - 1, s - 1] > best:
                best, origin = score[t - 1, s - 1], s - 1
            if s >= 2 and ext[s] != blank and ext[s] != ext[s - 2] and score[t - 1, s - 2] > best:
                best, origin = score[t - 1, s - 2], s - 2
            score[t, s] = best + lp[t, ext[s]]
            back[t, s] = origin
    s = states - 1 if score[-1, states - 1] >= score[-1, states - 2] else states - 2
    path = []
    for t in range(frames - 1, -1, -1):
        path.append(s)
        s = back[t, s]
    path.reverse()
    tokens = [ext[s] for s in path]
    scores = [lp[t, tok] for t, tok in enumerate(tokens)]
    return torch.tensor([tokens], dtype=torch.int64), torch.tensor([scores], dtype=torch.float32)


def merge_tokens(tokens, scores, blank=0):
    tokens, scores = tokens.tolist(), scores.tolist()
    spans = []
    i = 0
    while i < len(tokens):
        if tokens[i] == blank:
            i += 1
            continue
        j = i
        while j + 1 < len(tokens) and tokens[j + 1] == tokens[i]:
            j += 1
        spans.append(TokenSpan(tokens[i], i, j + 1, sum(scores[i : j + 1]) / (j + 1 - i)))
        i = j + 1
    return spans


def install_ctc_kernel(monkeypatch):
    import torchaudio.functional

    monkeypatch.setattr(torchaudio.functional, "forced_align", forced_align, raising=False)
    monkeypatch.setattr(torchaudio.functional, "merge_tokens", merge_tokens, raising=False)


# --- dictionaries and synthetic singing -------------------------------------------------------

# An English torchaudio-style dictionary: "-" is the blank glyph, "|" the word separator.
EN_DICT = {c: i for i, c in enumerate(["-", "|", "'"] + [chr(c) for c in range(ord("a"), ord("z") + 1)])}
EN_META = {"dictionary": EN_DICT, "language": "en", "type": "torchaudio"}
ZH_DICT = {"[pad]": 0, "[unk]": 1, "|": 2, "你": 3, "好": 4, "世": 5, "界": 6, "塔": 7, "北": 8}
ZH_META = {"dictionary": ZH_DICT, "language": "zh", "type": "huggingface"}


def sing(dictionary, lines, seconds, *, stand_in=None):
    """Samples in which each (text, start, end) is "sung" character by character: the text's
    alignable characters share the stretch evenly, each sounding for the first 3/4 of its share
    (so repeated letters stay apart). `stand_in` maps characters outside the dictionary to the
    column that sounds for them."""
    samples = np.zeros(int(round(seconds * SR)), dtype=np.float32)
    stand_in = stand_in or {}
    blank = dictionary.get("[pad]", 0)
    for text, start, end in lines:
        columns = []
        for char in text.lower():
            char = "|" if char == " " and "|" in dictionary else char
            column = dictionary.get(char, stand_in.get(char))
            if column is not None and column != blank:
                columns.append(column)
        share = (end - start) / max(1, len(columns))
        for k, column in enumerate(columns):
            a = int(round((start + k * share) * SR / FRAME)) * FRAME
            b = int(round((start + (k + 0.75) * share) * SR / FRAME)) * FRAME
            samples[a:b] = column * LEVEL
    return samples


class EmissionModel:
    """A wav2vec2 stand-in: one frame per 320 samples, the frame's level naming its column."""

    def __init__(self, columns, model_type="torchaudio"):
        self.columns = columns
        self.model_type = model_type
        self.calls = []

    def _emit(self, waveform):
        x = waveform[0].detach().cpu().numpy()
        frames = max(1, x.shape[0] // FRAME)
        levels = x[: frames * FRAME].reshape(frames, -1).mean(axis=1) if x.shape[0] >= FRAME else x[:1]
        logits = torch.zeros((1, frames, self.columns))
        for t, level in enumerate(levels):
            logits[0, t, min(self.columns - 1, int(round(float(level) / LEVEL)))] = 8.0
        return logits

    def __call__(self, waveform, lengths=None):
        self.calls.append({"samples": waveform[0].detach().cpu().numpy().copy(), "lengths": lengths})
        logits = self._emit(waveform)
        if self.model_type == "torchaudio":
            return logits, None
        return types.SimpleNamespace(logits=logits)

    def to(self, device):
        return self


# --- WhisperX ---------------------------------------------------------------------------------


class FakeWhisperX:
    """The alignment library as a module: `load_audio` hands out registered sample arrays,
    `load_align_model` an `EmissionModel` with the language's dictionary, and `align` a scripted
    aligner that spreads each segment's words (characters for ja and zh) evenly over the segment,
    leaving the words listed in `untimed` without times."""

    def __init__(self, *, audio=None, untimed=(), language_votes=("en", 0.9)):
        self.audio = dict(audio or {})
        self.untimed = set(untimed)
        self.align_calls = []
        self.model_loads = []
        self.language_votes = language_votes
        module = types.ModuleType("whisperx")
        module.load_audio = self.load_audio
        module.load_align_model = self.load_align_model
        module.align = self.align
        module.load_model = self.load_model
        module.audio = types.SimpleNamespace(log_mel_spectrogram=lambda chunk, n_mels, padding: chunk)
        self.module = module

    def install(self, monkeypatch):
        monkeypatch.setitem(sys.modules, "whisperx", self.module)
        monkeypatch.setitem(sys.modules, "whisperx.audio", self.module.audio)
        return self

    def load_audio(self, path):
        return self.audio[path]

    def load_model(self, name, device, compute_type=None, **options):
        self.model_loads.append({"name": name, "device": device, "compute_type": compute_type, **options})
        lang, prob = self.language_votes
        inner = types.SimpleNamespace(detect_language=lambda encoded: [[(f"<|{lang}|>", prob)]])
        return types.SimpleNamespace(model=types.SimpleNamespace(encode=lambda mel: mel, model=inner))

    def load_align_model(self, language_code, device, model_name=None):
        meta = ZH_META if language_code in ("zh", "ja") else EN_META
        return EmissionModel(len(meta["dictionary"]), meta["type"]), dict(meta, language=language_code)

    def align(self, segments, model, metadata, audio, device, **kwargs):
        self.align_calls.append({"segments": [dict(s) for s in segments], "language": metadata["language"]})
        per_char = metadata["language"] in ("ja", "zh")
        out = []
        for segment in segments:
            pieces = list(segment["text"].replace(" ", "")) if per_char else segment["text"].split()
            share = (segment["end"] - segment["start"]) / max(1, len(pieces))
            words = []
            for k, piece in enumerate(pieces):
                word = {"word": piece}
                if piece not in self.untimed:
                    word["start"] = round(segment["start"] + k * share, 3)
                    word["end"] = round(segment["start"] + (k + 1) * share, 3)
                    word["score"] = 0.9
                words.append(word)
            out.append({"text": segment["text"], "start": segment["start"], "end": segment["end"], "words": words})
        return {"segments": out, "word_segments": [w for s in out for w in s["words"]]}


# --- transformers (Qwen forced aligner) -------------------------------------------------------


class FakeTransformers:
    """`AutoProcessor` and `AutoModelForTokenClassification` of the Qwen forced aligner.

    The processor's decoder gives each whitespace-separated word of an item's text (each
    character for CJK text without blanks) an even share of the item's slice, unless `plan` maps
    the text to its own (token, start, end) list, times relative to the slice."""

    TIMESTAMP_TOKEN_ID = 151705

    def __init__(self, *, plan=None, oom_on=()):
        self.plan = dict(plan or {})
        self.oom_on = set(oom_on)
        self.loads = []
        self.batches = []
        self.slices = []
        fake = self

        class Batch(dict):
            """The processor's batch: `to` casts floating tensors (no GPU here, so the device is
            only recorded)."""

            def to(self, device, dtype=None):
                moved = Batch({k: v.to(dtype) if v.is_floating_point() and dtype else v for k, v in self.items()})
                moved.device = device
                return moved

        class Processor:
            def prepare_forced_aligner_inputs(self, audios, texts, language):
                fake.slices.extend(len(a) for a in audios)
                self.seconds = [len(a) / SR for a in audios]
                inputs = Batch(
                    input_ids=torch.zeros((len(texts), 4), dtype=torch.long),
                    input_features=torch.zeros((len(texts), 8)),
                )
                return inputs, [fake._tokens(text) for text in texts]

            def decode_forced_alignment(self, logits, input_ids, word_lists, timestamp_token_id):
                assert timestamp_token_id == FakeTransformers.TIMESTAMP_TOKEN_ID
                out = []
                for seconds, words in zip(self.seconds, word_lists):
                    if isinstance(words, tuple):  # planned
                        out.append([{"text": t, "start_time": a, "end_time": b} for t, a, b in words[0]])
                        continue
                    share = seconds / max(1, len(words))
                    out.append(
                        [{"text": w, "start_time": k * share, "end_time": (k + 1) * share} for k, w in enumerate(words)]
                    )
                return out

        class Model:
            def __init__(self, dtype):
                self.dtype = dtype
                self.device = None
                self.config = types.SimpleNamespace(timestamp_token_id=FakeTransformers.TIMESTAMP_TOKEN_ID)

            def to(self, device):
                if self.device is None or device != "cpu":
                    self.device = device
                return self

            def eval(self):
                return self

            def __call__(self, **inputs):
                if self.device in fake.oom_on:
                    raise RuntimeError(f"CUDA out of memory. Tried to allocate 2.00 GiB on {self.device}")
                fake.batches.append(
                    {"size": inputs["input_ids"].shape[0], "device": self.device,
                     "features": inputs["input_features"].dtype, "ids": inputs["input_ids"].dtype}
                )
                return types.SimpleNamespace(logits=torch.zeros((inputs["input_ids"].shape[0], 4, 2)))

        def load_processor(model_id):
            return Processor()

        def load_model(model_id, dtype=None):
            fake.loads.append({"model_id": model_id, "dtype": dtype})
            return Model(dtype)

        module = types.ModuleType("transformers")
        module.AutoProcessor = types.SimpleNamespace(from_pretrained=load_processor)
        module.AutoModelForTokenClassification = types.SimpleNamespace(from_pretrained=load_model)
        self.module = module

    def _tokens(self, text):
        if text in self.plan:
            return (self.plan[text],)
        words = text.split()
        if len(words) == 1 and not text.isascii():
            return list(text)
        return words

    def install(self, monkeypatch):
        monkeypatch.setitem(sys.modules, "transformers", self.module)
        return self
