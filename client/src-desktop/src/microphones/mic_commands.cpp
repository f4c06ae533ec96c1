/*
 * Checks the page's JSON arguments, calls MicService and writes the JSON answer. The small readers
 * at the top treat a null field like an absent one and throw MicError for a wrong type. Each
 * command reads all its arguments before it calls the service, so a malformed request changes
 * nothing. Errors thrown by the service pass through unchanged.
 */
#include "microphones/mic_commands.hpp"

#include "json/format.hpp"
#include "microphones/mic_error.hpp"

namespace quill::mic {

namespace {

[[noreturn]] void invalid(const std::string& what) {
  throw MicError("invalid args: " + what);
}

// Returns a pointer into args, valid only as long as args is; nullptr stands for both absent and
// null.
const json::Value* field(const json::Value& args, std::string_view key) {
  if (!args.is_object()) invalid("expected an object of arguments");
  const json::Value* value = args.as_object().find(key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

// An empty string passes here; start_capture is what refuses an empty id.
std::string required_text(const json::Value& args, std::string_view key) {
  const json::Value* value = field(args, key);
  if (value == nullptr) invalid("missing field `" + std::string(key) + "`");
  if (!value->is_string()) invalid("`" + std::string(key) + "` must be a string");
  return value->as_string();
}

// Keeps "not given" apart from false, so that each caller can choose its own default or insist on
// a value.
std::optional<bool> optional_bool(const json::Value& args, std::string_view key) {
  const json::Value* value = field(args, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_bool()) invalid("`" + std::string(key) + "` must be a boolean");
  return value->as_bool();
}

}  // namespace

std::string list_microphones_command(MicService& service, const json::Value& args) {
  return microphones_json(service.list_microphones(optional_bool(args, "combineChannels")));
}

std::string start_mic_capture_command(MicService& service, const json::Value& args,
                                      std::shared_ptr<SampleSink> on_samples) {
  const std::string capture_id = required_text(args, "captureId");
  std::optional<std::string> preferred;
  if (const json::Value* value = field(args, "preferred")) {
    if (!value->is_string()) invalid("`preferred` must be a string");
    preferred = value->as_string();
  }
  MicCaptureOptions options;
  if (const json::Value* value = field(args, "options")) {
    if (!value->is_object()) invalid("`options` must be an object");
    // Without options, or with emit_audio absent or null, the capture starts unmonitored.
    options.emit_audio = optional_bool(*value, "emit_audio").value_or(false);
  }
  std::string answer;
  // The label is escaped and quoted, as the answer must be a JSON value and not bare text.
  json::write_json_escaped_str(
      answer, service.start_capture(capture_id, preferred, options, std::move(on_samples)));
  return answer;
}

std::string stop_mic_capture_command(MicService& service, const json::Value& args) {
  service.stop_capture(required_text(args, "captureId"));
  // A stop has no result, so the answer is JSON null, also when no capture had that id.
  return "null";
}

std::string set_mic_monitoring_command(MicService& service, const json::Value& args) {
  const std::string capture_id = required_text(args, "captureId");
  const std::optional<bool> enabled = optional_bool(args, "enabled");
  // The reader accepts a missing value, but there is no sensible default for a switch, so it is
  // refused here.
  if (!enabled) invalid("missing field `enabled`");
  service.set_monitoring(capture_id, *enabled);
  return "null";
}

}  // namespace quill::mic
