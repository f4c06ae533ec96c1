#pragma once

// The shell's four microphone commands, from the page's JSON arguments to the JSON answer: the
// command layer hands the arguments over (and, for a start, the capture's channel as a
// SampleSink) and passes the answer text or the MicError's text back to the page.

#include <memory>
#include <string>

#include "json/value.hpp"
#include "microphones/mic_service.hpp"
#include "microphones/sample_sink.hpp"

namespace quill::mic {

// {combineChannels?: bool|null} → the devices as a JSON array.
std::string list_microphones_command(MicService& service, const json::Value& args);
// {captureId: text, preferred?: text|null, options?: {emit_audio?: bool}|null} and the channel
// → the device's label as a JSON string.
std::string start_mic_capture_command(MicService& service, const json::Value& args,
                                      std::shared_ptr<SampleSink> on_samples);
// {captureId: text} → null.
std::string stop_mic_capture_command(MicService& service, const json::Value& args);
// {captureId: text, enabled: bool} → null.
std::string set_mic_monitoring_command(MicService& service, const json::Value& args);

}  // namespace quill::mic
