/*
 * Decodes a RemoteControl through one constant record description, in which the token is optional,
 * for pairing.cpp to check.
 */
#include "remote_control/remote_control_record.hpp"

#include "json/record.hpp"

namespace quill::core {

namespace {

constexpr auto kRemoteControl = json::record(
    "RemoteControl", json::field("token", json::Presence::Defaulted, &RemoteControl::token));

}  // namespace

RemoteControl decode_remote_control(json::Decoder& d) {
  return kRemoteControl.read(d);
}

}  // namespace quill::core
