#include "remote_control/remote_control_record.hpp"

#include "json/fields.hpp"

namespace quill::core {

namespace {

constexpr json::Field kFields[] = {{"token", json::Presence::Defaulted}};

}  // namespace

RemoteControl decode_remote_control(json::Decoder& d) {
  RemoteControl out;
  json::read_record(d, json::RecordShape{"RemoteControl", kFields},
                    [&](std::size_t, json::Decoder& field) { out.token = json::read_text(field); });
  return out;
}

}  // namespace quill::core
