#include "analyzer_client/protocol.hpp"

#include <array>
#include <utility>
#include <variant>

#include "json/record.hpp"
#include "json/text_decoder.hpp"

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

// A reply line, tagged by `type`. Every variant fills the same record, whose `type` then comes
// from the variant read; a type this client does not know reads as Unknown, with no members.
constexpr std::array<std::string_view, 4> kEventTypes = {"progress", "done", "error", "unknown"};

constexpr auto kServerEvent =
    json::tagged("type", "ServerEvent", kEventTypes,
                 json::record("Progress",  //
                              json::field("pct", P::Required, &ServerEvent::pct),
                              json::field("msg", P::Defaulted, &ServerEvent::msg)),
                 json::record<ServerEvent>("Done"),
                 json::record("Error",  //
                              json::field("kind", P::Defaulted, &ServerEvent::kind),
                              json::field("msg", P::Defaulted, &ServerEvent::msg)),
                 json::record<ServerEvent>("Unknown"))
        .with_other(3)
        .objects_only();
static_assert(static_cast<std::size_t>(ServerEvent::Type::Unknown) == 3,
              "the tables stand in the order of ServerEvent::Type");

// An object whose `type` is a string. Members a variant does not use are ignored; a repeated
// member of the variant, a missing `pct` of a progress reply or a member of the wrong type is an
// error.
ServerEvent decode_server_event(json::Decoder& in) {
  auto variant = kServerEvent.read(in);
  ServerEvent event = std::visit([](ServerEvent& read) { return std::move(read); }, variant);
  event.type = static_cast<ServerEvent::Type>(variant.index());
  return event;
}

}  // namespace

ReadyHandshake decode_ready_handshake(json::Decoder& in) {
  return kReady.read(in);
}

ServerEvent read_server_event(std::string_view line) {
  return json::decode_text(line, decode_server_event);
}

void encode_hello(json::Encoder& out, std::string_view token) {
  kHello.write(out, Hello{std::string(token)});
}

}  // namespace quill::core
