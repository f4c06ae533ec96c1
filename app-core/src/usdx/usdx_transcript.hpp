#pragma once

#include "json/value.hpp"
#include "usdx/usdx_parser.hpp"

namespace quill::core {

// The word-timed transcript of an UltraStar song: {"language", "segments", "source": "usdx"},
// one segment per sung line and one word per note with its pitch; times in seconds rounded to
// milliseconds; "Unknown" without a language. A line's notes are taken in the order they are
// sung; syllables join into words, and a blank before or after a syllable separates words,
// whatever order the file lists them in. Any thread.
json::Value build_usdx_transcript(const UsdxSong& song);

}  // namespace quill::core
