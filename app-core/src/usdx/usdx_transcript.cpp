#include "usdx/usdx_transcript.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "text/white_space.hpp"

namespace quill::core {

namespace {

// Seconds at a beat (a quarter of a BPM beat), rounded to milliseconds, halves away from zero.
double seconds_at(const UsdxSong& song, double beat) {
  const double seconds = beat * 60.0 / (song.bpm * 4.0) + song.gap / 1000.0;
  return std::round(seconds * 1000.0) / 1000.0;
}

bool begins_with_white_space(std::string_view text) {
  return trim_start_unicode_white_space(text).size() != text.size();
}

bool ends_with_white_space(std::string_view text) {
  return trim_end_unicode_white_space(text).size() != text.size();
}

// A line's notes in the order they are sung: files list them in any order, and a line shown from
// its first listed note to its last listed one may end before it starts. Notes of one beat keep
// their file order.
std::vector<const UsdxNote*> in_time_order(const std::vector<UsdxNote>& notes) {
  std::vector<const UsdxNote*> sorted;
  sorted.reserve(notes.size());
  for (const UsdxNote& note : notes) sorted.push_back(&note);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const UsdxNote* a, const UsdxNote* b) { return a->start < b->start; });
  return sorted;
}

// One sung line: from its earliest note to the latest end of any of its notes, its words in time
// order.
json::Value segment_of(const UsdxSong& song, const std::vector<UsdxNote>& notes) {
  std::string text;
  json::Array words;
  words.reserve(notes.size());
  // Files mark word starts with a leading blank ("Hel", " lo") or word ends with a trailing one
  // ("Hel", "lo ", "world"); either separates words, and syllables without one join directly. The
  // blanks travel with their syllables, so a line whose notes are listed out of order joins the
  // same words as it would listed in order: "der", "ful", "Won" is still "Wonderful".
  bool word_ended = false;
  const std::vector<const UsdxNote*> sung = in_time_order(notes);
  double end = seconds_at(song, static_cast<double>(sung.front()->start));
  for (const UsdxNote* sung_note : sung) {
    const UsdxNote& note = *sung_note;
    const std::string_view trimmed = trim_unicode_white_space(note.text);
    const bool new_word = begins_with_white_space(note.text) || word_ended;
    if (new_word && !text.empty() && !text.ends_with(' ')) text.push_back(' ');
    text += trimmed;
    word_ended = ends_with_white_space(note.text);

    const double start = seconds_at(song, static_cast<double>(note.start));
    const double note_end =
        seconds_at(song, static_cast<double>(note.start) + static_cast<double>(note.duration));
    end = std::max(end, note_end);
    json::Object word;
    word.insert_or_assign("end", json::Value(note_end));
    word.insert_or_assign("pitch", json::Value(note.pitch));
    word.insert_or_assign("start", json::Value(start));
    word.insert_or_assign("word", json::Value(std::string(trimmed)));
    words.emplace_back(std::move(word));
  }
  json::Object segment;
  segment.insert_or_assign("end", json::Value(end));
  segment.insert_or_assign("start",
                           json::Value(seconds_at(song, static_cast<double>(sung.front()->start))));
  segment.insert_or_assign("text", json::Value(std::move(text)));
  segment.insert_or_assign("words", json::Value(std::move(words)));
  return json::Value(std::move(segment));
}

}  // namespace

json::Value build_usdx_transcript(const UsdxSong& song) {
  json::Array segments;
  segments.reserve(song.lines.size());
  for (const std::vector<UsdxNote>& line : song.lines) {
    if (!line.empty()) segments.push_back(segment_of(song, line));
  }
  json::Object transcript;
  transcript.insert_or_assign("language", json::Value(song.language.value_or("Unknown")));
  transcript.insert_or_assign("segments", json::Value(std::move(segments)));
  transcript.insert_or_assign("source", json::Value("usdx"));
  return json::Value(std::move(transcript));
}

}  // namespace quill::core
