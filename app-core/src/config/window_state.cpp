#include "config/window_state.hpp"

#include "json/fields.hpp"

namespace quill::core {

namespace {

constexpr json::Field kFields[] = {
    {"width", json::Presence::Optional},
    {"height", json::Presence::Optional},
    {"maximized", json::Presence::Required},
};

std::optional<std::uint32_t> read_optional_u32(json::Decoder& d) {
  return json::read_optional(d, json::read_u32);
}

void write_optional_u32(json::Encoder& e, const std::optional<std::uint32_t>& n) {
  n ? e.u64(*n) : e.null();
}

}  // namespace

void encode_window_state(json::Encoder& e, const WindowState& state) {
  e.begin_object();
  e.key("width");
  write_optional_u32(e, state.width);
  e.key("height");
  write_optional_u32(e, state.height);
  e.key("maximized");
  e.boolean(state.maximized);
  e.end_object();
}

WindowState decode_window_state(json::Decoder& d) {
  WindowState out;
  json::read_record(d, json::RecordShape{"WindowState", kFields},
                    [&](std::size_t i, json::Decoder& field) {
                      switch (i) {
                        case 0:
                          out.width = read_optional_u32(field);
                          break;
                        case 1:
                          out.height = read_optional_u32(field);
                          break;
                        default:
                          out.maximized = json::read_bool(field);
                          break;
                      }
                    });
  return out;
}

void write_window_state_json(const WindowState& state, std::string& buffer) {
  json::append_encoded(buffer, [&](json::Encoder& e) { encode_window_state(e, state); });
}

json::Value window_state_to_value(const WindowState& state) {
  return json::encode_value([&](json::Encoder& e) { encode_window_state(e, state); });
}

}  // namespace quill::core
