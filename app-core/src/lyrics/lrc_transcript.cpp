#include "lyrics/lrc_transcript.hpp"

#include <utility>

#include "cache/song_cache_files.hpp"
#include "json/writer.hpp"
#include "platform/file_io.hpp"

namespace quill::core {

namespace {

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

json::Value lrc_to_transcript(const std::vector<LrcSegment>& segments,
                              const std::optional<std::string>& language,
                              const std::optional<std::string>& key, bool no_stems) {
  json::Array items;
  items.reserve(segments.size());
  for (const LrcSegment& segment : segments) items.push_back(lrc_segment_to_value(segment));
  json::Object transcript;
  transcript.insert_or_assign("key", optional_text(key));
  transcript.insert_or_assign("language", optional_text(language));
  transcript.insert_or_assign("no_stems", json::Value(no_stems));
  transcript.insert_or_assign("segments", json::Value(std::move(items)));
  transcript.insert_or_assign("source", json::Value("lrc"));
  transcript.insert_or_assign("tempo", json::Value(1.0));
  return json::Value(std::move(transcript));
}

void write_transcript_json(const std::filesystem::path& songs_cache_dir, std::string_view file_hash,
                           const json::Value& transcript) {
  write_file_atomically(transcript_path(songs_cache_dir, file_hash),
                        json::to_text(transcript, json::Layout::Pretty));
}

}  // namespace quill::core
