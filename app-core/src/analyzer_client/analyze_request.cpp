#include "analyzer_client/analyze_request.hpp"

#include <algorithm>
#include <utility>

#include "json/record.hpp"
#include "text/utf8.hpp"

namespace quill::core {

namespace {

using P = json::Presence;
using json::field;
using R = AnalyzeRequest;

// The analyzer opens these paths itself; a lossy text only matters for a path that has no UTF-8
// form, which the analyzer could not open either way.
constexpr auto kLossyPath = json::codec::writer<std::filesystem::path>(
    [](json::Encoder& e, const std::filesystem::path& path) {
      e.string(utf8_lossy(path.native()));
    });

// Keys in ascending order; the analyzer reads a missing language, lyrics or skip flag as none.
constexpr auto kRequest = json::record(
    "AnalyzeRequest",  //
    field("align_backend", P::Required, &R::align_backend),
    field("audio_path", P::Required, &R::audio_path, kLossyPath),
    field("batch_size", P::Required, &R::batch_size),
    field("beam_size", P::Required, &R::beam_size),
    field("cache_path", P::Required, &R::cache_path, kLossyPath),
    field("engine", P::Required, &R::engine), field("hash", P::Required, &R::hash),
    field("language", P::Optional, &R::language).omit_when_default(),
    field("lyrics", P::Optional, &R::lyrics, kLossyPath).omit_when_default(),
    field("model", P::Required, &R::model), field("separator", P::Required, &R::separator),
    field("skip_separation", P::Defaulted, &R::skip_separation).omit_when_default(),
    field("skip_transcription", P::Defaulted, &R::skip_transcription).omit_when_default(),
    json::constant("type", P::Required, "analyze"),
    field("vocal_detection_threshold_pct", P::Required, &R::vocal_detection_threshold_pct));

// Paths are written as UTF-8 text with invalid parts replaced by U+FFFD. Never throws for a
// path.
void encode_analyze_request(json::Encoder& out, const AnalyzeRequest& request) {
  kRequest.write(out, request);
}

}  // namespace

AnalyzeRequest analyze_request_from_settings(const AppConfig& settings,
                                             const std::filesystem::path& audio_path,
                                             const std::filesystem::path& cache_path,
                                             std::string hash) {
  AnalyzeRequest request;
  request.align_backend = settings.align_backend.value_or("whisperx");
  request.audio_path = audio_path;
  request.batch_size = settings.batch_size.value_or(8);
  request.beam_size = settings.beam_size.value_or(8);
  request.cache_path = cache_path;
  request.engine = settings.asr_engine.value_or("whisper");
  request.hash = std::move(hash);
  request.model = settings.whisper_model.value_or("large-v3");
  request.separator = settings.separator.value_or("karaoke");
  request.vocal_detection_threshold_pct =
      std::clamp(settings.vocal_detection_threshold_pct.value_or(0.15), 0.0, 1.0);
  return request;
}

std::string analyze_request_line(const AnalyzeRequest& request) {
  return json::encode_text([&](json::Encoder& out) { encode_analyze_request(out, request); });
}

}  // namespace quill::core
