"""The file names the analyzer writes must be the ones the application looks for: both sides are
held to the same table (app-core/tests/fixtures/stem_names.tsv)."""

import os

import pytest

import pipeline
from helpers import ANALYZER_DIR

TABLE = os.path.join(os.path.dirname(ANALYZER_DIR), "tests", "fixtures", "stem_names.tsv")
ESCAPES = {"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}

# The names the analyzer builds; the rest of the table (tempo transcripts, playable videos) are
# written by the application only.
BUILDERS = {
    "sanitize_key_label": lambda row: pipeline.sanitize_key(row["key"]),
    "tempo_label": lambda row: pipeline.format_tempo(row["tempo"]),
    "vocals_mp3_name": lambda row: pipeline.legacy_stem_path("", row["hash"], "vocals", ".mp3"),
    "instrumental_mp3_name": lambda row: pipeline.legacy_stem_path(
        "", row["hash"], "instrumental", ".mp3"
    ),
    "transcript_name": lambda row: pipeline.transcript_path("", row["hash"]),
    "shifted_vocals_name": lambda row: pipeline.stem_path(
        "", row["hash"], "vocals", row["key"], row["tempo"]
    ),
    "shifted_instrumental_name": lambda row: pipeline.stem_path(
        "", row["hash"], "instrumental", row["key"], row["tempo"]
    ),
}


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append(ESCAPES.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def read_rows():
    with open(TABLE, encoding="utf-8", newline="\n") as f:
        lines = [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]
    header = lines[0].split("\t")
    assert header == ["function", "hash", "key", "tempo", "expected"]
    rows = []
    for line in lines[1:]:
        row = dict(zip(header, line.split("\t")))
        row["key"] = unescape(row["key"])
        row["tempo"] = float(row["tempo"]) if row["tempo"] else 1.0
        rows.append(row)
    return rows


ROWS = [row for row in read_rows() if row["function"] in BUILDERS]


@pytest.mark.parametrize(
    "row", ROWS, ids=[f"{r['function']}:{r['key']!r}:{r['tempo']}" for r in ROWS]
)
def test_names_match_the_shared_table(row):
    assert BUILDERS[row["function"]](row) == row["expected"]


def test_table_covers_every_analyzer_name():
    assert {row["function"] for row in ROWS} == set(BUILDERS)


def test_every_detected_key_names_its_stems_unchanged():
    import key_detect

    for note in key_detect.NOTE_NAMES:
        for label in (note, note + "m"):
            assert pipeline.sanitize_key(label) == label
    assert os.path.basename(pipeline.stem_path("/c", "a" * 32, "vocals", "F#m", 1.0)) == (
        "a" * 32 + "_vocals_F#m_1.0.mp3"
    )


@pytest.mark.parametrize(
    "file_hash",
    ["", "../x", "0123456789ABCDEF0123456789ABCDEF", "a" * 31, "a" * 33, "a" * 31 + "/", None],
    ids=["empty", "traversal", "upper-case", "short", "long", "slash", "none"],
)
def test_a_malformed_hash_never_becomes_a_path(file_hash):
    with pytest.raises(pipeline.ParameterError, match="invalid file hash"):
        pipeline.transcript_path("/cache", file_hash)
    with pytest.raises(pipeline.ParameterError):
        pipeline.stem_path("/cache", file_hash, "vocals", "C", 1.0)
