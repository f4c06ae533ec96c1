#include "jukebox/jukebox.hpp"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "json/error.hpp"
#include "json/text_decoder.hpp"

namespace quill::server {

namespace {

json::Value optional_float(const std::optional<float>& x) {
  if (!x || !std::isfinite(*x)) return nullptr;
  return json::Value(static_cast<double>(*x));
}

template <class T>
json::Value optional_value(const std::optional<T>& x) {
  if (!x) return nullptr;
  return json::Value(*x);
}

// A frame's members as read, before its `type` says which of them count.
struct RawMember {
  std::string key;
  json::Value value;
};

const json::Value* member(const std::vector<RawMember>& members, std::string_view key,
                          bool& duplicate) {
  const json::Value* found = nullptr;
  for (const auto& m : members) {
    if (m.key != key) continue;
    if (found != nullptr) duplicate = true;
    found = &m.value;
  }
  return found;
}

// Integers only: a number with a fraction or an exponent is read as a float and refused.
std::optional<std::uint64_t> as_unsigned(const json::Value& v) {
  if (v.type() != json::Value::Type::UInt) return std::nullopt;
  return v.as_uint();
}

// Reads the frame's members; a JSON text that is not one object throws json::Error.
std::vector<RawMember> read_members(std::string_view text) {
  std::vector<RawMember> members;
  json::TextDecoder d(text);
  if (d.peek() != json::Kind::Object) throw d.invalid_type("internally tagged enum ClientFrame");
  d.begin_object();
  std::string key;
  while (d.next_key(key)) members.push_back({key, d.capture_value()});
  d.end_object();
  d.finish();
  return members;
}

}  // namespace

json::Value jukebox_to_value(const JukeboxState& s) {
  json::Object o;
  o.insert_or_assign("controller", optional_value(s.controller));
  o.insert_or_assign("current_song", optional_value(s.current_song));
  o.insert_or_assign("mic_owner", optional_value(s.mic_owner));
  o.insert_or_assign("paused", s.paused);
  o.insert_or_assign("pitch_hz", optional_float(s.pitch_hz));
  o.insert_or_assign("position_ms", s.position_ms);
  o.insert_or_assign("rms", optional_float(s.rms));
  o.insert_or_assign("score", s.score);
  o.insert_or_assign("theme", optional_value(s.theme));
  return o;
}

std::optional<ClientFrame> decode_client_frame(std::string_view text) {
  std::vector<RawMember> members;
  try {
    members = read_members(text);
  } catch (const json::Error&) {
    return std::nullopt;
  }
  bool duplicate = false;
  const json::Value* type = member(members, "type", duplicate);
  if (type == nullptr || duplicate || !type->is_string()) return std::nullopt;
  const std::string& name = type->as_string();

  // Each listed key: absent, or given once with a value of its kind.
  bool bad = false;
  auto listed = [&](std::string_view key) {
    const json::Value* v = member(members, key, duplicate);
    if (duplicate) bad = true;
    return v;
  };
  auto optional_unsigned = [&](std::string_view key,
                               std::uint64_t max) -> std::optional<std::uint64_t> {
    const json::Value* v = listed(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    auto n = as_unsigned(*v);
    if (!n || *n > max) {
      bad = true;
      return std::nullopt;
    }
    return n;
  };
  auto optional_number = [&](std::string_view key) -> std::optional<float> {
    const json::Value* v = listed(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_number()) {
      bad = true;
      return std::nullopt;
    }
    return static_cast<float>(v->as_number());
  };

  ClientFrame frame;
  if (name == "jukebox.claim_mic") {
    frame = ClaimMic{};
  } else if (name == "jukebox.release_mic") {
    frame = ReleaseMic{};
  } else if (name == "jukebox.set") {
    SetJukebox set;
    if (const json::Value* force = listed("force")) {
      if (!force->is_bool()) return std::nullopt;
      set.force = force->as_bool();
    }
    if (const json::Value* song = listed("current_song"); song != nullptr && !song->is_null()) {
      if (!song->is_string()) return std::nullopt;
      set.patch.current_song = song->as_string();
    }
    if (const json::Value* paused = listed("paused"); paused != nullptr && !paused->is_null()) {
      if (!paused->is_bool()) return std::nullopt;
      set.patch.paused = paused->as_bool();
    }
    const auto u64_max = std::numeric_limits<std::uint64_t>::max();
    set.patch.position_ms = optional_unsigned("position_ms", u64_max);
    set.patch.theme = optional_unsigned("theme", u64_max);
    if (auto score = optional_unsigned("score", std::numeric_limits<std::uint32_t>::max())) {
      set.patch.score = static_cast<std::uint32_t>(*score);
    }
    frame = std::move(set);
  } else if (name == "jukebox.pitch") {
    Pitch pitch;
    pitch.hz = optional_number("hz");
    pitch.rms = optional_number("rms");
    frame = pitch;
  } else if (name == "jukebox.score") {
    const json::Value* delta = listed("delta");
    if (delta == nullptr) return std::nullopt;
    std::int64_t n = 0;
    if (delta->type() == json::Value::Type::UInt &&
        delta->as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      n = static_cast<std::int64_t>(delta->as_uint());
    } else if (delta->type() == json::Value::Type::Int &&
               delta->as_int() >= std::numeric_limits<std::int32_t>::min()) {
      n = delta->as_int();
    } else {
      return std::nullopt;
    }
    frame = Score{static_cast<std::int32_t>(n)};
  } else {
    return std::nullopt;
  }
  if (bad) return std::nullopt;
  return frame;
}

JukeboxState Jukebox::snapshot() const {
  const std::lock_guard lock(mutex_);
  return state_;
}

void Jukebox::publish(const JukeboxState& state) const {
  bus_.emit("jukebox", jukebox_to_value(state));
}

void Jukebox::apply(ClientId sender, const ClientFrame& frame) {
  JukeboxState after;
  bool denied = false;
  {
    const std::lock_guard lock(mutex_);
    JukeboxState& s = state_;
    if (std::holds_alternative<ClaimMic>(frame)) {
      if (!s.mic_owner) {
        s.mic_owner = sender;
        if (!s.controller) s.controller = sender;
      }
      denied = s.mic_owner != sender;
    } else if (std::holds_alternative<ReleaseMic>(frame)) {
      if (s.mic_owner == sender) s.mic_owner.reset();
    } else if (const auto* set = std::get_if<SetJukebox>(&frame)) {
      bool apply_patch = false;
      if (!s.controller || set->force) {
        s.controller = sender;
        apply_patch = true;
      } else {
        apply_patch = s.controller == sender;
      }
      if (apply_patch) {
        const JukeboxPatch& p = set->patch;
        if (p.current_song) s.current_song = p.current_song;
        if (p.paused) s.paused = *p.paused;
        if (p.position_ms) s.position_ms = *p.position_ms;
        if (p.theme) s.theme = p.theme;
        if (p.score) s.score = *p.score;
      }
    } else if (const auto* pitch = std::get_if<Pitch>(&frame)) {
      if (s.mic_owner == sender) {
        s.pitch_hz = pitch->hz;
        s.rms = pitch->rms;
      }
    } else if (const auto* score = std::get_if<Score>(&frame)) {
      const std::int64_t sum = static_cast<std::int64_t>(s.score) + score->delta;
      const std::int64_t max = std::numeric_limits<std::uint32_t>::max();
      s.score = static_cast<std::uint32_t>(sum < 0 ? 0 : (sum > max ? max : sum));
    }
    after = s;
  }
  if (denied) {
    json::Object deny;
    deny.insert_or_assign("reason", "mic-owned");
    bus_.emit("jukebox.deny", std::move(deny));
  } else {
    publish(after);
  }
}

void Jukebox::release_client(ClientId client) {
  JukeboxState after;
  {
    const std::lock_guard lock(mutex_);
    if (state_.mic_owner == client) state_.mic_owner.reset();
    if (state_.controller == client) state_.controller.reset();
    after = state_;
  }
  publish(after);
}

}  // namespace quill::server
