"""Analyses one media file by hand, inside the analysis environment, and exits.

    python analyze.py <audio_path> <output_dir> [options]

Runs the same pipeline as the server; progress goes to standard output as text lines.
"""

import argparse
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import whisper_compat  # noqa: E402  (installs the checkpoint policy before any model library)
import analyzer_progress  # noqa: E402
import audio  # noqa: E402
import pipeline  # noqa: E402


def file_hash_of(path):
    """BLAKE2b-128 of the file's bytes; not the library's hash, so results meant for the
    application's cache need --hash."""
    digest = hashlib.blake2b(digest_size=16)
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(8192), b""):
            digest.update(chunk)
    return digest.hexdigest()


def _file_hash_argument(value):
    if not pipeline.is_file_hash(value):
        raise argparse.ArgumentTypeError("expected 32 lower-case hexadecimal digits")
    return value


def build_parser():
    parser = argparse.ArgumentParser(description="Quillborant Song Analyzer")
    parser.add_argument("audio_path", help="Path to the audio file")
    parser.add_argument("output_dir", help="Directory to write output files")
    parser.add_argument("--hash", type=_file_hash_argument, help="Pre-computed file hash")
    parser.add_argument("--model", default="large-v3", help="Whisper model name")
    parser.add_argument("--beam-size", type=int, default=5, help="Beam size for decoding")
    parser.add_argument("--batch-size", type=int, default=16, help="Batch size for transcription")
    parser.add_argument(
        "--separator",
        choices=("karaoke", "demucs"),
        default="karaoke",
        help="Stem separation method: karaoke (UVR, cleaner) or demucs (faster)",
    )
    parser.add_argument(
        "--engine",
        choices=("whisper", "parakeet"),
        default="whisper",
        help="Transcription engine: whisper (default) or parakeet (NeMo on CUDA, ONNX elsewhere)",
    )
    parser.add_argument(
        "--align-backend",
        choices=whisper_compat.ALIGN_BACKENDS,
        default="whisperx",
        help="Forced-alignment backend",
    )
    parser.add_argument(
        "--vocal-threshold",
        type=float,
        default=None,
        help="RMS threshold (fraction of peak, 0-1) for start/end vocal detection. "
        "Lower keeps more edge audio; default 0.15",
    )
    parser.add_argument("--lyrics", default=None, help="Path to pre-fetched lyrics JSON (align-only mode)")
    parser.add_argument("--language", default=None, help="Override automatic language detection")
    return parser


def main(argv=None):
    args = build_parser().parse_args(argv)
    audio_path = os.path.abspath(args.audio_path)
    output_dir = os.path.abspath(args.output_dir)
    if not os.path.isfile(audio_path):
        print(f"[quillborant] ERROR: File not found: {audio_path}", file=sys.stderr, flush=True)
        return 1
    file_hash = args.hash or file_hash_of(audio_path)

    analyzer_progress.progress(0, "Starting analysis...")
    device = whisper_compat.detect_device()
    whisper_compat.set_align_backend(args.align_backend)
    if args.vocal_threshold is not None:
        audio.set_vocal_threshold_pct(args.vocal_threshold)

    pipeline.run_pipeline(
        audio_path,
        output_dir,
        file_hash,
        device,
        model_name=args.model,
        beam_size=args.beam_size,
        batch_size=args.batch_size,
        separator=args.separator,
        engine=args.engine,
        lyrics_path=args.lyrics,
        language_override=args.language,
    )
    analyzer_progress.progress(100, "DONE")
    return 0


if __name__ == "__main__":
    sys.exit(main())
