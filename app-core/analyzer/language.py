"""Language of a song's vocals, voted over several 30-second windows.

One window can mislead (an intro in another language, a spoken part, silence), so windows spread
over the song each vote with the probability that Whisper gives its best language.
"""

from analyzer_log import log


def _window_starts(sample_count, window):
    starts = [0]
    if sample_count > window:
        starts.append(sample_count // 2 - window // 2)
    if sample_count > 2 * window:
        starts.append(sample_count // 4)
        starts.append(3 * sample_count // 4 - window)
    last = max(0, sample_count - window)
    return [min(max(start, 0), last) for start in starts]


def detect_language_multiwindow(model, audio, sample_rate=16000, window_sec=30):
    """The winning language code of a loaded WhisperX pipeline over mono samples."""
    from whisperx.audio import log_mel_spectrogram

    window = int(window_sec * sample_rate)
    whisper = model.model
    n_mels = (getattr(whisper, "feat_kwargs", None) or {}).get("feature_size") or 80
    scores = {}  # insertion order decides ties: the language seen first wins
    for start in _window_starts(len(audio), window):
        chunk = audio[start : start + window]
        mel = log_mel_spectrogram(chunk, n_mels=n_mels, padding=window - len(chunk))
        encoded = whisper.encode(mel)
        token, prob = whisper.model.detect_language(encoded)[0][0]
        lang = token[2:-2]
        log(f"Window @{start / sample_rate:.0f}s: lang={lang} prob={prob:.2f}")
        scores[lang] = scores.get(lang, 0.0) + prob
    best_lang, best_score = None, float("-inf")
    for lang, score in scores.items():
        if score > best_score:
            best_lang, best_score = lang, score
    log(f"Language scores: {scores} -> '{best_lang}'")
    return best_lang
