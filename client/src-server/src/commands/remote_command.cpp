/*
 * Turns one remote command request into a status, a content type and a body. command_payload makes
 * a JSON value from the request's content type and body; handle_remote_command then checks the
 * name, runs the dispatcher and maps its outcome to a response. Nothing is kept between calls.
 */
#include "commands/remote_command.hpp"

#include <algorithm>
#include <cctype>

#include "json/error.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"

namespace quill::server {

namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // std::tolower is defined only for unsigned char values and EOF, so a negative char must be
  // converted first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool names_json(std::string_view content_type) {
  // Parameters are cut off and case is ignored: "Application/JSON ; charset=utf-8" ends up as
  // "application/json" once the blank is trimmed below.
  const std::string media = lower_ascii(content_type.substr(0, content_type.find(';')));
  std::string_view m = media;
  while (!m.empty() && (m.back() == ' ' || m.back() == '\t')) m.remove_suffix(1);
  while (!m.empty() && (m.front() == ' ' || m.front() == '\t')) m.remove_prefix(1);
  if (m == "application/json") return true;
  constexpr std::string_view kApp = "application/";
  constexpr std::string_view kSuffix = "+json";
  // Strictly longer, so the 17 characters of "application/+json", with nothing before the suffix,
  // do not count as JSON.
  return m.size() > kApp.size() + kSuffix.size() && m.starts_with(kApp) && m.ends_with(kSuffix);
}

bool is_remote_command(std::string_view name) {
  return std::find(kRemoteCommands.begin(), kRemoteCommands.end(), name) != kRemoteCommands.end();
}

}  // namespace

json::Value command_payload(std::optional<std::string_view> content_type, std::string_view body) {
  if (!content_type || !names_json(*content_type)) return nullptr;
  try {
    return json::parse(body);
  } catch (const json::Error&) {
    return nullptr;
  }
}

CommandResponse handle_remote_command(const CommandDispatcher& dispatch, std::string_view name,
                                      json::Value payload) {
  if (!is_remote_command(name)) {
    return {403, std::string(kPlainText), std::string(kCommandRefusedText)};
  }
  CommandOutcome outcome = dispatch(name, std::move(payload));
  if (auto* error = std::get_if<CommandError>(&outcome)) {
    // Anything but three digits, such as 0 or 1000, becomes 500.
    const unsigned status = error->status >= 100 && error->status <= 999 ? error->status : 500;
    return {status, std::string(kPlainText), std::move(error->message)};
  }
  CommandResponse response{200, "application/json", {}};
  // Text that is already encoded goes out as it is; a json::Value is written out below.
  if (auto* text = std::get_if<json::Encoded>(&outcome)) {
    response.body = *text->text;
    return response;
  }
  json::TextWriter writer(response.body);
  writer.value(std::get<json::Value>(outcome));
  return response;
}

}  // namespace quill::server
