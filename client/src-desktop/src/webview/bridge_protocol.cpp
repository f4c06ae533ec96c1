/*
 * Translates between the JSON messages of the page bridge and the shell's types. Incoming text
 * becomes a request to run, a refusal to answer, or none. Outgoing replies, events and channel
 * messages become JavaScript that calls the page's deliver function. Values held as json::Value
 * are written out by the JSON writer, while the text variants paste in JSON that the caller has
 * already made. The functions share no state.
 */
#include "webview/bridge_protocol.hpp"

#include "json/error.hpp"
#include "json/text_decoder.hpp"
#include "json/writer.hpp"

namespace quill::desktop {

namespace {

// Accepts a number the JSON reader stored as a float when it has no fraction: 3.0 gives 3, while
// 3.5 is cast to 3, differs and gives none. Negative numbers, other types and a missing member
// give none too.
std::optional<std::uint64_t> whole_number(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->type() == json::Value::Type::UInt) return value->as_uint();
  if (value->type() == json::Value::Type::Float) {
    const double x = value->as_float();
    // The bound is 2^53 - 1, up to which a double holds each whole number exactly. The range test
    // must come before the cast, as casting a double that does not fit the integer type is
    // undefined; NaN fails it as well.
    if (x >= 0 && x <= 9007199254740991.0 &&
        x == static_cast<double>(static_cast<std::uint64_t>(x))) {
      return static_cast<std::uint64_t>(x);
    }
  }
  return std::nullopt;
}

// The && makes the script do nothing in a page that has no bridge object; the message is then
// dropped, not queued.
std::string deliver(const json::Value& message) {
  // A JSON text is a valid JavaScript expression, so it goes in as an object literal.
  return "window.__QUILLBORANT_BRIDGE__&&window.__QUILLBORANT_BRIDGE__.deliver(" +
         json::to_text(message) + ");";
}

}  // namespace

std::optional<std::variant<BridgeRequest, BadRequest>> parse_bridge_request(std::string_view text) {
  json::Value message;
  try {
    message = json::parse(text);
  } catch (const json::Error&) {
    return std::nullopt;
  }
  if (!message.is_object()) return std::nullopt;
  // The id is read before anything else is judged, because each later refusal needs it for its
  // answer. {"id":5,"kind":"x"} becomes a BadRequest for call 5, while the same message without an
  // id gives none.
  const std::optional<std::uint64_t> id = whole_number(message.find("id"));
  if (!id) return std::nullopt;

  const json::Value* kind = message.find("kind");
  BridgeRequest request;
  request.id = *id;
  // Set along with the kind, since the two kinds keep their name under different keys; the refusal
  // below quotes the key that was expected.
  const char* name_key = nullptr;
  if (kind != nullptr && kind->is_string() && kind->as_string() == "invoke") {
    request.kind = RequestKind::Invoke;
    name_key = "cmd";
  } else if (kind != nullptr && kind->is_string() && kind->as_string() == "host") {
    request.kind = RequestKind::Host;
    name_key = "op";
  } else {
    return BadRequest{*id, "unknown bridge message kind"};
  }
  const json::Value* name = message.find(name_key);
  if (name == nullptr || !name->is_string()) {
    return BadRequest{*id, std::string("bridge message without `") + name_key + "`"};
  }
  request.name = name->as_string();
  const json::Value* args = message.find("args");
  // Missing and null arguments both become an empty object, so code that runs the request can look
  // up keys without checking the type first.
  if (args == nullptr || args->is_null()) {
    request.args = json::Object{};
  } else if (args->is_object()) {
    request.args = *args;
  } else {
    return BadRequest{*id, "the arguments of `" + request.name + "` must be an object"};
  }
  return request;
}

std::string reply_ok_script(std::uint64_t id, const json::Value& value) {
  json::Object reply;
  reply.insert_or_assign("kind", "reply");
  reply.insert_or_assign("id", id);
  reply.insert_or_assign("ok", true);
  reply.insert_or_assign("value", value);
  return deliver(json::Value(std::move(reply)));
}

// The text goes in unchecked, so it must be exactly one complete JSON value; anything else breaks
// the script or changes its meaning. Id 7 with the text [1] yields
// {"id":7,"kind":"reply","ok":true,"value":[1]} as the argument.
std::string reply_ok_text_script(std::uint64_t id, std::string_view value_json) {
  // The members in the order to_text gives them: id, kind, ok, value.
  std::string script =
      "window.__QUILLBORANT_BRIDGE__&&window.__QUILLBORANT_BRIDGE__.deliver({\"id\":";
  // The 64 spare bytes cover what is added besides the value: 34 for the fixed members, at most 20
  // digits of id and 3 to close, 57 in all. The script therefore grows without a second
  // allocation.
  script.reserve(script.size() + value_json.size() + 64);
  script.append(std::to_string(id)).append(",\"kind\":\"reply\",\"ok\":true,\"value\":");
  script.append(value_json).append("});");
  return script;
}

// Still a successful reply, but with the member "fetch" in place of "value", which is how the page
// can tell the two apart.
std::string reply_fetch_script(std::uint64_t id, std::string_view url) {
  json::Object reply;
  reply.insert_or_assign("kind", "reply");
  reply.insert_or_assign("id", id);
  reply.insert_or_assign("ok", true);
  reply.insert_or_assign("fetch", std::string(url));
  return deliver(json::Value(std::move(reply)));
}

std::string reply_error_script(std::uint64_t id, std::string_view error) {
  json::Object reply;
  reply.insert_or_assign("kind", "reply");
  reply.insert_or_assign("id", id);
  reply.insert_or_assign("ok", false);
  reply.insert_or_assign("error", error);
  return deliver(json::Value(std::move(reply)));
}

std::string event_script(std::string_view event, const json::Value& payload) {
  json::Object message;
  message.insert_or_assign("kind", "event");
  message.insert_or_assign("event", event);
  message.insert_or_assign("payload", payload);
  return deliver(json::Value(std::move(message)));
}

std::string channel_script(std::uint64_t channel, const json::Value& payload) {
  json::Object message;
  message.insert_or_assign("kind", "channel");
  message.insert_or_assign("channel", channel);
  message.insert_or_assign("message", payload);
  return deliver(json::Value(std::move(message)));
}

// Must build the same message as channel_script. As in reply_ok_text_script, the text is pasted in
// as it is and has to be one complete JSON value.
std::string channel_text_script(std::uint64_t channel, std::string_view message_json) {
  std::string script =
      "window.__QUILLBORANT_BRIDGE__&&window.__QUILLBORANT_BRIDGE__.deliver({\"channel\":";
  script.append(std::to_string(channel)).append(",\"kind\":\"channel\",\"message\":");
  script.append(message_json).append("});");
  return script;
}

std::optional<std::uint64_t> channel_id_of(const json::Value& argument) {
  if (!argument.is_object()) return std::nullopt;
  const std::optional<std::uint64_t> id = whole_number(argument.find("__channel"));
  // Zero is no channel id, although parse_bridge_request accepts it as a call id.
  if (!id || *id == 0) return std::nullopt;
  return id;
}

}  // namespace quill::desktop
