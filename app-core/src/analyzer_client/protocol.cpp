#include "analyzer_client/protocol.hpp"

#include <array>

#include "json/format.hpp"
#include "json/record.hpp"
#include "json/text_decoder.hpp"
#include "json/value_decoder.hpp"

namespace quill::core {

namespace {

using P = json::Presence;

// "event" is "ready"; its text is not checked.
constexpr auto kReady = json::record("ReadyHandshake",  //
                                     json::constant("event", P::Optional, "ready"),
                                     json::field("port", P::Required, &ReadyHandshake::port),
                                     json::field("token", P::Required, &ReadyHandshake::token),
                                     json::field("device", P::Optional, &ReadyHandshake::device));

// The first line the client sends.
struct Hello {
  std::string token;
};

constexpr auto kHello = json::record("Hello",  //
                                     json::field("token", P::Required, &Hello::token),
                                     json::constant("type", P::Required, "hello"));

// Reads a captured member, positioning its error where the reply was read.
template <class Fn>
auto read_member(json::Decoder& in, const json::Value& value, Fn&& read) {
  try {
    return json::decode_value(value, read);
  } catch (const json::Error& error) {
    throw in.locate(error);
  }
}

}  // namespace

ReadyHandshake decode_ready_handshake(json::Decoder& in) {
  return kReady.read(in);
}

ServerEvent decode_server_event(json::Decoder& in) {
  if (in.peek() != json::Kind::Object) throw in.invalid_type("internally tagged enum ServerEvent");
  constexpr std::array<std::string_view, 4> kKnown = {"type", "pct", "msg", "kind"};
  std::array<std::optional<json::Value>, 4> members;
  in.begin_object();
  std::string key;
  while (in.next_key(key)) {
    std::size_t index = 0;
    while (index < kKnown.size() && kKnown[index] != key) ++index;
    if (index == kKnown.size()) {
      in.skip_value();
      continue;
    }
    if (members[index]) throw in.duplicate_field(key);
    members[index] = in.capture_value();
  }
  in.end_object();

  if (!members[0]) throw in.error(json::missing_field_message("type"));
  const std::string type = read_member(in, *members[0], json::read_text);
  ServerEvent event;
  const auto read_msg = [&] {
    if (members[2]) event.msg = read_member(in, *members[2], json::read_text);
  };
  if (type == "progress") {
    event.type = ServerEvent::Type::Progress;
    if (!members[1]) throw in.error(json::missing_field_message("pct"));
    event.pct = read_member(in, *members[1], json::read_u32);
    read_msg();
  } else if (type == "done") {
    event.type = ServerEvent::Type::Done;
  } else if (type == "error") {
    event.type = ServerEvent::Type::Error;
    if (members[3]) {
      event.kind = read_member(in, *members[3], [](json::Decoder& d) {
        return json::read_optional(d, json::read_text);
      });
    }
    read_msg();
  } else {
    event.type = ServerEvent::Type::Unknown;
  }
  return event;
}

ServerEvent read_server_event(std::string_view line) {
  return json::decode_text(line, decode_server_event);
}

void encode_hello(json::Encoder& out, std::string_view token) {
  kHello.write(out, Hello{std::string(token)});
}

}  // namespace quill::core
