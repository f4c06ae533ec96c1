"""Stem separation: lead vocals and instrumental as two WAV files in a work directory that the
caller owns and removes.

Compressed input is decoded only by the ffmpeg program, and WAV files go through a plain WAV
reader and writer: the tensor library's own audio loading needs ffmpeg's shared libraries, which
the vendor directory does not have.
"""

import os
import subprocess

import numpy as np
import soundfile
import torch

import gpu
from analyzer_errors import AnalyzerError
from model_download import downloading
from analyzer_log import log
from analyzer_progress import progress

# The mel-band roformer karaoke model of the UVR collection: only the lead vocal is taken out, so
# backing vocals stay in the instrumental.
KARAOKE_MODEL = "mel_band_roformer_karaoke_aufr33_viperx_sdr_10.1956.ckpt"
DEMUCS_MODEL = "htdemucs"


def ffmpeg_bin():
    return os.environ.get("FFMPEG_PATH") or "ffmpeg"


def _ensure_wav(audio_path, work_dir):
    if audio_path.lower().endswith(".wav"):
        return audio_path
    wav_path = os.path.join(work_dir, "input.wav")
    subprocess.run(
        [ffmpeg_bin(), "-y", "-i", audio_path, "-ar", "44100", "-ac", "2", "-v", "error", wav_path],
        check=True,
    )
    return wav_path


def _load_wav_as_tensor(path):
    """Channels by frames as 32-bit floats, with the sample rate."""
    data, sample_rate = soundfile.read(path, dtype="float32", always_2d=True)
    return torch.from_numpy(np.ascontiguousarray(data.T)), sample_rate


def _save_wav_pcm16(path, stem, sample_rate):
    """Writes channels by frames as 16-bit PCM, scaling a stem that exceeds full scale so that no
    sample clips (the Demucs instrumental, being the mix minus the vocals, can)."""
    stem = np.asarray(stem, dtype=np.float32)
    peak = float(np.max(np.abs(stem))) if stem.size else 0.0
    if peak > 1.0:
        stem = stem / (1.01 * peak)
    soundfile.write(path, stem.T, sample_rate, subtype="PCM_16")


def separate_stems(audio_path, work_dir, device):
    """Demucs separator; the instrumental is the mix minus the vocals, so the two add up exactly."""
    compute_device = "cpu" if device == "mps" else device
    vocals_path = os.path.join(work_dir, "vocals.wav")
    instrumental_path = os.path.join(work_dir, "instrumental.wav")
    with gpu.gpu_model("demucs") as holder:
        progress(5, "Loading Demucs model...")
        from demucs.apply import apply_model
        from demucs.pretrained import get_model

        with downloading(f"Demucs model '{DEMUCS_MODEL}'"):
            model = get_model(DEMUCS_MODEL)
        holder.append(model)
        model.to(compute_device)

        progress(10, "Loading audio file...")
        mix, sample_rate = _load_wav_as_tensor(_ensure_wav(audio_path, work_dir))
        mix = mix.to(compute_device)

        reference = mix.mean(0)
        offset = reference.mean()
        scale = reference.abs().max().clamp(min=1e-8)
        normalised = (mix - offset) / scale

        progress(15, "Separating vocals from instrumentals...")
        with torch.no_grad():
            sources = apply_model(
                model, normalised[None], device=compute_device, shifts=1, overlap=0.25
            )[0]
        vocals = sources[list(model.sources).index("vocals")] * scale + offset
        instrumental = mix - vocals

        progress(45, "Saving separated stems...")
        vocals_host = vocals.detach().cpu().numpy()
        instrumental_host = instrumental.detach().cpu().numpy()
        del mix, reference, offset, scale, normalised, sources, vocals, instrumental
        _save_wav_pcm16(vocals_path, vocals_host, sample_rate)
        _save_wav_pcm16(instrumental_path, instrumental_host, sample_rate)
    progress(50, "Stem separation complete")
    return vocals_path, instrumental_path


def _resolve_separator_output(output_files, marker, work_dir):
    for name in output_files:
        if marker not in name:
            continue
        path = name if os.path.isabs(name) else os.path.join(work_dir, name)
        if os.path.isfile(path):
            return path
    return None


def separate_stems_uvr(audio_path, work_dir, model_dir):
    """Karaoke separator of the separation library; the library picks its own device."""
    with gpu.gpu_model("uvr-karaoke") as holder:
        progress(5, "Loading karaoke separation model...")
        from audio_separator.separator import Separator

        separator = Separator(model_file_dir=model_dir, output_dir=work_dir)
        holder.append(separator)
        with downloading(f"karaoke separation model '{KARAOKE_MODEL}'"):
            separator.load_model(model_filename=KARAOKE_MODEL)

        progress(15, "Preparing audio for stem separation...")
        wav_path = _ensure_wav(audio_path, work_dir)

        progress(20, "Separating vocals from instrumentals...")
        output_files = list(separator.separate(wav_path))
    log(f"Separator outputs: {output_files}")
    vocals_path = _resolve_separator_output(output_files, "(Vocals)", work_dir)
    instrumental_path = _resolve_separator_output(output_files, "(Instrumental)", work_dir)
    if vocals_path is None or instrumental_path is None:
        raise AnalyzerError(f"Expected Vocals and Instrumental stems, got: {output_files}")
    progress(50, "Stem separation complete")
    return vocals_path, instrumental_path
