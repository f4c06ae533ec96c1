#include "analyzer_client/analyze_request.hpp"

#include <algorithm>
#include <utility>

#include "text/utf8.hpp"

namespace quill::core {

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

void encode_analyze_request(json::Encoder& out, const AnalyzeRequest& request) {
  // The analyzer opens these paths itself; a lossy text only matters for a path that has no
  // UTF-8 form, which the analyzer could not open either way.
  const auto path_text = [](const std::filesystem::path& path) {
    return utf8_lossy(path.native());
  };
  out.begin_object();
  out.key("align_backend");
  out.string(request.align_backend);
  out.key("audio_path");
  out.string(path_text(request.audio_path));
  out.key("batch_size");
  out.u64(request.batch_size);
  out.key("beam_size");
  out.u64(request.beam_size);
  out.key("cache_path");
  out.string(path_text(request.cache_path));
  out.key("engine");
  out.string(request.engine);
  out.key("hash");
  out.string(request.hash);
  if (request.language) {
    out.key("language");
    out.string(*request.language);
  }
  if (request.lyrics) {
    out.key("lyrics");
    out.string(path_text(*request.lyrics));
  }
  out.key("model");
  out.string(request.model);
  out.key("separator");
  out.string(request.separator);
  if (request.skip_separation) {
    out.key("skip_separation");
    out.boolean(true);
  }
  if (request.skip_transcription) {
    out.key("skip_transcription");
    out.boolean(true);
  }
  out.key("type");
  out.string("analyze");
  out.key("vocal_detection_threshold_pct");
  out.f64(request.vocal_detection_threshold_pct);
  out.end_object();
}

std::string analyze_request_line(const AnalyzeRequest& request) {
  return json::encode_text([&](json::Encoder& out) { encode_analyze_request(out, request); });
}

}  // namespace quill::core
